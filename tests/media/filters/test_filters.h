// Small filters of the framework tests, built into a filter library that the
// tests register into a temporary settings folder.
#pragma once
#include <vector>

#include "media/interfaces/streams.h"
#include "media/types/guids.h"

// Sources: frames of kFrameWidth × kFrameHeight, the given subtype, start
// times frame × spacing. ".tst" files open with the RGB24 source, any other
// extension with the RGB32 one (the default file source).
inline constexpr CLSID CLSID_TestSourceRgb24{0x7E1A0001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
inline constexpr CLSID CLSID_TestSourceRgb32{0x7E1A0002, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
// RGB24 → RGB24, merit MERIT_DO_NOT_USE: only used when added by hand.
inline constexpr CLSID CLSID_TestTransform{0x7E1A0003, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};
// RGB24 renderer, MERIT_NORMAL.
inline constexpr CLSID CLSID_TestSink{0x7E1A0004, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x04}};
// RGB32 → RGB24 converters of three merits.
inline constexpr CLSID CLSID_TestConverterHigh{0x7E1A0005, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x05}};
inline constexpr CLSID CLSID_TestConverterMid{0x7E1A0006, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x06}};
inline constexpr CLSID CLSID_TestConverterLow{0x7E1A0007, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x07}};

inline constexpr DWORD kMeritConverterHigh = 0x600001;
inline constexpr DWORD kMeritConverterMid = 0x400000;
inline constexpr DWORD kMeritConverterLow = 0x200000;

constexpr LONG kFrameWidth = 8;
constexpr LONG kFrameHeight = 4;

struct TestConfig {
    int frames = 10;                          // source: frames in the stream
    REFERENCE_TIME spacing = 100 * 10000;     // source: start time step
    int failAtFrame = -1;                     // transform: Transform fails on this frame
    HRESULT failure = E_FAIL;                 //   with this code
    bool dropOdd = false;                     // transform: S_FALSE for odd frames
    bool offerClock = false;                  // transform: offers a reference clock
    HRESULT startStreamingResult = S_OK;      // transform: StartStreaming returns this
};

struct TestStats {
    int startStreaming = 0;
    int stopStreaming = 0;
    int transformed = 0;
    int rendered = 0;
    std::vector<REFERENCE_TIME> renderedTimes;  // sink: sample start times
    std::vector<BYTE> firstBytes;               // sink: first byte of each sample
    int endOfStream = 0;
    REFERENCE_TIME segmentStart = 0;            // sink: segment start of the last sample
};

// Every test filter answers it.
struct ITestFilter : IUnknown {
    static constexpr IID iid{0x7E1A00FF, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0xFF}};
    virtual void Configure(const TestConfig& config) = 0;
    virtual TestStats Stats() = 0;
};
