// Setup records from which a filter library registers its filters.
#pragma once
#include "media/com/guid.h"

// Merit: automatic connection tries higher merit first and never inserts a
// filter of merit MERIT_DO_NOT_USE (0x200000) or lower by itself.
constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

struct REGPINTYPES {
    const CLSID* clsMajorType;  // null or GUID_NULL: any
    const CLSID* clsMinorType;  // null or GUID_NULL: any
};
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;

struct AMOVIESETUP_PIN {
    const char* strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    const char* strConnectsToPin;
    UINT nMediaTypes;
    const AMOVIESETUP_MEDIATYPE* lpMediaType;
};
using REGFILTERPINS = AMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const char* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

// Binds a file extension (".qvf", lower case, with the dot) to the source
// filter that reads such files; "*" makes the filter the default file
// source, used for every extension nobody claims.
struct AMOVIESETUP_SOURCE {
    const CLSID* clsID;
    const char* strExtension;
};
