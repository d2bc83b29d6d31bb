// Helpers shared by the encoder filter tests: the settings file, RGB24
// types and reading back movie files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "media/system/private_profile.h"
#include "media/types/media_type.h"

namespace enctest {

inline std::string SettingsFile() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/plumtree/Lumetta.ini"; }

// Replaces section SaveMovie with exactly these keys.
inline void WriteSaveMovie(const std::vector<std::pair<std::string, std::string>>& keys) {
    WritePrivateProfileStringA("SaveMovie", nullptr, nullptr, "Lumetta.ini");
    for (const auto& [k, v] : keys) WritePrivateProfileStringA("SaveMovie", k.c_str(), v.c_str(), "Lumetta.ini");
}

inline CMediaType VideoType(const GUID& major, const GUID& subtype, const GUID& format, int width, int height,
                            int bits) {
    CMediaType mt;
    mt.SetType(&major);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&format);
    VIDEOINFOHEADER vih{};
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = static_cast<WORD>(bits);
    vih.bmiHeader.biCompression = BI_RGB;
    vih.bmiHeader.biSizeImage = DIBSIZE(vih.bmiHeader);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
    mt.SetSampleSize(vih.bmiHeader.biSizeImage);
    return mt;
}

inline CMediaType Rgb24(int width, int height) {
    return VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, width, height, 24);
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The chunk sizes (length word included) after the header; fails the test
// when the chunks do not end exactly at the end of the data.
inline std::vector<size_t> ChunkSizes(const std::vector<uint8_t>& file) {
    std::vector<size_t> sizes;
    size_t at = 512;
    while (at + 2 <= file.size()) {
        const size_t n = 2 + (file[at] | file[at + 1] << 8);
        sizes.push_back(n);
        at += n;
    }
    EXPECT_EQ(at, file.size()) << "a chunk runs past the end of the file";
    return sizes;
}

// Checks the 512-byte header: magic, length, Mode, zeros.
inline void ExpectHeader(const std::vector<uint8_t>& file, uint32_t length, uint32_t mode) {
    ASSERT_GE(file.size(), 512u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "Tavo");
    EXPECT_EQ(Le32(file, 4), length);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "MOVI");
    EXPECT_EQ(Le32(file, 12), 0u);
    EXPECT_EQ(Le32(file, 16), mode);
    for (size_t i = 20; i < 512; ++i) ASSERT_EQ(file[i], 0) << "header byte " << i;
}

}  // namespace enctest
