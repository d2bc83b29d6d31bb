// Truncated, damaged and fake files: the reader delivers what it can and
// ends; it never crashes or hangs (ctest's time-out catches a hang).
#include <gtest/gtest.h>

#include <random>

#include "media/filters/av/media_reader.h"
#include "tests/support/files.h"
#include "tests/support/media_fixtures.h"

namespace fixtures = testsupport;

using media::av::DecodedFrame;
using media::av::MediaReader;
using media::av::StreamKind;

namespace {

// Frames delivered until the end; -1 when the file does not open.
int ReadAll(const std::string& path, StreamKind kind) {
  std::string error;
  auto r = MediaReader::Open(path, kind, &error);
  if (!r) return -1;
  DecodedFrame f;
  int n = 0;
  int64_t last = INT64_MIN;
  while (r->Next(f)) {
    EXPECT_TRUE(f.frame);
    if (kind == StreamKind::Video) {
      EXPECT_NE(f.start, last);
    }
    last = f.start;
    ++n;
  }
  // Seeking a damaged file may fail, but must come back.
  r->Seek(3 * 10'000'000LL);
  while (r->Next(f)) {
  }
  return n;
}

class DamagedMovie : public ::testing::TestWithParam<fixtures::Movie> {};

TEST_P(DamagedMovie, TruncatedFilesDeliverTheirBeginning) {
  std::string path = fixtures::MakeMovie(GetParam());
  auto bytes = fixtures::ReadFile(path);
  ASSERT_GT(bytes.size(), 1000u);
  int full = ReadAll(path, StreamKind::Video);
  ASSERT_EQ(full, 240);
  for (double keep : {0.05, 0.5, 0.9}) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * keep));
    std::string damaged = fixtures::ScratchPath(std::string("cut-") + GetParam().name);
    fixtures::WriteFile(damaged, cut);
    int n = ReadAll(damaged, StreamKind::Video);
    // Indexed containers with the index at the end may refuse a cut file;
    // the rest give part of the movie.
    EXPECT_LT(n, full) << "kept " << keep;
    if (keep >= 0.5 && n >= 0) {
      EXPECT_GT(n, 0) << "kept " << keep;
    }
    if (*GetParam().audioCodec) ReadAll(damaged, StreamKind::Audio);
  }
}

TEST_P(DamagedMovie, OverwrittenMiddleEndsCleanly) {
  std::string path = fixtures::MakeMovie(GetParam());
  auto bytes = fixtures::ReadFile(path);
  std::mt19937 rng(7);
  for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 4096 && i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(rng());
  std::string damaged = fixtures::ScratchPath(std::string("mid-") + GetParam().name);
  fixtures::WriteFile(damaged, bytes);
  int n = ReadAll(damaged, StreamKind::Video);
  EXPECT_GT(n, 0);
  EXPECT_LE(n, 260);
  if (*GetParam().audioCodec) ReadAll(damaged, StreamKind::Audio);
}

INSTANTIATE_TEST_SUITE_P(Containers, DamagedMovie, ::testing::ValuesIn(fixtures::Movies()),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(DamagedInput, RandomBytesWithVideoExtensionsAreRefused) {
  std::mt19937 rng(11);
  for (const char* ext : {"avi", "mpg", "mpeg", "asf", "wmv", "mp4", "mkv"}) {
    std::vector<uint8_t> noise(64 * 1024);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    std::string path = fixtures::ScratchPath(std::string("noise.") + ext);
    fixtures::WriteFile(path, noise);
    EXPECT_EQ(ReadAll(path, StreamKind::Video), -1) << ext;
  }
  std::string empty = fixtures::ScratchPath("empty.avi");
  fixtures::WriteFile(empty, {});
  EXPECT_EQ(ReadAll(empty, StreamKind::Video), -1);
}

}  // namespace
