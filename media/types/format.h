// Format blocks carried by media types, in the platform's binary layout.
#pragma once
#include "media/system/win_types.h"

using REFERENCE_TIME = LONGLONG;  // 100-ns units
// One second in REFERENCE_TIME units; MILLISECONDS below is one thousandth of it.
constexpr REFERENCE_TIME UNITS = 10000000;
constexpr REFERENCE_TIME MILLISECONDS = 10000;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // positive: bottom-up rows
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
// The static_asserts pin sizes and offsets to the platform layout, so these structs can be copied
// byte for byte into and out of format blocks.
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
// AvgTimePerFrame at offset 40 follows two 16-byte RECTs and two DWORDs; it is already 8-byte
// aligned, so no padding is inserted.
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

constexpr WORD WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
// Packing matters here: the fields add up to 18 bytes, and without it the trailing WORD would pad
// the struct to 20.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;  // bytes of extra format data that follow
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// Bytes of one image: rows padded to 4 bytes.
constexpr DWORD DIBWIDTHBYTES(const BITMAPINFOHEADER& bi) {
    // Bits per row are rounded up to a multiple of 32, then turned into bytes: 3 pixels at 24 bits
    // is 72 bits, rounded up to 96, which is 12 bytes.
    return ((static_cast<DWORD>(bi.biWidth) * bi.biBitCount + 31) & ~31u) / 8;
}
constexpr DWORD DIBSIZE(const BITMAPINFOHEADER& bi) {
    // Top-down images have a negative height, so the absolute value counts the rows: width 3 at 24
    // bits with height -2 gives 24 bytes.
    LONG h = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
    return DIBWIDTHBYTES(bi) * static_cast<DWORD>(h);
}
