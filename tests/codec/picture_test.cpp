// Picture tables, scaling geometry and pixel results of the scaler.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "codec/block_coder.h"
#include "codec/block_tree.h"
#include "codec/frame_scaler.h"
#include "codec/picture_tables.h"
#include "codec/reconstruction.h"
#include "tests/codec/level_walk.h"

namespace qvf {
namespace {

// The tone outputs here are all multiples of 8, with 255 mapping to 248, so a tone lookup also
// drops the low three bits. The detail table rises with its input, from 0 at 0 to 120 at 255.
TEST(PictureTables, ToneAndDetailExamples) {
  const PictureTables bright = BuildPictureTables(75, 75, 5);
  const std::pair<int, int> tone[] = {{0, 0}, {16, 16}, {64, 72}, {128, 152}, {192, 216}, {255, 248}};
  for (auto [in, out] : tone) EXPECT_EQ(bright.tone[in], out) << in;
  const std::pair<int, int> detail[] = {{0, 0}, {1, 8}, {4, 16}, {16, 32}, {64, 64}, {255, 120}};
  for (auto [in, out] : detail) EXPECT_EQ(bright.detail[in], out) << in;

  // With brightness and contrast both 50, tone only clears the low three bits: 17 gives 16 and 255
  // gives 248. A third argument of 0 makes every detail entry 128.
  const PictureTables neutral = BuildPictureTables(50, 50, 0);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(neutral.tone[i], i & 0xF8);
    EXPECT_EQ(neutral.detail[i], 128);  // pow(x, 0) is 1, 0^0 included
  }
}

// Source size, image size, changeScale and fullOut are the inputs. The last six fields are the
// geometry ComputeScaleGeometry must return.
struct GeometryCase {
  const char* what;
  int srcW, srcH, imageW, imageH, changeScale, fullOut;
  int pictureW, pictureH, marginLeft, marginBelow, row0, col0;
};

// The expected margins centre the picture in a 240x160 frame, rounding down. For example, 320x240
// fitted to height 160 is 160 * 4 / 3 = 213 wide, so the left margin is (240 - 213) / 2 = 13.
// Fitted 1920x1080 is 240 x 135 with (160 - 135) / 2 = 12 below it. Filling crops instead: 1080
// rows over 160 gives a step of 6.75, so 240 columns use 1620 source columns, and (1920 - 1620) /
// 2 = 150.
TEST(ScaleGeometry, FitFillAndStretch) {
  const GeometryCase cases[] = {
      {"320x240 fit", 320, 240, 240, 160, 0, 0, 213, 160, 13, 0, 0, 0},
      {"352x288 fill", 352, 288, 240, 160, 0, 1, 240, 160, 0, 0, 27, 0},
      {"352x288 fit", 352, 288, 240, 160, 0, 0, 195, 160, 22, 0, 0, 0},
      {"640x480 fit into 240x120", 640, 480, 240, 120, 0, 0, 160, 120, 40, 20, 0, 0},
      {"176x144 fit", 176, 144, 240, 160, 0, 0, 195, 160, 22, 0, 0, 0},
      {"640x480 stretch to 192x160", 640, 480, 192, 160, 1, 0, 192, 160, 24, 0, 0, 0},
      {"1920x1080 fit keeps the whole width", 1920, 1080, 240, 160, 0, 0, 240, 135, 0, 12, 0, 0},
      {"1920x1080 fill crops the sides", 1920, 1080, 240, 160, 0, 1, 240, 160, 0, 0, 0, 150},
  };
  for (const GeometryCase& c : cases) {
    MovieSettings s;
    s.imageWidth = c.imageW;
    s.imageHeight = c.imageH;
    s.changeScale = c.changeScale;
    s.fullOut = c.fullOut;
    const ScaleGeometry g = ComputeScaleGeometry(c.srcW, c.srcH, s);
    EXPECT_EQ(g.pictureWidth, c.pictureW) << c.what;
    EXPECT_EQ(g.pictureHeight, c.pictureH) << c.what;
    EXPECT_EQ(g.marginLeft, c.marginLeft) << c.what;
    EXPECT_EQ(g.marginBelow, c.marginBelow) << c.what;
    EXPECT_EQ(g.row0, c.row0) << c.what;
    EXPECT_EQ(g.col0, c.col0) << c.what;
  }
  // In fill mode with default settings, rowStep must equal 352/240 rounded through float, while
  // colStep keeps full double precision.
  MovieSettings fill;
  fill.fullOut = 1;
  const ScaleGeometry g = ComputeScaleGeometry(352, 288, fill);
  EXPECT_EQ(g.rowStep, double(float(352.0 / 240)));
  EXPECT_EQ(g.colStep, 352.0 / 240);
}

// Pixels are 3 bytes each, with rows SourceStride(w) apart, stored bottom-up. At() flips y so that
// y = 0 addresses the last row in memory.
struct Picture {
  int w, h;
  std::vector<uint8_t> data;
  Picture(int w_, int h_) : w(w_), h(h_), data(SourceStride(w_) * h_, 0) {}
  // (x, y) with y = 0 the top line.
  uint8_t* At(int x, int y) { return &data[SourceStride(w) * (h - 1 - y) + 3 * x]; }
  SourcePicture View() const { return {data.data(), data.size(), w, h}; }
};

// With these settings, a same-size grey picture comes out as its input with only the low three
// bits cleared, as the next test checks.
MovieSettings Neutral() {
  MovieSettings s;
  s.brightness = s.contrast = 50;
  s.saturationShift = 8;
  s.enhance = 10;
  return s;
}

// The working frame is top-down: row y starts kRowBytes24 * y bytes in, with 3 bytes per pixel.
const uint8_t* Out(const WorkingFrame& f, int x, int y) { return f.data() + 3 * x + kRowBytes24 * y; }

// The ramp x + y wraps past 255 when stored as a byte. Masking with 0xF8 keeps the expected value
// within a byte, so it matches the wrapped source. Only every seventh row and fifth column are
// checked.
TEST(FrameScaler, SameSizeNeutralSettingsOnlyDropTheLowBits) {
  Picture src(240, 160);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 240; ++x) std::fill_n(src.At(x, y), 3, uint8_t(x + y));
  const MovieSettings s = Neutral();
  FrameScaler scaler;
  WorkingFrame out{};
  scaler.Scale(BuildPictureTables(50, 50, 10), s, src.View(), out);
  for (int y = 0; y < 160; y += 7)
    for (int x = 0; x < 240; x += 5) ASSERT_EQ(Out(out, x, y)[1], (x + y) & 0xF8) << x << "," << y;
}

TEST(FrameScaler, TallSourcesReadOneFieldOnly) {
  Picture src(720, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 720; ++x) std::fill_n(src.At(x, y), 3, uint8_t(y % 2 ? 200 : 0));
  MovieSettings s = Neutral();
  FrameScaler scaler;
  WorkingFrame out{};
  scaler.Scale(BuildPictureTables(50, 50, 10), s, src.View(), out);
  // Memory rows 0, 2, 4 ... are the odd lines counted from the top: all 200.
  for (int y = 0; y < 160; ++y) ASSERT_EQ(Out(out, 120, y)[0], 200) << y;
}

// With changeScale 1, the 1600x1000 source is stretched over the whole output. The white columns
// from 1500 reach output column 239, and the white top rows reach output row 0. In both, white 255
// reads back as 248 after tone.
TEST(FrameScaler, LargeSourcesShowTheirWholePicture) {
  // A white right edge and a white top edge, both beyond 1,024 x 768.
  Picture src(1600, 1000);
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1600; ++x)
      std::fill_n(src.At(x, y), 3, uint8_t(x >= 1500 || y < 60 ? 255 : 0));
  MovieSettings s = Neutral();
  s.changeScale = 1;
  FrameScaler scaler;
  WorkingFrame out{};
  scaler.Scale(BuildPictureTables(50, 50, 10), s, src.View(), out);
  EXPECT_EQ(Out(out, 239, 80)[0], 248);  // right edge
  EXPECT_EQ(Out(out, 100, 0)[0], 248);   // top edge
  EXPECT_EQ(Out(out, 100, 80)[0], 0);
}

// Because rows are bottom-up, the first 100 rows of bytes are the bottom 100 lines, which land on
// output rows 60 to 159. The second call passes a size of 0 and must produce a black frame.
TEST(FrameScaler, ShortSampleIsNeverReadPastItsEnd) {
  Picture src(240, 160);
  for (auto& b : src.data) b = 160;
  // Only the bottom 100 rows arrived; the missing top rows read as black.
  std::vector<uint8_t> arrived(src.data.begin(), src.data.begin() + SourceStride(240) * 100);
  FrameScaler scaler;
  WorkingFrame out{};
  scaler.Scale(BuildPictureTables(50, 50, 10), Neutral(), {arrived.data(), arrived.size(), 240, 160}, out);
  EXPECT_EQ(Out(out, 10, 159)[0], 160);
  EXPECT_EQ(Out(out, 10, 60)[0], 160);
  EXPECT_EQ(Out(out, 10, 59)[0], 0);
  // Nothing at all: a black frame, no crash.
  scaler.Scale(BuildPictureTables(50, 50, 10), Neutral(), {arrived.data(), 0, 240, 160}, out);
  EXPECT_EQ(Out(out, 10, 159)[0], 0);
}

// At enhance 0 every detail entry is 128, as the earlier tone and detail test shows. A flat
// picture of 64 therefore sharpens to 64 + 128 = 192. The first row and each row's end pixels are
// left at 64.
TEST(FrameScaler, SharpeningAtEnhanceZeroAddsOrSubtracts128) {
  Picture src(240, 160);
  for (auto& b : src.data) b = 64;
  MovieSettings s = Neutral();
  s.enhance = 0;
  FrameScaler scaler;
  WorkingFrame out{};
  scaler.Scale(BuildPictureTables(50, 50, 0), s, src.View(), out);
  EXPECT_EQ(Out(out, 5, 0)[0], 64);     // first row unchanged
  EXPECT_EQ(Out(out, 0, 50)[2], 64);    // first and last pixel of a row unchanged
  EXPECT_EQ(Out(out, 239, 50)[2], 64);
  EXPECT_EQ(Out(out, 5, 50)[1], 192);   // flat area: diff 0 adds 128
  EXPECT_EQ(Out(out, 5, 159)[1], 192);  // last row repeats the sharpened row 158
}

// Every source pixel is the same, so any output pixel shows the same result. Each value is a
// multiple of 8 and so survives the tone step.
TEST(FrameScaler, SaturationPushesChannelsApart) {
  Picture src(240, 160);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 240; ++x) {
      uint8_t* p = src.At(x, y);
      p[0] = 80;
      p[1] = 120;
      p[2] = 160;
    }
  MovieSettings s = Neutral();
  s.saturationShift = 1;
  FrameScaler scaler;
  WorkingFrame out{};
  scaler.Scale(BuildPictureTables(50, 50, 10), s, src.View(), out);
  // 80 + ((160 - 120 - 160) >> 1) = 20; 120 + 0; 160 + (120 >> 1) = 220.
  EXPECT_EQ(Out(out, 3, 3)[0], 20);
  EXPECT_EQ(Out(out, 3, 3)[1], 120);
  EXPECT_EQ(Out(out, 3, 3)[2], 220);
}

// SaturateRow must match SaturateRowPortable on one full row, including shifts of 16 and 31 that
// go beyond a byte. On odd trials each byte is either 255 or between 0 and 3.
TEST(FrameScaler, VectorSaturationAgreesWithThePortableOne) {
  std::mt19937 rng(7);
  for (int shift : {0, 1, 2, 3, 5, 8, 9, 15, 16, 31}) {
    for (int trial = 0; trial < 20; ++trial) {
      uint8_t row[kRowBytes24];
      // Extremes as well as mid-range bytes, so both clamps are reached.
      for (uint8_t& b : row) b = trial % 2 ? uint8_t(rng() % 2 ? 255 : rng() % 4) : uint8_t(rng());
      uint8_t want[kRowBytes24];
      std::copy_n(row, kRowBytes24, want);
      SaturateRowPortable(want, shift);
      SaturateRow(row, shift);
      ASSERT_TRUE(std::equal(row, row + kRowBytes24, want)) << "shift " << shift << " trial " << trial;
    }
  }
}

// These are the levels passed to ToneSaturateRow. SSE2 is not among them.
constexpr CpuLevel kScalerLevels[] = {CpuLevel::kPortable, CpuLevel::kAvx2, CpuLevel::kAvx512};

// For each tone table and shift, every level that runs must match the portable result, both into a
// separate buffer and in place.
TEST(FrameScaler, EveryVectorLevelOfToneAndSaturationAgreesWithThePortableOne) {
  LevelWalk levels;
  std::mt19937 rng(11);
  // Tone tables of multiples of 8: those the settings make (looked up by
  // steps), the identity, flat ends, random and falling ones (looked up
  // whole).
  std::vector<std::vector<uint8_t>> tones;
  // The pairs are {contrast, brightness}, while BuildPictureTables takes brightness first.
  for (const auto& [contrast, brightness] : {std::pair{75, 75}, {50, 50}, {3, 2}, {100, 100}, {0, 0}, {100, 0}}) {
    const PictureTables tables = BuildPictureTables(brightness, contrast, 10);
    tones.emplace_back(tables.tone.begin(), tables.tone.end());
  }
  // Tables before this index come from settings, and only those must give usable steps.
  const size_t fromSettings = tones.size();
  // Kind 0 is the identity masked to multiples of 8, kind 1 is a single jump at 128, and kind 2
  // falls. Kinds 3 to 5 are random multiples of 8.
  for (int kind = 0; kind < 6; ++kind) {
    std::vector<uint8_t> tone(256);
    for (int i = 0; i < 256; ++i)
      tone[size_t(i)] = uint8_t(kind == 0   ? i & 0xF8
                                : kind == 1 ? (i < 128 ? 0 : 248)
                                : kind == 2 ? (255 - i) & 0xF8
                                            : (rng() % 32) * 8);
    tones.push_back(tone);
  }
  for (size_t t = 0; t < tones.size(); ++t) {
    const uint8_t* tone = tones[t].data();
    const ToneSteps steps = BuildToneSteps(tone);
    if (t < fromSettings) {
      EXPECT_TRUE(steps.usable) << "tone " << t;
    }
    // Every shift the settings can make, and the extremes a caller could pass.
    for (int shift : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 31}) {
      for (int trial = 0; trial < 4; ++trial) {
        uint8_t in[kRowBytes24];
        // Extremes as well as random bytes, so both clamps are reached.
        for (uint8_t& b : in) b = trial % 2 ? uint8_t(rng() % 2 ? 255 - rng() % 4 : rng() % 4) : uint8_t(rng());
        uint8_t want[kRowBytes24];
        ToneSaturateRowPortable(in, tone, shift, want);
        for (const CpuLevel simd : kScalerLevels) {
          if (!levels.Runs(simd)) continue;
          uint8_t got[kRowBytes24], inPlace[kRowBytes24];
          // The in-place call passes a default-constructed ToneSteps and uses the same buffer for
          // input and output.
          ToneSaturateRow(in, tone, steps, shift, got, simd);
          ASSERT_TRUE(std::equal(got, got + kRowBytes24, want))
              << "tone " << t << " shift " << shift << " level " << int(simd);
          std::copy_n(in, kRowBytes24, inPlace);
          ToneSaturateRow(inPlace, tone, ToneSteps{}, shift, inPlace, simd);
          ASSERT_TRUE(std::equal(inPlace, inPlace + kRowBytes24, want))
              << "in place, tone " << t << " shift " << shift << " level " << int(simd);
        }
      }
    }
  }
  SKIP_LEVELS_NOT_RUN(levels);
}

// Lengths 15, 16, 17 and 639 cover rows shorter than, equal to and just past 16 bytes. Every
// seventh byte of the second row is 255.
TEST(FrameScaler, VectorBlendsAndSharpeningAgreeWithThePortableOnes) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Weights a truncation is sensitive to, as well as random ones; lengths
  // with and without a tail after the last 16 bytes.
  const double weights[] = {0.0, 0.5, 0.25, 1.0 / 3, 2.0 / 3, 0.1, 0.9, 1e-9, 1 - 1e-9, unit(rng), unit(rng)};
  for (double fy : weights) {
    for (int n : {1, 15, 16, 17, 639, kRowBytes24}) {
      std::vector<uint8_t> a(n), c(n), want(n), got(n);
      for (int k = 0; k < n; ++k) a[k] = uint8_t(rng()), c[k] = uint8_t(k % 7 == 0 ? 255 : rng());
      BlendRowsPortable(a.data(), c.data(), fy, n, want.data());
      BlendRows(a.data(), c.data(), fy, n, got.data());
      ASSERT_EQ(got, want) << "fy " << fy << " n " << n;
    }
  }
  // Pixels blended across columns too: steps of a quarter and thirds, and
  // columns clamped at the right edge.
  for (int trial = 0; trial < 24; ++trial) {
    // Each trial uses source widths of 50 to 211 pixels and 40 output pixels. A step of 1.25 gives
    // quarter fractions. Odd trials add 1/3 to the step, which pushes the last columns past the
    // edge so the min() clamps apply. For example, trial 1 has width 57, so the step is 56 / 40 +
    // 1/3 ≈ 1.733, and pixel 39 lands at x ≈ 67.6, which is clamped to column 56.
    const int srcWidth = 50 + trial * 7, n = 40;
    const double step = trial % 3 == 0 ? 1.25 : (srcWidth - 1.0) / n + (trial % 2 ? 1.0 / 3 : 0);
    std::vector<int> colA(n), colB(n);
    std::vector<double> frac(n);
    for (int i = 0; i < n; ++i) {
      const double x = i * step;
      const int ix = int(x);
      frac[i] = x - ix;
      colA[i] = 3 * std::min(ix, srcWidth - 1);
      colB[i] = 3 * std::min(ix + 1, srcWidth - 1);
    }
    const size_t rowBytes = size_t(srcWidth) * 3;
    // wide counts the leading output pixels whose second column has at least 4 bytes of row from
    // its start, up to n - 1. The loop stops at the first pixel that does not. BlendPixels
    // receives this count, while the portable version does not.
    int wide = 0;
    while (wide < n - 1 && size_t(colB[wide]) + 4 <= rowBytes) ++wide;
    std::vector<uint8_t> r1(rowBytes), r2(rowBytes);
    for (size_t k = 0; k < rowBytes; ++k) r1[k] = uint8_t(rng()), r2[k] = uint8_t(k % 5 == 0 ? 255 : rng());
    for (double fy : {0.0, 0.5, 1.0 / 3, unit(rng)}) {
      // Both buffers have one extra byte set to 7, so any write past the 3 * n output bytes shows
      // up as a mismatch.
      std::vector<uint8_t> want(3 * n + 1, 7), got(3 * n + 1, 7);
      BlendPixelsPortable(r1.data(), r2.data(), fy, colA.data(), colB.data(), frac.data(), n, want.data());
      BlendPixels(r1.data(), r2.data(), fy, colA.data(), colB.data(), frac.data(), n, wide, got.data());
      ASSERT_EQ(got, want) << "trial " << trial << " fy " << fy;  // the byte after the row untouched too
    }
  }
  // Trial 0 uses a detail table of all 255 and trial 1 one of all 0. Later trials use random
  // multiples of 8. Every third trial fills the rows with extremes.
  for (int trial = 0; trial < 40; ++trial) {
    uint8_t detail[256];
    for (int i = 0; i < 256; ++i) detail[i] = uint8_t(trial == 0 ? 255 : trial == 1 ? 0 : rng() & 0xF8);
    uint8_t rows[3][kRowBytes24];
    // Extremes, so both clamps are reached, as well as mid-range bytes.
    for (auto& r : rows)
      for (uint8_t& b : r) b = trial % 3 == 0 ? uint8_t(rng() % 2 ? 255 : rng() % 4) : uint8_t(rng());
    uint8_t want[kRowBytes24], got[kRowBytes24];
    SharpenRowPortable(rows[0], rows[1], rows[2], detail, want);
    SharpenRow(rows[0], rows[1], rows[2], detail, got);
    ASSERT_TRUE(std::equal(got, got + kRowBytes24, want)) << "trial " << trial;
  }
}

// ToneSaturateRow must give the portable result whether or not its steps are usable.
TEST(FrameScaler, ToneStepsAgreeWithTheTableLookup) {
  // The run tables describe the tone tables the settings make; tables that
  // fall somewhere, or climb too steeply within a run, are looked up as
  // before.
  struct Case {
    int contrast, brightness;
  };
  const Case cases[] = {{75, 75}, {50, 50}, {3, 2}, {100, 100}, {0, 0}, {100, 0}};
  std::mt19937 rng(12);
  for (const Case& c : cases) {
    const PictureTables tables = BuildPictureTables(c.brightness, c.contrast, 10);
    const ToneSteps steps = BuildToneSteps(tables.tone.data());
    EXPECT_TRUE(steps.usable) << "contrast " << c.contrast << " brightness " << c.brightness;
    for (int shift : {0, 2, 3, 5, 15}) {
      uint8_t in[kRowBytes24];
      for (uint8_t& b : in) b = uint8_t(rng());
      uint8_t want[kRowBytes24], got[kRowBytes24];
      ToneSaturateRowPortable(in, tables.tone.data(), shift, want);
      ToneSaturateRow(in, tables.tone.data(), steps, shift, got);
      ASSERT_TRUE(std::equal(got, got + kRowBytes24, want)) << "contrast " << c.contrast << " shift " << shift;
    }
  }
  // The default settings climb several steps within some runs.
  EXPECT_GT(BuildToneSteps(BuildPictureTables(75, 75, 10).tone.data()).depth, 1);
  uint8_t falling[256], steep[256];
  for (int i = 0; i < 256; ++i) {
    falling[i] = uint8_t((255 - i) & 0xF8);
    steep[i] = uint8_t(i < 120 ? 0 : 248);  // 31 steps inside one run
  }
  // Both tables must be reported unusable, yet passing their steps must still give the portable
  // output.
  for (const uint8_t* tone : {falling, steep}) {
    const ToneSteps steps = BuildToneSteps(tone);
    EXPECT_FALSE(steps.usable);
    uint8_t in[kRowBytes24], want[kRowBytes24], got[kRowBytes24];
    for (uint8_t& b : in) b = uint8_t(rng());
    ToneSaturateRowPortable(in, tone, 2, want);
    ToneSaturateRow(in, tone, steps, 2, got);
    EXPECT_TRUE(std::equal(got, got + kRowBytes24, want));
  }
}

// Each pass fills the picture with base + 7 * i, truncated to 16 bits. The base advances by
// kPixels until it passes 0xFFFF.
TEST(Reconstruction, EveryVectorLevelOfExpansionAgreesWithThePortableOne) {
  LevelWalk levels;
  // Every 15-bit value with either top bit, spread over the picture; the
  // macroblock expansion touches the marked macroblocks and nothing else.
  auto picture = std::make_unique<DecodedPicture>();
  auto want = std::make_unique<ReferenceFrame>(), got = std::make_unique<ReferenceFrame>();
  auto blocks = std::make_unique<ReferenceFrame>();
  uint8_t changed[kMacroblocks];
  // A macroblock is marked unless m is a multiple of 3 or of 7. So 1, 2, 4 and 5 are marked, while
  // 0, 3, 6 and 7 are not.
  for (int m = 0; m < kMacroblocks; ++m) changed[m] = uint8_t(m % 3 == 0 ? 0 : m % 7);
  for (uint32_t base = 0; base < 0x10000; base += kPixels) {
    for (int i = 0; i < kPixels; ++i) (*picture)[size_t(i)] = uint16_t(base + uint32_t(i) * 7);
    ExpandToReferencePortable(*picture, *want);
    for (const CpuLevel simd : {CpuLevel::kPortable, CpuLevel::kSsse3, CpuLevel::kAvx2}) {
      if (!levels.Runs(simd)) continue;
      // Filling with 0xAA first means any byte the expansion fails to write shows up as a
      // mismatch.
      got->fill(0xAA);
      ExpandToReference(*picture, *got, simd);
      ASSERT_EQ(*got, *want) << "from " << base << " level " << int(simd);
      blocks->fill(0xAA);
      ExpandMacroblocks(*picture, changed, *blocks, simd);
      for (int m = 0; m < kMacroblocks; ++m) {
        // Macroblock m covers an 8x8 pixel block, with kMacroblockColumns blocks per row. Each of
        // its rows is 24 bytes of the reference.
        const int x = 8 * (m % kMacroblockColumns), y = 8 * (m / kMacroblockColumns);
        for (int r = 0; r < 8; ++r) {
          const size_t at = size_t(y + r) * kRowBytes24 + size_t(3 * x);
          const bool same = std::equal(want->begin() + at, want->begin() + at + 24, blocks->begin() + at);
          const bool untouched = std::all_of(blocks->begin() + at, blocks->begin() + at + 24,
                                             [](uint8_t b) { return b == 0xAA; });
          ASSERT_TRUE(changed[m] ? same : untouched) << "macroblock " << m << " row " << r << " level " << int(simd);
        }
      }
    }
  }
  SKIP_LEVELS_NOT_RUN(levels);
}

// Both chunks paint into one picture in order, so leaves of the second chunk overwrite those of
// the first. Reconstruction must end with the same decoded picture and its expansion.
TEST(Reconstruction, BlocksFilledFromLeavesAgreeWithPaintingAtEveryVectorLevel) {
  LevelWalk levels;
  // Random leaves of every shape, raw two-pixel ones too, over two chunks:
  // each must cover its own pixels and leave every other one as it was.
  std::mt19937 rng(17);
  struct Chunk {
    std::vector<uint16_t> slots, colours;
    std::vector<int> end;
  };
  Chunk chunks[2];
  auto painted = std::make_unique<DecodedPicture>();
  painted->fill(0);
  for (Chunk& chunk : chunks) {
    for (int m = 0; m < kMacroblocks; ++m) {
      const int x = 8 * (m % kMacroblockColumns), y = 8 * (m / kMacroblockColumns);
      // Each macroblock gets 0 to 6 leaves. A slot may repeat, in which case the later leaf wins.
      for (int k = int(rng() % 7); k > 0; --k) {
        const int slot = int(rng() % kBlocksPerMacroblock);
        const TreeNode& n = kTree.node[slot];
        // A raw leaf sets kRawLeaf in its slot and carries two colours. Its first pixel takes c
        // and every other pixel takes c2.
        const bool raw = n.twoPixel && rng() % 2;
        chunk.slots.push_back(uint16_t(slot | (raw ? BlockCoder::kRawLeaf : 0)));
        const uint16_t c = uint16_t(rng() & 0x7FFF), c2 = uint16_t(rng() & 0x7FFF);
        chunk.colours.push_back(c);
        if (raw) chunk.colours.push_back(c2);
        // The node's pixelOffset is split into a row and a column within the frame width, then
        // added to the macroblock's top-left pixel.
        const int at = (y + n.pixelOffset / kFrameWidth) * kFrameWidth + x + n.pixelOffset % kFrameWidth;
        for (int r = 0; r < n.h; ++r)
          for (int q = 0; q < n.w; ++q) (*painted)[size_t(at + r * kFrameWidth + q)] = raw && (r > 0 || q > 0) ? c2 : c;
      }
      // end holds the running leaf count after each macroblock, so macroblock m's leaves run from
      // end[m - 1] to end[m].
      chunk.end.push_back(int(chunk.slots.size()));
    }
  }
  auto want = std::make_unique<ReferenceFrame>();
  ExpandToReferencePortable(*painted, *want);
  for (const CpuLevel simd : {CpuLevel::kPortable, CpuLevel::kSsse3, CpuLevel::kAvx2, CpuLevel::kAvx512}) {
    if (!levels.Runs(simd)) continue;
    auto recon = std::make_unique<Reconstruction>(simd);
    // The chunks are numbered 1 and 2 in the order they are applied.
    for (uint32_t k = 0; k < 2; ++k)
      recon->AfterWrite(BlockCoder::Leaves{chunks[k].slots.data(), chunks[k].end.data(), chunks[k].colours.data()},
                        k + 1, nullptr);
    ASSERT_TRUE(recon->decoded() == *painted) << "level " << int(simd);
    ASSERT_TRUE(recon->reference() == *want) << "level " << int(simd);
  }
  SKIP_LEVELS_NOT_RUN(levels);
}

}  // namespace
}  // namespace qvf
