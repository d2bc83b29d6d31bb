#include "codec/block_tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "codec/motion_search_order.h"
#include "codec/rate_control.h"
#include "tests/codec/synthetic_scene.h"
#include "tests/codec/level_walk.h"

namespace qvf {
namespace {

struct Frames {
  std::unique_ptr<WorkingFrame> cur = std::make_unique<WorkingFrame>();
  std::unique_ptr<ReferenceFrame> ref = std::make_unique<ReferenceFrame>();
  BlockTests tests;
  explicit Frames(CpuLevel simd = BestCpuLevel()) : tests(simd) {
    cur->fill(0);
    ref->fill(0);
    tests.SetFrames(cur.get(), ref.get());
  }
  void Params(int mode, int pass, int t) {
    AttemptParams p;
    p.tolerance.fill(uint8_t(t));
    p.pass = pass;
    p.mode = mode;
    p.budget = 100000;
    tests.SetParams(p);
  }
  uint8_t* CurPixel(int x, int y) { return cur->data() + 3 * x + kRowBytes24 * y; }
};

TEST(MotionSearchOrder, IsAPermutationWithTheFixedEnds) {
  const auto& order = MotionSearchOrder();
  EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), 256u);
  const std::vector<int> head(order.begin(), order.begin() + 10);
  EXPECT_EQ(head, (std::vector<int>{136, 135, 151, 152, 153, 137, 121, 120, 119, 118}));
  const std::vector<int> tail(order.end() - 4, order.end());
  EXPECT_EQ(tail, (std::vector<int>{14, 1, 15, 0}));
  EXPECT_EQ(MotionDx(0x88), 0);
  EXPECT_EQ(MotionDy(0x88), 0);
  EXPECT_EQ(MotionDx(0), -8);
  EXPECT_EQ(MotionDy(0), -8);
  EXPECT_EQ(MotionDx(0x7F), 7);
  EXPECT_EQ(MotionDy(0x7F), -1);
}

TEST(SkipTest, IdenticalBlocksPassEveryToleranceAndMode) {
  Frames f;
  std::mt19937 rng(3);
  for (auto& b : *f.cur) b = uint8_t(rng() & 0xF8);
  *f.ref = *f.cur;
  f.tests.SetMacroblock(77);
  for (int mode = 0; mode <= 5; ++mode)
    for (int t = 0; t <= 4; ++t) {
      f.Params(mode, 1, t);
      for (int s = 0; s < kShapeCount; ++s)
        for (int a = 0; a < kShapes[s].count; ++a) EXPECT_TRUE(f.tests.Skip(s, a));
    }
}

// Largest single byte difference that still passes, per tolerance level.
TEST(SkipTest, ThresholdsFollowTheLimitTable) {
  struct Case {
    int t;
    int normalBelow;  // Modes 0, 2-5
    int strictBelow;  // Mode 1
  };
  const Case cases[] = {{0, 16, 8}, {1, 24, 16}, {2, 40, 24}, {3, 56, 32}, {4, 64, 40}};
  for (const Case& c : cases) {
    for (int mode : {0, 1, 3}) {
      const int below = mode == 1 ? c.strictBelow : c.normalBelow;
      for (int diff : {below - 1, below}) {
        Frames f;
        f.CurPixel(5, 3)[1] = uint8_t(diff);
        f.tests.SetMacroblock(0);
        f.Params(mode, 1, c.t);
        EXPECT_EQ(f.tests.Skip(kShape8x8, 0), diff < below) << "t=" << c.t << " mode=" << mode << " diff=" << diff;
      }
    }
  }
}

TEST(SkipTest, ADifferenceOf64RejectsEvenAtTheLargestTolerance) {
  Frames f;
  f.CurPixel(0, 0)[0] = 64;
  f.tests.SetMacroblock(0);
  f.Params(0, 1, 4);
  EXPECT_FALSE(f.tests.Skip(kShape8x8, 0));
  EXPECT_FALSE(f.tests.Skip(kShape2x1, 0));
  EXPECT_TRUE(f.tests.Skip(kShape2x1, 1));  // the pixel is outside it
}

TEST(FlatTest, TwoPixelBlockAtPassOneIsAcceptedOutrightUnlessAbandoned) {
  struct Case {
    uint8_t left, right;
    bool accepted;
  };
  // 0/40: deviation 20 (bin 2) fails limit 1 but passes outright.
  // 0/100: six deviations of 50 abandon the statistics.
  const Case cases[] = {{0, 40, true}, {0, 100, false}, {90, 90, true}};
  for (const Case& c : cases) {
    Frames f;
    std::fill_n(f.CurPixel(0, 0), 3, c.left);
    std::fill_n(f.CurPixel(1, 0), 3, c.right);
    f.tests.SetMacroblock(0);
    f.Params(0, 1, 0);
    uint16_t colour = 0;
    EXPECT_EQ(f.tests.Flat(kShape2x1, 0, &colour), c.accepted) << int(c.right);
    const int mean = (c.left + c.right) / 2;
    if (c.accepted) {
      EXPECT_EQ(colour, PackColour(uint8_t(mean), uint8_t(mean), uint8_t(mean)));
    }
  }
  // At pass 0 the same 0/40 block must pass on its histogram, which it fails.
  Frames f;
  std::fill_n(f.CurPixel(1, 0), 3, 40);
  f.tests.SetMacroblock(0);
  f.Params(0, 0, 0);
  uint16_t colour;
  EXPECT_FALSE(f.tests.Flat(kShape2x1, 0, &colour));
}

TEST(FlatTest, AbandonedStatisticsStayAtPassFiveAndAreRedoneAtPassSix) {
  Frames f;
  std::fill_n(f.CurPixel(1, 0), 3, 200);
  f.tests.SetMacroblock(0);
  uint16_t colour;
  f.Params(0, 1, 4);
  EXPECT_FALSE(f.tests.Flat(kShape2x1, 0, &colour));  // abandoned
  f.Params(0, 5, 4);
  EXPECT_FALSE(f.tests.Flat(kShape2x1, 0, &colour));  // cached, still abandoned
  f.Params(0, 6, 4);
  EXPECT_TRUE(f.tests.Flat(kShape2x1, 0, &colour));   // recomputed without the rule

  // Computed first at pass 5, the same block is never abandoned.
  f.tests.ClearCaches();
  f.Params(0, 5, 4);
  EXPECT_TRUE(f.tests.Flat(kShape2x1, 0, &colour));
}

TEST(FlatTest, StrictModeIgnoresThePassRules) {
  Frames f;
  std::fill_n(f.CurPixel(1, 0), 3, 40);
  f.tests.SetMacroblock(0);
  uint16_t colour;
  f.Params(1, 5, 0);
  EXPECT_FALSE(f.tests.Flat(kShape2x1, 0, &colour));  // bin 2 above t = 0
  f.tests.ClearCaches();
  f.Params(1, 5, 2);
  EXPECT_TRUE(f.tests.Flat(kShape2x1, 0, &colour));
}

TEST(MotionTest, IsOffWithoutMotionModesAndAtModeTwoPassZero) {
  Frames f;
  f.tests.SetMacroblock(100);
  uint8_t code;
  for (int mode : {0, 1}) {
    f.Params(mode, 3, 4);
    EXPECT_FALSE(f.tests.Motion(kShape8x8, 0, &code));
  }
  f.Params(2, 0, 4);
  EXPECT_FALSE(f.tests.Motion(kShape8x8, 0, &code));
  f.Params(2, 1, 4);
  EXPECT_TRUE(f.tests.Motion(kShape8x8, 0, &code));
  for (int mode : {3, 4, 5}) {
    f.Params(mode, 0, 4);
    EXPECT_TRUE(f.tests.Motion(kShape8x8, 0, &code));
  }
}

TEST(MotionTest, TiesGoToTheEarlierCandidate) {
  Frames f;  // uniform frames: every candidate scores the same
  f.tests.SetMacroblock(300);
  f.Params(3, 1, 0);
  uint8_t code = 0;
  EXPECT_TRUE(f.tests.Motion(kShape4x4, 3, &code));
  EXPECT_EQ(code, 0x88);
}

TEST(MotionTest, FindsADisplacedCopy) {
  Frames f;
  std::mt19937 rng(5);
  for (auto& b : *f.ref) b = uint8_t(rng() & 0xF8);
  // Macroblock 95 (column 5, row 3) holds the reference moved by (3, -2).
  const int m = 95, x0 = 40, y0 = 24;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      std::copy_n(f.ref->data() + 3 * (x0 + x + 3) + kRowBytes24 * (y0 + y - 2), 3, f.CurPixel(x0 + x, y0 + y));
  f.tests.SetMacroblock(m);
  f.Params(3, 1, 0);
  uint8_t code = 0;
  EXPECT_TRUE(f.tests.Motion(kShape8x8, 0, &code));
  EXPECT_EQ(code, MotionCode(3, -2));
}

TEST(MotionTest, NeverUsesACandidateEndingOnTheLastByte) {
  Frames f;
  std::mt19937 rng(9);
  for (auto& b : *f.ref) b = uint8_t(rng() & 0xF8);
  *f.cur = *f.ref;  // (0, 0) would be perfect, but ends on the frame's last byte
  f.tests.SetMacroblock(599);
  f.Params(3, 1, 4);
  uint8_t code = 0;
  EXPECT_FALSE(f.tests.Motion(kShape8x8, 0, &code));
  EXPECT_FALSE(f.tests.Motion(kShape8x4, 1, &code));
  // The upper half does not reach the last byte and may use (0, 0).
  EXPECT_TRUE(f.tests.Motion(kShape8x4, 0, &code));
  EXPECT_EQ(code, 0x88);
}

TEST(MotionTest, TopRowNeverLooksAboveTheFrame) {
  Frames f;
  // The picture moved down-right by one pixel: the best match of every
  // top-left block lies up-left, before the frame's first byte.
  for (int y = 0; y < kFrameHeight; ++y)
    for (int x = 0; x < kFrameWidth; ++x) {
      std::fill_n(f.ref->data() + 3 * x + kRowBytes24 * y, 3, uint8_t(std::min(8 * (x + y), 255)));
      std::fill_n(f.CurPixel(x, y), 3, uint8_t(std::clamp(8 * (x + y - 2), 0, 255)));
    }
  f.tests.SetMacroblock(0);
  f.Params(3, 1, 4);
  uint8_t code = 0;
  for (int s = 0; s < kShapeCount; ++s)
    for (int a = 0; a < kShapes[s].count; ++a) {
      f.tests.Motion(s, a, &code);
      const BlockPos p = ShapePosition(s, a);
      const int start = 3 * p.x + kRowBytes24 * p.y + 3 * (kFrameWidth * MotionDy(code) + MotionDx(code));
      EXPECT_GE(start, 0) << "shape " << s << " index " << a;
    }
  // Further in, the same content finds the true displacement.
  f.tests.SetMacroblock(31);
  f.tests.Motion(kShape8x8, 0, &code);
  EXPECT_EQ(MotionDx(code) + MotionDy(code), -2);
}

}  // namespace
}  // namespace qvf

namespace qvf {
namespace {

// The motion test exactly as the rules read, byte by byte over all 256
// candidates, to hold the fast search to the same answers.
struct NaiveMotion {
  bool accepted;
  uint8_t code;
};

NaiveMotion NaiveMotionTest(const WorkingFrame& cur, const ReferenceFrame& ref, int m, int shape, int index, int t) {
  const int w = kShapes[shape].w, h = kShapes[shape].h;
  const BlockPos p = ShapePosition(shape, index);
  const int offset = MacroblockOffset(m) + 3 * p.x + kRowBytes24 * p.y;
  int bestScore = -1;
  int bestHist[8] = {0, 0, 0, 0, 0, 0, 0, 192};
  uint8_t bestCode = MotionSearchOrder()[0];
  for (const uint8_t v : MotionSearchOrder()) {
    const int s = offset + 3 * (240 * MotionDy(v) + MotionDx(v));
    if (!(s >= 0 && s + 720 * (h - 1) + 3 * w < 115200)) continue;
    int hist[8] = {};
    bool discarded = false;
    for (int r = 0; r < h && !discarded; ++r)
      for (int i = 0; i < 3 * w; ++i) {
        const int d = std::abs(cur[offset + 720 * r + i] - ref[s + 720 * r + i]);
        if (d >= 64) {
          discarded = true;
          break;
        }
        ++hist[d / 8];
      }
    if (discarded) continue;
    int score = 0;
    for (int k = 0; k < 8; ++k) score += (8 - k) * hist[k];
    if (score > bestScore) {
      bestScore = score;
      std::copy_n(hist, 8, bestHist);
      bestCode = v;
    }
  }
  const int u = std::min(2 * t, 3);
  const int limit = u == 0 ? 2 : 2 * u;
  bool accepted = true;
  for (int k = limit + 1; k < 8; ++k) accepted &= bestHist[k] == 0;
  return {accepted, bestCode};
}

// Every instruction set level the processor has, the portable one included.
TEST(MotionTest, AgreesWithTheByteByByteSearchOnEveryBlock) {
  LevelWalk levels;
  for (const auto simd : {CpuLevel::kPortable, CpuLevel::kSse2, CpuLevel::kAvx2,
                          CpuLevel::kAvx512}) {
    if (!levels.Runs(simd)) continue;
    SCOPED_TRACE(int(simd));
    struct Content {
      const char* what;
      int noise;   // amplitude of per-byte noise on the moved picture
      int shift;   // horizontal movement in pixels
    };
    const Content contents[] = {{"clean pan", 0, 3}, {"noisy pan", 40, 2}, {"heavy noise", 120, 1}, {"scene", -1, 0}};
    for (const Content& c : contents) {
      Frames f(simd);
      ASSERT_EQ(f.tests.simd(), simd);
      if (c.noise < 0) {
        // Photograph-like content moving and zooming between two frames.
        testing::SyntheticScene(3).RenderPair(10, 13, f.ref->data(), f.cur->data());
      } else {
        std::mt19937 rng(21);
        for (int y = 0; y < kFrameHeight; ++y)
          for (int x = 0; x < kFrameWidth; ++x)
            for (int k = 0; k < 3; ++k) {
              const int v = (x * (3 + k) + y * 5 + (x * y) / 7) & 0xFF;
              f.ref->at(3 * x + kRowBytes24 * y + k) = uint8_t(v & 0xF8);
              const int xs = x - c.shift;
              const int moved = (xs * (3 + k) + y * 5 + (xs * y) / 7) & 0xFF;
              const int noisy = moved + (c.noise ? int(rng() % (2 * c.noise + 1)) - c.noise : 0);
              f.cur->at(3 * x + kRowBytes24 * y + k) = uint8_t(std::clamp(noisy, 0, 255));
            }
      }
      for (int m : {0, 1, 29, 30, 31, 290, 570, 598, 599}) {
        f.tests.SetMacroblock(m);
        for (int t : {0, 1, 2}) {
          f.Params(3, 1, t);
          for (int s = 0; s < kShapeCount; ++s)
            for (int a = 0; a < kShapes[s].count; ++a) {
              const NaiveMotion want = NaiveMotionTest(*f.cur, *f.ref, m, s, a, t);
              uint8_t code = 0;
              const bool accepted = f.tests.Motion(s, a, &code);
              ASSERT_EQ(accepted, want.accepted) << c.what << " mb " << m << " shape " << s << " index " << a;
              ASSERT_EQ(code, want.code) << c.what << " mb " << m << " shape " << s << " index " << a;
            }
        }
      }
    }
  }
  SKIP_LEVELS_NOT_RUN(levels);
}

}  // namespace
}  // namespace qvf

namespace qvf {
namespace {

// Skip and flat tests as the rules read, pixel by pixel with the flat
// test's per-frame computation count, for comparison with the fast tests.
class NaiveSkipFlat {
 public:
  NaiveSkipFlat(const WorkingFrame& cur, const ReferenceFrame& ref) : cur_(cur), ref_(ref) {}

  bool Skip(int m, int shape, int index, int mode, int t) const {
    const int o = Offset(m, shape, index);
    int maxBin = 0;
    for (int r = 0; r < kShapes[shape].h; ++r)
      for (int i = 0; i < 3 * kShapes[shape].w; ++i) {
        const int d = std::abs(cur_[o + 720 * r + i] - ref_[o + 720 * r + i]);
        if (d >= 64) return false;
        maxBin = std::max(maxBin, d / 8);
      }
    return maxBin <= (mode == 1 ? t : (t == 0 ? 1 : 2 * t));
  }

  bool Flat(int m, int shape, int index, int mode, int pass, int t, uint16_t* colour) {
    Entry& e = entries_[m * 1000 + shape * 64 + index];
    if (e.count == 0 || (pass > 5 && e.count == 1)) {
      const int count = e.count;
      e = Compute(Offset(m, shape, index), kShapes[shape].w, kShapes[shape].h, pass);
      e.count = count + 1;
    }
    *colour = e.colour;
    if (e.abandoned) return false;
    int maxBin = 0;
    for (int k = 0; k < 8; ++k)
      if (e.hist[k]) maxBin = k;
    if (mode == 1) return maxBin <= t;
    const int outright[8] = {15, 13, 10, 6, 3, 0, 13, 10};
    if (shape >= outright[pass]) return true;
    return maxBin <= (t == 0 ? 1 : 2 * t);
  }

 private:
  struct Entry {
    int count = 0;
    bool abandoned = false;
    int hist[8] = {};
    uint16_t colour = 0;
  };
  static int Offset(int m, int shape, int index) {
    const BlockPos p = ShapePosition(shape, index);
    return MacroblockOffset(m) + 3 * p.x + 720 * p.y;
  }
  Entry Compute(int o, int w, int h, int pass) const {
    const int n = w * h;
    int sum[3] = {};
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += cur_[o + 720 * r + 3 * x + c];
    int mean[3];
    for (int c = 0; c < 3; ++c) mean[c] = sum[c] / n;
    Entry e;
    e.colour = PackColour(uint8_t(mean[0]), uint8_t(mean[1]), uint8_t(mean[2]));
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) ++e.hist[std::min(std::abs(cur_[o + 720 * r + 3 * x + c] - mean[c]) / 8, 7)];
        if (pass < 5 && e.hist[6] + e.hist[7] > n / 2 + 1) {
          e.abandoned = true;
          return e;
        }
      }
    return e;
  }

  const WorkingFrame& cur_;
  const ReferenceFrame& ref_;
  std::map<int, Entry> entries_;
};

// Two scene pictures with some hard edges and a copied area, so every kind
// of skip and flat answer occurs.
void SceneWithEdges(Frames& f) {
  testing::SyntheticScene(5).RenderPair(20, 22, f.ref->data(), f.cur->data());
  for (int y = 40; y < 80; ++y)
    for (int x = 0; x < kFrameWidth; ++x) std::fill_n(f.CurPixel(x, y), 3, uint8_t((x / 3 + y) % 2 ? 250 : 10));
  std::copy_n(f.ref->begin() + 720 * 100, 720 * 20, f.cur->begin() + 720 * 100);
}

TEST(SkipAndFlatTests, AgreeWithThePixelByPixelRulesOverAFrameAtEverySimdLevel) {
  LevelWalk levels;
  for (CpuLevel simd : {CpuLevel::kPortable, CpuLevel::kSse2, CpuLevel::kAvx2,
                              CpuLevel::kAvx512}) {
    if (!levels.Runs(simd)) continue;
    // Levels above the machine's fall back to the best it has.
    SCOPED_TRACE(int(simd));
    Frames f(simd);
    SceneWithEdges(f);

    for (int mode : {0, 1, 3}) {
      f.tests.ClearCaches();
      NaiveSkipFlat naive(*f.cur, *f.ref);
      // Passes in schedule order, so cached statistics carry over as they do
      // between attempts.
      for (int pass : {0, 1, 2, 3, 4, 5, 6, 7, 5}) {
        for (int t : {0, 2, 4}) {
          f.Params(mode, pass, t);
          for (int m = 0; m < kMacroblocks; m += 7) {
            f.tests.SetMacroblock(m);
            for (int s = 0; s < kShapeCount; ++s)
              for (int a = 0; a < kShapes[s].count; ++a) {
                ASSERT_EQ(f.tests.Skip(s, a), naive.Skip(m, s, a, mode, t))
                    << "skip mode " << mode << " mb " << m << " shape " << s << " index " << a;
                uint16_t got = 0, want = 0;
                const bool accepted = f.tests.Flat(s, a, &got);
                ASSERT_EQ(accepted, naive.Flat(m, s, a, mode, pass, t, &want))
                    << "flat mode " << mode << " pass " << pass << " t " << t << " mb " << m << " shape " << s
                    << " index " << a;
                if (accepted) {
                  ASSERT_EQ(got, want);
                }
              }
          }
        }
      }
    }
  }
  SKIP_LEVELS_NOT_RUN(levels);
}

// The walks without motion ask skip, then flat only where skip fails, through
// StillAnswers; those answers and the statistics noted along the way must be
// the rules' over the attempt schedules (levels per size class).
TEST(SkipAndFlatTests, StillAnswersFollowThePixelByPixelRulesOverTheSchedules) {
  LevelWalk levels;
  for (CpuLevel simd : {CpuLevel::kPortable, CpuLevel::kAvx2, CpuLevel::kAvx512}) {
    if (!levels.Runs(simd)) continue;
    SCOPED_TRACE(int(simd));
    Frames f(simd);
    SceneWithEdges(f);
    for (int mode : {0, 1, 2}) {
      f.tests.ClearCaches();
      NaiveSkipFlat naive(*f.cur, *f.ref);
      std::vector<ScheduleStep> steps(AttemptSchedule(mode).begin(), AttemptSchedule(mode).end());
      // The last resort, then a pass that would still give up on a block
      // computed only before it.
      steps.push_back({{4, 4, 4, 4, 4}, 6});
      steps.push_back({{2, 2, 2, 2, 2}, 5});
      for (const ScheduleStep& step : steps) {
        AttemptParams p;
        std::copy_n(step.tolerance, 5, p.tolerance.begin());
        p.pass = step.pass;
        p.mode = mode;
        f.tests.SetParams(p);
        for (int m = 0; m < kMacroblocks; m += 3) {
          f.tests.SetMacroblock(m);
          const BlockTests::StillAnswers answers = f.tests.Still();
          for (int s = 0; s < kShapeCount; ++s)
            for (int a = 0; a < kShapes[s].count; ++a) {
              const int t = step.tolerance[kShapes[s].sizeClass];
              uint16_t colour;
              const int want = naive.Skip(m, s, a, mode, t) ? 0 : naive.Flat(m, s, a, mode, step.pass, t, &colour) ? 1 : 2;
              ASSERT_EQ(answers(kShapes[s].firstSlot + a), want)
                  << "mode " << mode << " pass " << int(step.pass) << " mb " << m << " shape " << s << " index " << a;
            }
        }
      }
    }
  }
  SKIP_LEVELS_NOT_RUN(levels);
}

}  // namespace
}  // namespace qvf

namespace qvf {
namespace {

// Every answer of one frame, block by block: skip at several bounds, the
// flat entry and colour, and the flat answer with the abandon rule. The
// statistics are prepared under prepareMode (the Mode may choose how).
std::vector<int> AllAnswers(Frames& f, bool askWhilePrepared, int prepareMode) {
  f.tests.ClearCaches();
  f.Params(prepareMode, 1, 1);
  if (!askWhilePrepared)
    for (int m = 0; m < kMacroblocks; ++m) f.tests.SetMacroblock(m);
  std::vector<int> out;
  for (int m = 0; m < kMacroblocks; ++m) {
    f.Params(prepareMode, 1, 1);
    f.tests.SetMacroblock(m);
    for (int s = 0; s < kShapeCount; ++s)
      for (int a = 0; a < kShapes[s].count; ++a) {
        const int slot = kShapes[s].firstSlot + a;
        int skips = 0;
        for (int t = 0; t <= 4; ++t) {
          f.Params(1, 1, t);
          skips = 2 * skips + f.tests.Skip(s, a);
        }
        f.Params(0, 1, 4);
        skips = 2 * skips + f.tests.Skip(s, a);
        f.Params(0, 1, 1);
        uint16_t colour = 0;
        const int bin = f.tests.FlatBin(slot);
        const bool flat = f.tests.Flat(s, a, &colour);
        out.insert(out.end(), {skips, bin, f.tests.FlatColourAt(slot), flat});
      }
  }
  return out;
}

// The first differing block, for the failure message.
std::string FirstDifference(const std::vector<int>& got, const std::vector<int>& want) {
  for (size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (got[i] != want[i]) {
      const int block = int(i / 4) % kBlocksPerMacroblock;
      int shape = kShapeCount - 1;
      while (kShapes[shape].firstSlot > block) --shape;
      return "mb " + std::to_string(i / 4 / kBlocksPerMacroblock) + " shape " + std::to_string(shape) + " index " +
             std::to_string(block - kShapes[shape].firstSlot) + " answer " + std::to_string(i % 4) + ": " +
             std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
    }
  return got.size() == want.size() ? "none" : "lengths differ";
}

// The answers made when a macroblock is selected, under either Mode, are the
// portable ones at every level, on every block of the frame.
TEST(SkipAndFlatTests, EveryLevelGivesThePortableAnswersOnEveryBlock) {
  LevelWalk levels;
  struct Content {
    const char* what;
    int kind;  // 0 scene, 1 random bytes, 2 random extremes, 3 saturated macroblocks
  };
  const Content contents[] = {{"scene", 0}, {"random bytes", 1}, {"extremes", 2}, {"saturated", 3}};
  for (const Content& c : contents) {
    SCOPED_TRACE(c.what);
    auto fill = [&c](Frames& f) {
      if (c.kind == 0) {
        testing::SyntheticScene(7).RenderPair(30, 31, f.ref->data(), f.cur->data());
        return;
      }
      if (c.kind == 3) {
        // Whole macroblocks at 0 or 255 (the largest sums), halves and
        // single pixels against the rest (the largest deviations), and
        // references the full range away.
        for (int y = 0; y < kFrameHeight; ++y)
          for (int x = 0; x < kFrameWidth; ++x) {
            const int m = (y / 8) * 30 + x / 8, px = x % 8, py = y % 8;
            bool on = false;
            switch (m % 6) {
              case 0: on = true; break;
              case 1: on = false; break;
              case 2: on = px < 4; break;
              case 3: on = py >= 4; break;
              case 4: on = px == 7 && py == 7; break;
              default: on = px != 0 || py != 0; break;
            }
            for (int k = 0; k < 3; ++k) {
              const bool bit = k == 1 ? !on : on;
              f.cur->data()[kRowBytes24 * y + 3 * x + k] = bit ? 255 : 0;
              f.ref->data()[kRowBytes24 * y + 3 * x + k] = uint8_t((m / 6) % 2 ? (bit ? 0 : 255) : (bit ? 255 : 0));
            }
          }
        return;
      }
      std::mt19937 rng(11);
      for (auto* frame : {f.cur->data(), f.ref->data()})
        for (size_t i = 0; i < kFrameBytes24; ++i) frame[i] = uint8_t(c.kind == 1 ? rng() : (rng() & 1) * 255);
    };
    Frames portable(CpuLevel::kPortable);
    fill(portable);
    const std::vector<int> want = AllAnswers(portable, true, 0);
    ASSERT_EQ(FirstDifference(AllAnswers(portable, false, 0), want), "none");
    for (const auto simd : {CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512}) {
      if (!levels.Runs(simd)) continue;
      SCOPED_TRACE(int(simd));
      Frames f(simd);
      fill(f);
      for (int prepareMode : {0, 3})
        for (bool whilePrepared : {true, false})
          EXPECT_EQ(FirstDifference(AllAnswers(f, whilePrepared, prepareMode), want), "none")
              << "prepared in Mode " << prepareMode << ", asked while prepared " << whilePrepared;
    }
  }
  SKIP_LEVELS_NOT_RUN(levels);
}

}  // namespace
}  // namespace qvf
