// 128-bit identifiers in the platform's layout, with "{...}" text form.
#pragma once
#include <compare>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "media/system/win_types.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
    friend bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID CLSID_NULL = GUID_NULL;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

namespace plumtree {

// "{F28300A0-F0CC-11CF-93D5-EC80C795857F}": upper-case hex in braces.
std::string GuidToString(REFGUID g);

// Accepts the braced form, upper or lower case; nullopt for anything else.
std::optional<GUID> GuidFromString(std::string_view text);

// Media subtype of a four-character code: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID FourCCGuid(DWORD fourcc) { return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}; }

struct GuidHash {
    size_t operator()(const GUID& g) const {
        std::string_view bytes(reinterpret_cast<const char*>(&g), sizeof g);
        return std::hash<std::string_view>()(bytes);
    }
};

}  // namespace plumtree
