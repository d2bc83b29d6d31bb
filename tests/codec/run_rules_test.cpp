// Settings texts, the movie header and the frame gate.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codec/frame_gate.h"
#include "codec/movie_header.h"
#include "codec/movie_settings.h"

namespace qvf {
namespace {

TEST(MovieSettings, FrameSizeTexts) {
  const std::pair<const char*, int> cases[] = {
      {"40000", 32768}, {"00512", 1024}, {"32767", 32767}, {"32768", 32768}, {"08192", 8192},
      {"8192", 8192},   {"12288", 12288}, {"1024", 1024},  {"0999", 1024},   {"512", 1024},
      {"", 1024},
  };
  for (auto [text, value] : cases) EXPECT_EQ(ParseFrameSize(text), value) << '"' << text << '"';
}

TEST(MovieSettings, ImageSizeTexts) {
  EXPECT_EQ(ParseImageSize("24", 240, 240), 192);
  EXPECT_EQ(ParseImageSize("31", 240, 240), 240);
  EXPECT_EQ(ParseImageSize("00", 240, 240), 8);
  EXPECT_EQ(ParseImageSize("15", 160, 160), 120);
  EXPECT_EQ(ParseImageSize("3", 160, 160), 24);
  // A non-digit text keeps the previous size as it is.
  EXPECT_EQ(ParseImageSize("x", 16, 240), 16);
  EXPECT_EQ(ParseImageSize("", 200, 160), 160);
}

TEST(MovieSettings, DigitRules) {
  EXPECT_EQ(ParseTwoDigits("100", 75), 10);
  EXPECT_EQ(ParseTwoDigits("7", 75), 7);
  EXPECT_EQ(ParseTwoDigits("", 75), 75);
  EXPECT_EQ(ParseTwoDigits(" 5", 75), 75);
  EXPECT_EQ(ParseOneDigit("9", '1', '8', 1), 1);
  EXPECT_EQ(ParseOneDigit("0", '1', '8', 1), 1);
  EXPECT_EQ(ParseOneDigit("6", '0', '5', 0), 0);
  EXPECT_EQ(ParseOneDigit("3x", '0', '5', 0), 3);
}

TEST(MovieSettings, ReadingKeysAppliesPresetsDefaultsAndKeepRules) {
  std::map<std::string, std::string> keys;
  const SettingReader read = [&](const char* key, const char* fallback) {
    auto it = keys.find(key);
    return it == keys.end() ? std::string(fallback) : it->second;
  };
  MovieSettings s;
  s.imageWidth = 64;  // from an earlier run
  ReadMovieSettings(read, s);
  // No file at all: the default texts.
  EXPECT_EQ(s.contrast, 75);
  EXPECT_EQ(s.brightness, 75);
  EXPECT_EQ(s.enhance, 10);
  EXPECT_EQ(s.saturationShift, 2);
  EXPECT_EQ(s.mode, 0);
  EXPECT_EQ(s.frameSize, 8192);
  EXPECT_EQ(s.imageWidth, 240);
  EXPECT_EQ(s.imageHeight, 160);
  EXPECT_EQ(s.changeScale, 0);
  EXPECT_EQ(s.fullOut, 0);

  keys = {{"S", "0"}, {"Mode", "6"}, {"Contrast", "60"}, {"ImageH", "-"}, {"ChangeScale", "1"},
          {"FullOut", ""}, {"FrameSize", "12288"}};
  s.fullOut = 1;
  s.imageWidth = 24;
  ReadMovieSettings(read, s);
  EXPECT_EQ(s.saturationShift, 1);  // preset, not the default text
  EXPECT_EQ(s.mode, 0);
  EXPECT_EQ(s.contrast, 60);
  EXPECT_EQ(s.imageWidth, 24);      // kept from before
  EXPECT_EQ(s.changeScale, 1);
  EXPECT_EQ(s.fullOut, 1);          // kept from before
  EXPECT_EQ(s.frameSize, 12288);
}

TEST(MovieHeader, WriteAndReadBack) {
  uint8_t bytes[kHeaderBytes];
  WriteMovieHeader({123456, 3}, bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "Tavo");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 8), 4), "MOVI");
  EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16, 123456);
  for (int i = 20; i < kHeaderBytes; ++i) ASSERT_EQ(bytes[i], 0);
  MovieHeader h;
  ASSERT_EQ(ReadMovieHeader(bytes, sizeof bytes, &h), HeaderStatus::kOk);
  EXPECT_EQ(h.fileLength, 123456u);
  EXPECT_EQ(h.mode, 3);
}

TEST(MovieHeader, ForeignOrUnfinishedFilesAreNamed) {
  uint8_t good[kHeaderBytes];
  WriteMovieHeader({512, 1}, good);
  std::vector<uint8_t> zero(kHeaderBytes, 0), magic(good, good + kHeaderBytes), mode(magic);
  magic[9] = 'X';
  mode[16] = 6;
  const std::pair<std::vector<uint8_t>, HeaderStatus> cases[] = {
      {std::vector<uint8_t>(good, good + 511), HeaderStatus::kTooShort},
      {zero, HeaderStatus::kNotWritten},
      {magic, HeaderStatus::kBadMagic},
      {mode, HeaderStatus::kBadMode},
  };
  for (const auto& [bytes, status] : cases) {
    MovieHeader h;
    EXPECT_EQ(ReadMovieHeader(bytes.data(), bytes.size(), &h), status) << DescribeHeaderStatus(status);
  }
}

TEST(FrameGate, ThirtyFramesPerSecondFromTimeZero) {
  FrameGate gate;
  uint32_t sinceDrop = 5;
  std::vector<int64_t> accepted;
  for (int i = 0; i < 40; ++i) {
    const int64_t start = (int64_t(i) * 10'000'000 + 15) / 30;  // 0, 333333, 666667, ...
    if (AcceptFrame(gate, true, start, sinceDrop)) accepted.push_back(start);
  }
  // Time 0 reads as "nothing yet": 333,333 is taken too and anchors the grid.
  const std::vector<int64_t> expected = {0, 333333, 1333333, 2333333, 3333333, 4333333, 5333333, 6333333, 7333333,
                                         8333333, 9333333, 10333333, 11333333, 12333333};
  EXPECT_EQ(accepted, expected);
  EXPECT_EQ(sinceDrop, 0u);
}

TEST(FrameGate, SlowInputIsNeverThinnedAndSamplesWithoutTimesPass) {
  FrameGate gate;
  uint32_t sinceDrop = 0;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(AcceptFrame(gate, true, 1'000'000 + i * 2'000'000LL, sinceDrop));
  const int64_t grid = gate.next;
  sinceDrop = 7;
  EXPECT_TRUE(AcceptFrame(gate, false, 0, sinceDrop));
  EXPECT_EQ(gate.next, grid);
  EXPECT_EQ(sinceDrop, 7u);
  // After a gap the grid catches up one step per sample.
  EXPECT_FALSE(AcceptFrame(gate, true, grid + 999'999, sinceDrop));
  EXPECT_EQ(sinceDrop, 0u);
}

}  // namespace
}  // namespace qvf
