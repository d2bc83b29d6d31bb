/*
 * Reads and writes ini files line by line. Reads split the text into lines, track the current
 * section, and copy either the first matching value or the collected section or key names into the
 * caller's buffer. Writes run EditProfile inside UpdateFileAtomically. EditProfile rebuilds the
 * text from the same lines with their original endings and byte-order mark, so lines it leaves
 * alone keep their bytes. GetPrivateProfileIntA reuses the string read with a sentinel default.
 */
#include "media/system/private_profile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "media/system/atomic_file.h"
#include "media/system/last_error.h"
#include "media/system/settings_folder.h"

namespace {

struct Line {
    std::string text;  // without the line ending
    std::string end;   // "\n", "\r\n" or "" for a last line without one
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Carriage returns count as blanks, so a stray '\r' inside a line never ends up in a name or
// value.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Case folding is ASCII only: bytes outside A-Z, including UTF-8 bytes, must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

// A section header's name, or false for any other line.
bool SectionName(const std::string& text, std::string_view& name) {
    std::string_view t = Trim(text);
    if (t.empty() || t.front() != '[') return false;
    t.remove_prefix(1);
    // A missing ']' leaves close at npos, so the name is the rest of the line: "[Video" reads as
    // "Video".
    size_t close = t.find(']');
    name = Trim(t.substr(0, close));
    return true;
}

// A key line's name and value; comments and lines without '=' are not keys.
bool KeyLine(const std::string& text, std::string_view& key, std::string_view& value) {
    std::string_view t = Trim(text);
    // A line starting with ';' is a comment even when it contains '='.
    if (t.empty() || t.front() == ';') return false;
    // The first '=' splits the line, so "a=b=c" has key "a" and value "b=c".
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    // Quotes are removed only when both ends match: "x" in double quotes gives x, while an
    // unclosed quote stays. Trimming runs first, so blanks inside the quotes survive.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return true;
}

// A UTF-8 byte-order mark that editors put first reads as nothing.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

size_t MarkLength(const std::string& content) {
    // compare on shorter content just returns nonzero, so a file under three bytes has no mark.
    return content.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0 ? kByteOrderMark.size() : 0;
}

std::vector<Line> SplitLines(const std::string& content) {
    std::vector<Line> lines;
    // Starting past the mark keeps it out of the first line, so a header on that line still
    // parses.
    size_t pos = MarkLength(content);
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            // The last line has no ending; end stays empty so the rebuilt file does not gain one.
            line.text = content.substr(pos);
            pos = content.size();
        } else {
            size_t end = nl;
            // '\r' is split off only directly before '\n', so the ending is kept as "\r\n" and
            // written back the same: "a\r\nb" gives ("a", "\r\n") and ("b", "").
            if (end > pos && content[end - 1] == '\r') --end;
            line.text = content.substr(pos, end - pos);
            line.end = content.substr(end, nl + 1 - end);
            pos = nl + 1;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Reads the whole file; false with the last error set when it cannot be read.
bool LoadFile(const std::string& path, std::string& content) { return plumtree::ReadWholeFile(path, content); }

// Copies text into the caller's buffer, cut to fit; returns characters copied.
DWORD CopyOut(std::string_view text, LPSTR buf, DWORD size) {
    if (!buf || size == 0) return 0;
    // size - 1 leaves room for the NUL: "abcdef" with size 4 copies "abc" and returns 3.
    DWORD n = static_cast<DWORD>(std::min<size_t>(text.size(), size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return n;
}

// Copies a list of NUL-terminated names ended by a second NUL, cut to fit.
DWORD CopyList(const std::vector<std::string>& names, LPSTR buf, DWORD size) {
    if (!buf || size == 0) return 0;
    std::string list;
    for (const auto& n : names) {
        list += n;
        list += '\0';
    }
    // The whole list fits with its final NUL. For names "a" and "bc" the list "a\0bc\0" is 5
    // bytes, needs size 6, and returns 4, leaving out the last NUL.
    if (list.size() + 1 <= size) {
        std::memcpy(buf, list.data(), list.size());
        buf[list.size()] = '\0';
        return list.empty() ? 0 : static_cast<DWORD>(list.size() - 1);
    }
    // A one-byte buffer can hold only a single NUL.
    if (size < 2) {
        buf[0] = '\0';
        return 0;
    }
    // A list that is too long is cut to size - 2 bytes and closed with two NULs, so the cut can
    // fall inside a name. With size 4, "a\0bc\0" becomes "a\0\0\0" and 2 is returned.
    std::memcpy(buf, list.data(), size - 2);
    buf[size - 2] = '\0';
    buf[size - 1] = '\0';
    return size - 2;
}

// Applies one write (null key: delete the section; null value: delete the key).
void EditProfile(std::string& content, LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString) {
    std::vector<Line> lines = SplitLines(content);
    // New lines take the first ending found in the file, so a CRLF file stays CRLF. A file with no
    // ending at all uses "\n".
    std::string eol = "\n";
    for (const Line& l : lines) {
        if (!l.end.empty()) {
            eol = l.end;
            break;
        }
    }

    // The first section of that name: header index and one past its last line.
    size_t header = lines.size(), end = lines.size();
    // Only the first section of that name is edited; a later header of the same name simply ends
    // its range like any other header.
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (!SectionName(lines[i].text, name)) continue;
        if (header == lines.size()) {
            if (SameName(name, lpAppName)) header = i;
        } else {
            end = i;
            break;
        }
    }
    size_t keyAt = lines.size();
    // Keys are searched only inside the section's range; keyAt stays lines.size() for a missing
    // section or key.
    if (header != lines.size() && lpKeyName) {
        for (size_t i = header + 1; i < end; ++i) {
            std::string_view key, value;
            if (KeyLine(lines[i].text, key, value) && SameName(key, lpKeyName)) {
                keyAt = i;
                break;
            }
        }
    }

    bool changed = true;
    // A null key removes the header and every line up to the next header, comments and blank lines
    // included. Deleting a missing section or key leaves the content untouched.
    if (!lpKeyName) {
        if (header == lines.size()) changed = false;
        else lines.erase(lines.begin() + static_cast<long>(header), lines.begin() + static_cast<long>(end));
    } else if (!lpString) {
        if (keyAt == lines.size()) changed = false;
        else lines.erase(lines.begin() + static_cast<long>(keyAt));
    } else {
        // The line is written bare as key=value, using the caller's spelling of the key; blanks
        // and quotes of an old value are not kept.
        std::string text = std::string(lpKeyName) + "=" + lpString;
        if (keyAt != lines.size()) {
            // Rewriting an identical line counts as no change, so UpdateFileAtomically skips the
            // replace.
            changed = lines[keyAt].text != text;
            lines[keyAt].text = text;
        } else {
            if (header == lines.size()) {
                // A last line without an ending would otherwise run straight into the new header.
                if (!lines.empty() && lines.back().end.empty()) lines.back().end = eol;
                lines.push_back({std::string("[") + lpAppName + "]", eol});
                lines.push_back({text, eol});
            } else {
                // After the section's last non-blank line, so blank lines
                // separating it from the next section stay where they are.
                size_t at = end;
                while (at > header + 1 && Trim(lines[at - 1].text).empty()) --at;
                // at is never below header + 1, so this is the section's last kept line or the
                // header itself. It gets an ending so the new key starts on its own line.
                // "[A]\nx=1\n\n[B]" with y set becomes "[A]\nx=1\ny=..\n\n[B]".
                if (lines[at - 1].end.empty()) lines[at - 1].end = eol;
                lines.insert(lines.begin() + static_cast<long>(at), Line{text, eol});
            }
        }
    }
    if (!changed) return;
    // The byte-order mark, if any, is put back in front of the rebuilt lines.
    std::string out(content, 0, MarkLength(content));
    for (const Line& l : lines) out += l.text + l.end;
    content = out;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
    // Trailing spaces of the default are dropped before it is ever returned.
    std::string_view def = lpDefault ? std::string_view(lpDefault) : std::string_view();
    while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return CopyOut(def, lpReturnedString, nSize);
    }

    std::string content;
    if (!LoadFile(plumtree::ResolveSettingsPath(lpFileName), content)) {
        // An unreadable file gives an empty list for name queries and the default otherwise; the
        // last error stays as ReadWholeFile set it.
        if (!lpAppName || !lpKeyName) return CopyList({}, lpReturnedString, nSize);
        return CopyOut(def, lpReturnedString, nSize);
    }

    std::vector<std::string> names;
    bool inSection = false;
    // Keys before any header or in other sections are skipped because inSection starts false. With
    // a null section, inSection never turns true, so only headers are listed, a repeated header
    // twice.
    for (const Line& line : SplitLines(content)) {
        std::string_view name, key, value;
        if (SectionName(line.text, name)) {
            if (!lpAppName) names.emplace_back(name);
            inSection = lpAppName && SameName(name, lpAppName);
            continue;
        }
        if (!inSection || !KeyLine(line.text, key, value)) continue;
        if (!lpKeyName) {
            names.emplace_back(key);
        } else if (SameName(key, lpKeyName)) {
            // The first matching key wins; a later duplicate in the same section is never reached.
            SetLastError(ERROR_SUCCESS);
            return CopyOut(value, lpReturnedString, nSize);
        }
    }
    if (!lpAppName || !lpKeyName) {
        SetLastError(ERROR_SUCCESS);
        return CopyList(names, lpReturnedString, nSize);
    }
    // A missing section or key sets ERROR_FILE_NOT_FOUND even though the file itself was read.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyOut(def, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
    // A sentinel default that no real value can produce tells "missing" apart.
    static constexpr char kMissing[] = "\x01";
    char buf[256];
    GetPrivateProfileStringA(lpAppName, lpKeyName, kMissing, buf, sizeof buf, lpFileName);
    // Getting back the sentinel means the key was missing. An empty value gives an empty string
    // and falls through to 0.
    if (std::strcmp(buf, kMissing) == 0) return static_cast<UINT>(nDefault);
    const char* p = buf;
    bool negative = false;
    // At most one sign is taken, and parsing stops at the first non-digit, so "12ab" gives 12 and
    // "x" gives 0.
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    UINT value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<UINT>(*p++ - '0');
    // Negative numbers wrap as unsigned: "-1" returns 0xFFFFFFFF, which reads as -1 when cast back
    // to INT.
    return negative ? 0u - value : value;
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                LPCSTR lpFileName) {
    if (!lpAppName || !lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string file = lpFileName;
    const bool deleting = !lpKeyName || !lpString;
    // Only a bare name needs the settings folder, which is created here even for a delete; on
    // failure the last error is left as EnsureSettingsFolder set it.
    if (file.find('/') == std::string::npos && plumtree::EnsureSettingsFolder().empty()) return FALSE;
    std::string path = plumtree::ResolveSettingsPath(file);

    // Deleting from a file that does not exist changes nothing.
    if (deleting && access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    // The edit always reports success. UpdateFileAtomically skips the write when EditProfile left
    // the text unchanged, and the lock creates a missing file empty.
    bool ok = plumtree::UpdateFileAtomically(path, [&](std::string& content) {
        EditProfile(content, lpAppName, lpKeyName, lpString);
        return true;
    });
    if (!ok) return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
