// Private-profile (ini) files with the platform's calls and semantics.
//
// A bare file name lies in the settings folder, which a write creates.
// Section and key names compare case-insensitively (ASCII). A value is the
// text after '=' with surrounding blanks trimmed and one pair of matching
// quotes removed. Writes replace the file atomically (temporary file and
// rename) and are serialised between processes, so a reader never sees a
// half-written file.
#pragma once
#include "media/system/win_types.h"

// Copies the value (or lpDefault, or "" when that is null) into
// lpReturnedString, cut to nSize - 1 characters and NUL-terminated. Returns
// the number of characters copied, without the NUL. A missing file, section
// or key yields the default. Null section or key: the names of all sections,
// or of all keys of the section, each NUL-terminated, ended by a second NUL.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);

// The value as a decimal number (leading digits, optional minus sign; no
// digits reads as 0), or nDefault when the key is missing.
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);

// Sets key = value in the section, creating file and section as needed and
// keeping every other line. A null value deletes the key, a null key deletes
// the whole section. Returns FALSE with the last error set on failure.
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                LPCSTR lpFileName);
