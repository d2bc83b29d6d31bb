// Settings texts, the movie header and the frame gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/frame_encoder.h"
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

// A stream of pictures (start, stop) through PassFrame and TrailingRepeats:
// which picture each chunk shows.
std::vector<int> ChunksOf(const std::vector<std::pair<int64_t, int64_t>>& samples) {
  FrameGate gate;
  uint32_t sinceDrop = 0;
  std::vector<int> shown;
  int64_t end = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const GateDecision d = PassFrame(gate, true, samples[i].first, sinceDrop);
    end = std::max(end, samples[i].second);
    if (!d.accept) continue;
    shown.insert(shown.end(), size_t(d.repeatsBefore), shown.empty() ? -1 : shown.back());
    shown.insert(shown.end(), size_t(1 + d.copiesAfter), int(i));
  }
  shown.insert(shown.end(), size_t(TrailingRepeats(gate, end)), shown.empty() ? -1 : shown.back());
  return shown;
}

std::vector<std::pair<int64_t, int64_t>> Regular(double fps, double seconds, double from = 0) {
  std::vector<std::pair<int64_t, int64_t>> v;
  for (int i = 0; from + i / fps < seconds - 1e-9; ++i)
    v.push_back({std::llround((from + i / fps) * 1e7), std::llround((from + (i + 1) / fps) * 1e7)});
  return v;
}

// One chunk per 0.1 s of stream time, each showing a picture that is on
// screen within a tenth of the chunk's time or is the next one after it (a
// grid point takes the first picture at or after it, and the grid is
// anchored at the second picture); sources of ten and more pictures a second
// are thinned exactly as AcceptFrame thins them.
TEST(FrameGate, OneChunkPerTenthOfASecondInStepWithTheStream) {
  auto gap = Regular(25, 8);  // no pictures from 2 s to 5 s
  gap.erase(std::remove_if(gap.begin(), gap.end(), [](auto s) { return s.first >= 20000000 && s.first <= 50000000; }),
            gap.end());
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, int64_t>> samples;
    size_t chunks;
  };
  const Case cases[] = {
      {"1 fps", Regular(1, 6), 60},
      {"5 fps", Regular(5, 6), 60},
      {"8 fps", Regular(8, 6), 60},
      {"0.3 fps, first picture at 0.5 s, the second lasting to 7.17 s", Regular(0.3, 6.5, 0.5), 72},
      {"25 fps with a 3 s gap", gap, 81},  // the second picture re-anchors the grid: one more
      {"10 fps", Regular(10, 6), 60},
      {"25 fps", Regular(25, 6), 61},
      {"30 fps", Regular(30, 6), 61},
      {"one picture for 2 s", {{0, 20000000}}, 20},
  };
  for (const Case& c : cases) {
    const std::vector<int> shown = ChunksOf(c.samples);
    EXPECT_EQ(shown.size(), c.chunks) << c.what;
    for (size_t k = 0; k < shown.size(); ++k) {
      ASSERT_GE(shown[k], 0) << c.what;
      const size_t i = size_t(shown[k]);
      // A picture stays on screen until the next one (through a gap).
      const int64_t start = c.samples[i].first;
      const int64_t until = i + 1 < c.samples.size() ? c.samples[i + 1].first : c.samples[i].second;
      const int64_t t = int64_t(k) * kFrameInterval;
      // Before the first picture there is only the first picture to show.
      if (i > 0) {
        EXPECT_LT(start, t + 2 * kFrameInterval) << c.what << ", chunk " << k;
      }
      EXPECT_GT(until, t - kFrameInterval) << c.what << ", chunk " << k;
    }
  }
  // Ten and more a second: the same samples as the Part's gate alone.
  for (double fps : {10.0, 12.5, 25.0, 29.97, 30.0, 60.0}) {
    FrameGate a, b;
    uint32_t sa = 0, sb = 0;
    for (auto [start, stop] : Regular(fps, 20)) {
      const GateDecision d = PassFrame(a, true, start, sa);
      EXPECT_EQ(d.accept, AcceptFrame(b, true, start, sb)) << fps << " fps at " << start;
      EXPECT_EQ(d.repeatsBefore + d.copiesAfter, 0) << fps << " fps at " << start;
    }
  }
}

// A repeat leaves the picture as it is: all-skip 158-byte chunks, except
// after every 600th chunk, where the reference is black and the picture is
// coded again.
TEST(FrameEncoder, RepeatChunksShowTheLastPictureAgain) {
  auto encoder = std::make_unique<FrameEncoder>();
  encoder->Start(MovieSettings{});
  std::vector<uint8_t> picture(size_t(SourceStride(120)) * 80);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 % 251);
  std::vector<uint8_t> chunk(kMaxChunkBytes), output(115200), first(115200);
  encoder->ScaleInput({picture.data(), picture.size(), 120, 80});
  encoder->EncodeChunk(chunk.data());
  encoder->ChunkWritten(chunk.data(), first.data());
  for (uint32_t n = 2; n <= 605; ++n) {
    const size_t bytes = encoder->RepeatChunk(chunk.data());
    encoder->ChunkWritten(chunk.data(), output.data());
    if (n == 601) {
      EXPECT_GT(bytes, 158u) << "chunk 601 is coded against black";
      continue;
    }
    ASSERT_EQ(bytes, 158u) << "chunk " << n;
    EXPECT_EQ(chunk[0] | chunk[1] << 8, 156) << "chunk " << n;
    if (n < 600) {
      ASSERT_EQ(output, first) << "chunk " << n;
    }
  }
  // After the refresh the picture is back (coded again, so close to it).
  long diff = 0;
  for (size_t i = 0; i < output.size(); ++i) diff += std::abs(int(output[i]) - int(first[i]));
  EXPECT_LT(diff / long(output.size()), 8);
}

}  // namespace
}  // namespace qvf
