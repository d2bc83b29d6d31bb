// The pixels the scaler says it reads are all it reads: a picture whose
// other pixels are scrambled scales to the same working frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "codec/frame_scaler.h"
#include "codec/picture_tables.h"

namespace {

// One source size and the settings that decide which of its pixels the scaler reads; the other
// movie settings keep their defaults.
struct Case {
  const char* name;
  int width, height;
  int imageWidth, imageHeight;
  int changeScale, fullOut, enhance;
};

class SourceUse : public testing::TestWithParam<Case> {};

TEST_P(SourceUse, ScrambledUnusedPixelsLeaveTheFrameAlone) {
  const Case& c = GetParam();
  qvf::MovieSettings s;
  s.imageWidth = c.imageWidth;
  s.imageHeight = c.imageHeight;
  s.changeScale = c.changeScale;
  s.fullOut = c.fullOut;
  s.enhance = c.enhance;
  // The tables are built once and shared by both scalings below, so the picture bytes are the only
  // input that differs between the two frames.
  const qvf::PictureTables tables = qvf::BuildPictureTables(s.brightness, s.contrast, s.enhance);

  const size_t stride = qvf::SourceStride(c.width);
  std::vector<uint8_t> picture(stride * c.height);
  // Seeded from the size, so each case is repeatable but gets its own bytes; the same generator
  // goes on to supply the scrambling.
  std::mt19937 rng(c.width * 7919 + c.height);
  for (uint8_t& b : picture) b = uint8_t(rng());

  const qvf::SourceUse use = qvf::SourceUseOf(c.width, c.height, s);
  // The used rows and columns must be non-empty, sorted and inside the source, because they index
  // the row and column marks below.
  ASSERT_FALSE(use.rows.empty());
  ASSERT_FALSE(use.columns.empty());
  EXPECT_TRUE(std::is_sorted(use.rows.begin(), use.rows.end()));
  EXPECT_TRUE(std::is_sorted(use.columns.begin(), use.columns.end()));
  EXPECT_GE(use.rows.front(), 0);
  EXPECT_LT(use.rows.back(), c.height);
  EXPECT_GE(use.columns.front(), 0);
  EXPECT_LT(use.columns.back(), c.width);

  std::vector<uint8_t> scrambled = picture;
  // A pixel counts as read only when both its row and its column are listed; every other pixel is
  // changed.
  std::vector<bool> rows(c.height), cols(c.width);
  for (int r : use.rows) rows[r] = true;
  for (int x : use.columns) cols[x] = true;
  size_t kept = 0;
  for (int r = 0; r < c.height; ++r)
    for (int x = 0; x < c.width; ++x) {
      // Rows are SourceStride bytes apart and pixels three bytes wide, so any padding after the
      // last pixel of a row is left as it was.
      uint8_t* p = scrambled.data() + r * stride + 3 * x;
      if (rows[r] && cols[x]) {
        ++kept;
        continue;
      }
      // The first two bytes always end up different from before; the third gets a fresh random
      // value.
      p[0] = uint8_t(~p[0]), p[1] = uint8_t(p[1] + 91), p[2] = uint8_t(rng());
    }
  // For a 640 by 480 source this allows fewer than 76800 read pixels out of 307200.
  if (c.width >= 640) {
    EXPECT_LT(kept * 4, size_t(c.width) * c.height) << "most of a large picture is unread";
  }

  auto scale = [&](const std::vector<uint8_t>& pic) {
    qvf::FrameScaler scaler;
    auto frame = std::make_unique<qvf::WorkingFrame>();
    // Zeroing both frames first means any part the scaler does not write still compares equal.
    frame->fill(0);
    scaler.Scale(tables, s, {pic.data(), pic.size(), c.width, c.height}, *frame);
    return frame;
  };
  auto a = scale(picture), b = scale(scrambled);
  EXPECT_TRUE(*a == *b);
}

// Sizes with whole and blended steps, short and tall (field) sources,
// fit, fill and stretch, with and without sharpening, and enlarging.
INSTANTIATE_TEST_SUITE_P(
    Geometries, SourceUse,
    testing::Values(Case{"vga_fit", 640, 480, 240, 160, 0, 0, 10}, Case{"hd_fit", 1920, 1080, 240, 160, 0, 0, 10},
                    Case{"uhd_fit", 3840, 2160, 240, 160, 0, 0, 10}, Case{"uhd_fill", 3840, 2160, 240, 160, 0, 1, 10},
                    Case{"hd_stretch_small", 1920, 1080, 160, 120, 1, 0, 10},
                    Case{"cif_fill_sharp", 352, 288, 240, 160, 0, 1, 5},
                    Case{"dvd_fit_sharp", 720, 480, 200, 136, 0, 0, 3}, Case{"qcif_enlarge", 176, 144, 240, 160, 0, 0, 10},
                    Case{"odd_size", 1366, 767, 232, 160, 1, 0, 10}, Case{"tall_stretch", 1080, 1920, 240, 160, 1, 0, 7}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
