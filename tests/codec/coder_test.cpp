// Block coder, rate control and reconstruction, driven through the frame
// encoder the filter uses.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <algorithm>
#include <vector>

#include "codec/bit_packing.h"
#include "codec/block_coder.h"
#include "codec/frame_encoder.h"
#include "codec/rate_control.h"

namespace qvf {
namespace {

struct CoderRig {
  std::unique_ptr<WorkingFrame> cur = std::make_unique<WorkingFrame>();
  std::unique_ptr<ReferenceFrame> ref = std::make_unique<ReferenceFrame>();
  BlockTests tests;
  BlockCoder coder{tests};
  std::vector<uint8_t> payload = std::vector<uint8_t>(kMaxAttemptPayload);
  explicit CoderRig(CpuLevel simd = BestCpuLevel()) : tests(simd) {
    cur->fill(0);
    ref->fill(0);
    tests.SetFrames(cur.get(), ref.get());
  }
  int Attempt(int mode, int pass, int t, int budget) {
    AttemptParams p;
    p.tolerance.fill(uint8_t(t));
    p.pass = pass;
    p.mode = mode;
    p.budget = budget;
    tests.SetParams(p);
    return coder.EncodeAttempt(*cur, payload.data());
  }
};

void Noise(WorkingFrame& f, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& b : f) b = uint8_t(rng());
}

// Pixel-level checkerboard of black and white: every 2-pixel block differs.
void Checkerboard(WorkingFrame& f) {
  for (int y = 0; y < kFrameHeight; ++y)
    for (int x = 0; x < kFrameWidth; ++x)
      std::fill_n(f.data() + 3 * x + kRowBytes24 * y, 3, uint8_t((x + y) % 2 ? 255 : 0));
}

// Horizontal bands of colour that shift right by `shift` pixels.
// A gentle diagonal ramp: large flat areas pass with some tolerance.
void Ramp(WorkingFrame& f) {
  for (int y = 0; y < kFrameHeight; ++y)
    for (int x = 0; x < kFrameWidth; ++x) {
      uint8_t* p = f.data() + 3 * x + kRowBytes24 * y;
      p[0] = uint8_t(x);
      p[1] = uint8_t((x + y) / 2);
      p[2] = uint8_t(255 - y);
    }
}

void Bands(WorkingFrame& f, int shift) {
  for (int y = 0; y < kFrameHeight; ++y)
    for (int x = 0; x < kFrameWidth; ++x) {
      const int v = ((x - shift) * 7 + y * 3) & 255;
      uint8_t* p = f.data() + 3 * x + kRowBytes24 * y;
      p[0] = uint8_t(v);
      p[1] = uint8_t(255 - v);
      p[2] = uint8_t((v * 3) & 255);
    }
}

TEST(BlockCoder, UnchangedFrameIsAll156ByteSkip) {
  for (bool black : {true, false}) {
    CoderRig rig;
    if (!black) {
      std::mt19937 rng(1);
      for (auto& b : *rig.ref) b = uint8_t(rng() & 0xF8);
      std::copy(rig.ref->begin(), rig.ref->end(), rig.cur->begin());
    }
    for (int mode = 0; mode <= 5; ++mode) {
      rig.tests.ClearCaches();
      ASSERT_EQ(rig.Attempt(mode, 1, 0, 8192), 156) << mode;
      EXPECT_EQ(LoadLE16(&rig.payload[0]), 152u);
      EXPECT_EQ(LoadLE16(&rig.payload[2]), 0u);
      for (int i = 4; i < 156; ++i) ASSERT_EQ(rig.payload[i], 0) << i;
    }
  }
}

TEST(BlockCoder, PassZeroStopsAfterTheFirstMacroblockOverBudget) {
  CoderRig rig;
  Noise(*rig.cur, 2);
  const int estimate = rig.Attempt(0, 0, 0, 20);
  // One fully split macroblock is at most 189 bits, 64 colours.
  EXPECT_GT(estimate, 20);
  EXPECT_LE(estimate, 189 / 8 + 2 * 64 + 4);
  // At pass 1 the same budget does not stop the attempt.
  rig.tests.ClearCaches();
  EXPECT_GT(rig.Attempt(0, 1, 0, 20), 5000);
}

// A half-budget attempt decides from sizes alone whether it fits; its
// verdict must agree with the payload it writes when it does.
TEST(BlockCoder, PassZeroFitsExactlyWhenItsPayloadEstimateDoes) {
  struct Case {
    const char* name;
    void (*paint)(WorkingFrame&);
    int tolerance;
  };
  const Case cases[] = {
      {"ramp", [](WorkingFrame& f) { Ramp(f); }, 0},
      {"ramp", [](WorkingFrame& f) { Ramp(f); }, 2},
      {"bands", [](WorkingFrame& f) { Bands(f, 3); }, 1},
      {"noise", [](WorkingFrame& f) { Noise(f, 7); }, 4},
      {"checkerboard", [](WorkingFrame& f) { Checkerboard(f); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " t" + std::to_string(c.tolerance));
    CoderRig rig;
    c.paint(*rig.cur);
    // The reference differs in the top half only, so skips and splits mix.
    std::copy(rig.cur->begin() + kFrameBytes24 / 2, rig.cur->end(), rig.ref->begin() + kFrameBytes24 / 2);
    rig.tests.ClearCaches();
    const int length = rig.Attempt(0, 0, c.tolerance, 1 << 30);
    const int wordBytes = int(LoadLE16(&rig.payload[0])), colourBytes = int(LoadLE16(&rig.payload[2]));
    ASSERT_EQ(length, 4 + wordBytes + colourBytes);
    // The estimate counts whole bytes of code bits: within the last word.
    const int atLeast = wordBytes - 4 + colourBytes + 4, atMost = wordBytes + colourBytes + 4;
    const std::vector<uint8_t> full(rig.payload.begin(), rig.payload.begin() + length);
    EXPECT_EQ(rig.Attempt(0, 0, c.tolerance, atMost), length);
    EXPECT_TRUE(std::equal(full.begin(), full.end(), rig.payload.begin()));
    const int stopped = rig.Attempt(0, 0, c.tolerance, atLeast - 1);
    EXPECT_GT(stopped, atLeast - 1);
    EXPECT_LE(stopped, atMost);
  }
}

TEST(BlockCoder, MotionBytesOnlyInMotionModes) {
  struct Case {
    int mode, pass;
    bool motion;
  };
  const Case cases[] = {{0, 3, false}, {1, 3, false}, {2, 0, false}, {2, 1, true}, {3, 0, true}, {5, 2, true}};
  for (const Case& c : cases) {
    CoderRig rig;
    Bands(*rig.cur, 3);
    WorkingFrame prev;
    Bands(prev, 0);
    for (size_t i = 0; i < prev.size(); ++i) (*rig.ref)[i] = uint8_t(prev[i] & 0xF8);
    const int size = rig.Attempt(c.mode, c.pass, 1, 1 << 20);
    const int motionBytes = size - 4 - int(LoadLE16(&rig.payload[0])) - int(LoadLE16(&rig.payload[2]));
    EXPECT_EQ(motionBytes > 0, c.motion) << "mode " << c.mode << " pass " << c.pass;
  }
}

// Half-budget attempts are sized by vectors where the processor allows;
// the sizes and the flat entries they note (which decide later passes) must
// be those of the walks.
TEST(BlockCoder, VectorSizesOfHalfBudgetAttemptsEqualTheWalks) {
  CoderRig walks(CpuLevel::kAvx2), vectors;
  // Gradient, noise of every strength, checkerboard (every block deviates
  // by 48 or more), and a third of the frame unchanged.
  Ramp(*walks.cur);
  std::mt19937 rng(5);
  for (int m = 0; m < kMacroblocks; ++m)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 24; ++x) {
        uint8_t& v = (*walks.cur)[size_t(MacroblockOffset(m) + kRowBytes24 * y + x)];
        if (m % 7 == 3)
          v = ((x / 3 + y) & 1) ? 250 : 5;
        else if (m % 2)
          v = uint8_t(v + int(rng() % (1 + 30 * (m % 9))));
      }
  Bands(*walks.ref, 3);
  std::copy(walks.cur->begin(), walks.cur->begin() + kFrameBytes24 / 3, walks.ref->begin());
  *vectors.cur = *walks.cur;
  *vectors.ref = *walks.ref;
  // In the order of a frame's attempts: some share the levels of the
  // smaller size classes, whose sizes may be reused.
  const uint8_t levels[][5] = {{0, 0, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 2, 1, 1, 1}, {1, 1, 2, 2, 2},
                               {2, 0, 2, 1, 0}, {0, 2, 2, 1, 2}, {0, 2, 0, 2, 2}};
  int stopped = 0, complete = 0;
  for (const int mode : {0, 2})
    for (int budget = 64; budget < 80000; budget = budget * 6 / 5) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " budget " << budget);
      for (CoderRig* rig : {&walks, &vectors}) rig->tests.ClearCaches();
      AttemptParams p;
      p.mode = mode;
      std::vector<int> sizes;
      for (const auto& t : levels) {
        SCOPED_TRACE(testing::Message() << "levels " << int(t[0]) << int(t[1]) << int(t[2]) << int(t[3]) << int(t[4]));
        std::copy_n(t, 5, p.tolerance.begin());
        p.pass = 0;
        p.budget = budget;
        sizes.clear();
        for (CoderRig* rig : {&walks, &vectors}) {
          rig->tests.SetParams(p);
          sizes.push_back(rig->coder.EncodeAttempt(*rig->cur, rig->payload.data()));
        }
        ASSERT_EQ(sizes[0], sizes[1]);
        (sizes[0] > budget ? stopped : complete)++;
      }
      // Later passes answer from the entries the first ones noted.
      for (const int pass : {5, 6}) {
        p.pass = pass;
        p.budget = 1 << 20;
        sizes.clear();
        for (CoderRig* rig : {&walks, &vectors}) {
          rig->tests.SetParams(p);
          sizes.push_back(rig->coder.EncodeAttempt(*rig->cur, rig->payload.data()));
        }
        ASSERT_EQ(sizes[0], sizes[1]) << "pass " << pass;
        ASSERT_TRUE(std::equal(walks.payload.begin(), walks.payload.begin() + sizes[0], vectors.payload.begin()))
            << "pass " << pass;
      }
    }
  EXPECT_GT(stopped, 100);
  EXPECT_GT(complete, 10);
}

TEST(BlockCoder, AllFlatFallbackIs1432Bytes) {
  CoderRig rig;
  Noise(*rig.cur, 4);
  EXPECT_EQ(rig.coder.EncodeAllFlat(*rig.cur, rig.payload.data()), 1432);
  DecodedPicture ref{}, out;
  EXPECT_EQ(DecodePayload(rig.payload.data(), 1432, ref, out), DecodeStatus::kOk);
}

TEST(RateControl, FrameFittingHalfTheBudgetIsCodedOnce) {
  CoderRig rig;
  RateControl rc(rig.tests, rig.coder);
  for (int mode = 0; mode <= 5; ++mode) {
    const RateResult r = rc.CodeFrame(*rig.cur, 8192, mode, rig.payload.data());
    EXPECT_EQ(r.attempts, 1);
    EXPECT_EQ(r.length, 156);
  }
}

TEST(RateControl, ModeZeroKeepsTheTenthAttemptEvenOverBudget) {
  // A smooth ramp is flat in every macroblock from the first attempt on:
  // 1,432 bytes, which no coarser attempt can beat.
  CoderRig rig;
  Ramp(*rig.cur);
  RateControl rc(rig.tests, rig.coder);
  const RateResult r = rc.CodeFrame(*rig.cur, 1024, 0, rig.payload.data());
  EXPECT_EQ(r.attempts, 10);
  EXPECT_EQ(r.length, 1432);
  EXPECT_LE(r.length, PayloadCap(0));
  EXPECT_FALSE(r.fallback);
}

TEST(RateControl, FullBudgetFromTheFirstAttemptOnlyWithoutHalfBudgetPasses) {
  // A frame whose first full attempt needs more than half the budget but
  // fits it: coded once in Modes 1 and 3-5, more often in Modes 0 and 2.
  CoderRig rig;
  Ramp(*rig.cur);
  for (int mode = 0; mode <= 5; ++mode) {
    rig.tests.ClearCaches();
    const auto& first = AttemptSchedule(mode)[0];
    AttemptParams p;
    std::copy_n(first.tolerance, 5, p.tolerance.begin());
    p.pass = first.pass == 0 ? 1 : first.pass;
    p.mode = mode;
    p.budget = 1 << 20;
    rig.tests.SetParams(p);
    const int full = rig.coder.EncodeAttempt(*rig.cur, rig.payload.data());
    ASSERT_GT(full, 1024);
    ASSERT_LE(full, PayloadCap(mode));
    RateControl rc(rig.tests, rig.coder);
    const RateResult r = rc.CodeFrame(*rig.cur, full, mode, rig.payload.data());
    const bool halves = mode == 0 || mode == 2;
    EXPECT_EQ(r.attempts == 1, !halves) << "mode " << mode;
    EXPECT_LE(r.length, full);
  }
}

// Rate control may size one attempt while coding the next; whatever it
// keeps must be what running the schedule one attempt at a time keeps.
TEST(RateControl, ModeZeroKeepsWhatTheScheduleStepByStepKeeps) {
  CoderRig rig, steps;
  // Gradients and noise in patches: the half-budget attempts land on both
  // sides of the budget as it grows, with 2-pixel blocks of every kind.
  Ramp(*rig.cur);
  std::mt19937 rng(11);
  for (int m = 0; m < kMacroblocks; m += 3)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 24; ++x) {
        uint8_t& v = (*rig.cur)[size_t(MacroblockOffset(m) + kRowBytes24 * y + x)];
        v = uint8_t(v + int(rng() % (4 + 40 * (m % 5))));
      }
  Bands(*rig.ref, 1);
  std::copy(rig.cur->begin(), rig.cur->begin() + kFrameBytes24 / 3, rig.ref->begin());
  *steps.cur = *rig.cur;
  *steps.ref = *rig.ref;
  RateControl rc(rig.tests, rig.coder);
  std::vector<int> keptAt, budgets;
  for (int budget = 1500; budget <= 40000; budget = budget * 9 / 8) budgets.push_back(budget);
  // Budgets whose half just holds each half-budget attempt's payload.
  for (const ScheduleStep& step : AttemptSchedule(0)) {
    if (step.pass != 0) continue;
    AttemptParams p;
    std::copy_n(step.tolerance, 5, p.tolerance.begin());
    p.budget = 1 << 30;
    steps.tests.ClearCaches();
    steps.tests.SetParams(p);
    const int length = steps.coder.EncodeAttempt(*steps.cur, steps.payload.data());
    budgets.insert(budgets.end(), {2 * length, 2 * length + 1});
  }
  for (const int budget : budgets) {
    SCOPED_TRACE(budget);
    const RateResult r = rc.CodeFrame(*rig.cur, budget, 0, rig.payload.data());
    steps.tests.ClearCaches();
    int attempts = 0, length = 0;
    for (const ScheduleStep& step : AttemptSchedule(0)) {
      AttemptParams p;
      std::copy_n(step.tolerance, 5, p.tolerance.begin());
      p.pass = step.pass;
      p.budget = step.pass == 0 ? budget / 2 : budget;
      steps.tests.SetParams(p);
      length = steps.coder.EncodeAttempt(*steps.cur, steps.payload.data());
      ++attempts;
      if (length <= std::min(p.budget, PayloadCap(0))) break;
    }
    ASSERT_FALSE(r.fallback);
    EXPECT_EQ(r.attempts, attempts);
    ASSERT_EQ(r.length, length);
    EXPECT_TRUE(std::equal(steps.payload.begin(), steps.payload.begin() + length, rig.payload.begin()));
    // The blocks the reference is rebuilt from.
    const BlockCoder::Leaves* got = rig.coder.leaves();
    const BlockCoder::Leaves* want = steps.coder.leaves();
    ASSERT_EQ(got != nullptr, want != nullptr);
    if (want) {
      ASSERT_TRUE(std::equal(want->end, want->end + kMacroblocks, got->end));
      const int n = want->end[kMacroblocks - 1];
      EXPECT_TRUE(std::equal(want->slots, want->slots + n, got->slots));
    }
    keptAt.push_back(attempts);
  }
  // The budgets reach the half-budget attempts, the pass 1 attempt after
  // them and later ones.
  EXPECT_NE(std::find(keptAt.begin(), keptAt.end(), 3), keptAt.end());
  EXPECT_NE(std::find(keptAt.begin(), keptAt.end(), 4), keptAt.end());
  EXPECT_NE(std::find_if(keptAt.begin(), keptAt.end(), [](int a) { return a > 4; }), keptAt.end());
}

TEST(RateControl, SmallestBudgetHoldsTheHalfBudgetAttemptsTo512Bytes) {
  // Attempt 0 of Mode 0 at full budget would give a payload between 512 and
  // 1,024 bytes; with FrameSize 1,024 it must not be kept.
  CoderRig rig;
  for (int m = 0; m < 40; ++m) {  // 40 flat macroblocks in distinct colours
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        std::fill_n(rig.cur->data() + MacroblockOffset(m) + 3 * x + kRowBytes24 * y, 3, uint8_t(100 + m));
  }
  for (int m = 40; m < 200; ++m) {
    for (int y = 0; y < 8; ++y)
      std::fill_n(rig.cur->data() + MacroblockOffset(m) + kRowBytes24 * y, 12, uint8_t(200));
  }
  RateControl rc(rig.tests, rig.coder);
  const RateResult mode0 = rc.CodeFrame(*rig.cur, 1024, 0, rig.payload.data());
  const RateResult mode3 = rc.CodeFrame(*rig.cur, 1024, 3, rig.payload.data());
  ASSERT_GT(mode3.length, 512);
  ASSERT_LE(mode3.length, 1024);
  EXPECT_EQ(mode3.attempts, 1);
  EXPECT_GT(mode0.attempts, 3);
  EXPECT_LE(mode0.length, 1024);
}

TEST(RateControl, PayloadsNeverExceedTheChunkCap) {
  struct Case {
    int mode, frameSize;
    bool fallback;
  };
  // A checkerboard is the worst case: every 2-pixel block raw until the
  // pass rules give in; the strict Mode has no pass rules and falls back.
  const Case cases[] = {{0, 32768, false}, {3, 32768, false}, {2, 20000, false}, {1, 32768, true}};
  const int attempts[] = {11, 7, 9, 7};
  int i = 0;
  for (const Case& c : cases) {
    CoderRig rig;
    Checkerboard(*rig.cur);
    RateControl rc(rig.tests, rig.coder);
    const RateResult r = rc.CodeFrame(*rig.cur, c.frameSize, c.mode, rig.payload.data());
    EXPECT_LE(r.length, PayloadCap(c.mode)) << "mode " << c.mode;
    EXPECT_EQ(r.fallback, c.fallback) << "mode " << c.mode;
    EXPECT_EQ(r.attempts, attempts[i++]) << "mode " << c.mode;
    DecodedPicture ref{}, out;
    EXPECT_EQ(DecodePayload(rig.payload.data(), size_t(r.length), ref, out), DecodeStatus::kOk);
  }
}

// 492 flat macroblocks and 108 skipped ones make exactly 1200 bytes.
TEST(FrameEncoder, A1200BytePayloadIsStoredAs1201) {
  FrameEncoder enc;
  enc.Start(MovieSettings{});
  WorkingFrame& w = enc.working();
  for (int m = 0; m < 492; ++m)
    for (int y = 0; y < 8; ++y)
      std::fill_n(w.data() + MacroblockOffset(m) + kRowBytes24 * y, 24, uint8_t(200));
  std::vector<uint8_t> chunk(kMaxChunkBytes);
  const size_t n = enc.EncodeChunk(chunk.data());
  EXPECT_EQ(enc.lastResult().length, 1200);
  ASSERT_EQ(n, 1203u);
  EXPECT_EQ(LoadLE16(chunk.data()), 1201u);
  enc.ChunkWritten(chunk.data(), nullptr);
  EXPECT_EQ(enc.bytesWritten(), 512u + 1203u);
  // Read as block-coded, not as a low-resolution frame.
  EXPECT_EQ(enc.decoded()[0], PackColour(200, 200, 200));
  EXPECT_EQ(enc.decoded()[kPixels - 1], 0);
}

TEST(Reconstruction, FlatColoursComeBackTruncatedToFiveBits) {
  FrameEncoder enc;
  enc.Start(MovieSettings{});
  WorkingFrame& w = enc.working();
  for (size_t i = 0; i < w.size(); i += 3) {
    w[i] = 255;
    w[i + 1] = 7;
    w[i + 2] = 130;
  }
  std::vector<uint8_t> chunk(kMaxChunkBytes), output(kFrameBytes24, 0xAB);
  enc.EncodeChunk(chunk.data());
  enc.ChunkWritten(chunk.data(), output.data());
  for (size_t i = 0; i < kFrameBytes24; i += 3) {
    ASSERT_EQ(enc.reference()[i], 248);
    ASSERT_EQ(enc.reference()[i + 1], 0);
    ASSERT_EQ(enc.reference()[i + 2], 128);
    ASSERT_EQ(output[i], 248);
  }
}

TEST(Reconstruction, UnchangedFrameGivesSkipAndKeepsTheReference) {
  FrameEncoder enc;
  enc.Start(MovieSettings{});
  Bands(enc.working(), 0);
  std::vector<uint8_t> chunk(kMaxChunkBytes), bottomUp(kFrameBytes24);
  enc.EncodeChunk(chunk.data());
  enc.ChunkWritten(chunk.data(), bottomUp.data());
  const ReferenceFrame first = enc.reference();
  // The output is the same picture, last row first.
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + kRowBytes24, bottomUp.end() - kRowBytes24));
  std::copy(first.begin(), first.end(), enc.working().begin());
  EXPECT_EQ(enc.EncodeChunk(chunk.data()), 158u);
  enc.ChunkWritten(chunk.data(), nullptr);
  EXPECT_EQ(enc.reference(), first);
}

TEST(Reconstruction, ReferenceFollowsThePlayerWhenOnlyPartsChange) {
  // A still background with a moving noisy patch, in a motion mode and a
  // still one: skipped macroblocks keep their expansion, the rest are redone.
  for (int mode : {0, 3}) {
    FrameEncoder enc;
    MovieSettings s;
    s.mode = mode;
    enc.Start(s);
    ChunkDecoder player;
    std::vector<uint8_t> chunk(kMaxChunkBytes), output(kFrameBytes24);
    auto want = std::make_unique<ReferenceFrame>();
    std::mt19937 rng(5);
    for (int n = 0; n < 8; ++n) {
      Bands(enc.working(), 0);
      for (int y = 40; y < 90; ++y)
        for (int x = 20 + 9 * n; x < 70 + 9 * n; ++x) std::fill_n(enc.working().data() + 3 * x + kRowBytes24 * y, 3, uint8_t(rng()));
      enc.EncodeChunk(chunk.data());
      enc.ChunkWritten(chunk.data(), n % 2 ? output.data() : nullptr);
      ASSERT_EQ(player.Decode(chunk.data() + 2, LoadLE16(chunk.data())), DecodeStatus::kOk);
      ASSERT_EQ(player.picture(), enc.decoded()) << "mode " << mode << " chunk " << n;
      ExpandToReferencePortable(enc.decoded(), *want);
      ASSERT_EQ(enc.reference(), *want) << "mode " << mode << " chunk " << n;
    }
  }
}

TEST(Reconstruction, PicturesRebuiltFromTheCodedBlocksMatchThePlayer) {
  // Without motion the picture is rebuilt from the blocks the coder chose:
  // raw 2-pixel blocks, the over-cap attempt and the all-flat fallback
  // included, over chunks that build on each other.
  struct Case {
    int mode, frameSize;
    bool fallback;  // on some chunk
  };
  const Case cases[] = {{0, 32768, false}, {1, 32768, true}, {1, 8192, true}, {2, 20000, false}, {0, 2000, false}};
  for (const Case& c : cases) {
    FrameEncoder enc;
    MovieSettings s;
    s.mode = c.mode;
    s.frameSize = c.frameSize;
    enc.Start(s);
    ChunkDecoder player;
    std::vector<uint8_t> chunk(kMaxChunkBytes), output(kFrameBytes24), expanded(kFrameBytes24);
    bool fallback = false;
    for (int n = 0; n < 5; ++n) {
      switch (n) {
        case 0: Ramp(enc.working()); break;
        case 1: Checkerboard(enc.working()); break;
        case 2: Noise(enc.working(), 9); break;
        default: Bands(enc.working(), 5 * n); break;
      }
      enc.EncodeChunk(chunk.data());
      fallback |= enc.lastResult().fallback;
      enc.ChunkWritten(chunk.data(), output.data());
      ASSERT_EQ(player.Decode(chunk.data() + 2, LoadLE16(chunk.data())), DecodeStatus::kOk);
      ASSERT_EQ(player.picture(), enc.decoded()) << "mode " << c.mode << " chunk " << n;
      ExpandToBottomUp(player.picture(), expanded.data());
      ASSERT_EQ(output, expanded) << "mode " << c.mode << " chunk " << n;
      auto want = std::make_unique<ReferenceFrame>();
      ExpandToReferencePortable(enc.decoded(), *want);
      ASSERT_EQ(enc.reference(), *want) << "mode " << c.mode << " chunk " << n;
    }
    EXPECT_EQ(fallback, c.fallback) << "mode " << c.mode << " budget " << c.frameSize;
  }
}

TEST(Reconstruction, EverySixHundredthChunkBlackensBothReferences) {
  FrameEncoder enc;
  enc.Start(MovieSettings{});
  std::vector<uint8_t> chunk(kMaxChunkBytes), output(kFrameBytes24);
  for (uint32_t n = 1; n <= 601; ++n) {
    enc.working().fill(uint8_t(8 * (n % 32)));
    std::fill(output.begin(), output.end(), 0x5A);
    enc.EncodeChunk(chunk.data());
    enc.ChunkWritten(chunk.data(), output.data());
    if (n == 600) {
      EXPECT_TRUE(std::all_of(enc.reference().begin(), enc.reference().end(), [](uint8_t b) { return b == 0; }));
      EXPECT_TRUE(std::all_of(enc.decoded().begin(), enc.decoded().end(), [](uint16_t v) { return v == 0; }));
      EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0x5A; }));
    }
  }
  EXPECT_EQ(enc.chunks(), 601u);
  // Chunk 601 was coded against black, so a player starting there agrees.
  ChunkDecoder fresh;
  ASSERT_EQ(fresh.Decode(chunk.data() + 2, LoadLE16(chunk.data())), DecodeStatus::kOk);
  EXPECT_EQ(fresh.picture(), enc.decoded());
}

}  // namespace
}  // namespace qvf
