// Fixed-width names for the Win32-shaped interfaces of the framework.
#pragma once
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using BOOL = int;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;

#ifndef TRUE
// These are defined only when absent, so an existing TRUE or FALSE definition wins; both match
// BOOL's int values.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
