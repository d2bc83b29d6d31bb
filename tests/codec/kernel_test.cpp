// Every vector level of every kernel against the portable reference, on
// random and edge inputs. A level this processor (or PLUMTREE_CPU) does not
// run is reported as skipped by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/block_test_kernels.h"
#include "codec/block_tests.h"
#include "codec/block_tree.h"
#include "codec/decoder_kernels.h"
#include "codec/motion_search.h"
#include "codec/motion_search_order.h"
#include "codec/picture_kernels.h"
#include "codec/picture_tables.h"
#include "codec/rate_control.h"
#include "codec/reconstruction_kernels.h"

namespace qvf {
namespace {

using Bytes = std::vector<uint8_t>;

// Inputs by trial: a quarter each of random bytes, bytes near both ends (so
// every clamp is reached), all 255 and all 0.
void FillBytes(std::mt19937& rng, int trial, uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    switch (trial % 4) {
      case 0: p[i] = uint8_t(rng()); break;
      case 1: p[i] = uint8_t(rng() % 2 ? 255 - rng() % 4 : rng() % 4); break;
      case 2: p[i] = 255; break;
      default: p[i] = 0; break;
    }
  }
}

template <class T>
void Append(Bytes& out, const T* p, size_t n) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n * sizeof(T));
}

// Tone tables of multiples of 8: those the settings make, the identity,
// a step, a falling one and random ones.
std::vector<uint8_t> Tone(std::mt19937& rng, int which) {
  static const int kSettings[][2] = {{75, 75}, {50, 50}, {3, 2}, {100, 100}, {0, 0}, {100, 0}};
  if (which < 6) {
    const PictureTables t = BuildPictureTables(kSettings[which][1], kSettings[which][0], 10);
    return {t.tone.begin(), t.tone.end()};
  }
  std::vector<uint8_t> tone(256);
  for (int i = 0; i < 256; ++i)
    tone[size_t(i)] = uint8_t(which == 6   ? i & 0xF8
                              : which == 7 ? (i < 128 ? 0 : 248)
                              : which == 8 ? (255 - i) & 0xF8
                                           : (rng() % 32) * 8);
  return tone;
}

constexpr int kShifts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 31};

// Random leaves of every shape, raw two-pixel ones too.
struct LeafSet {
  std::vector<uint16_t> slots, colours;
  std::vector<int> end;
};
LeafSet RandomLeaves(std::mt19937& rng, int perMacroblock) {
  LeafSet s;
  for (int m = 0; m < kMacroblocks; ++m) {
    for (int k = int(rng() % (perMacroblock + 1)); k > 0; --k) {
      const int slot = int(rng() % kBlocksPerMacroblock);
      const bool raw = kTree.node[slot].twoPixel && rng() % 2;
      s.slots.push_back(uint16_t(slot | (raw ? BlockCoder::kRawLeaf : 0)));
      s.colours.push_back(uint16_t(rng() & 0x7FFF));
      if (raw) s.colours.push_back(uint16_t(rng() & 0x7FFF));
    }
    s.end.push_back(int(s.slots.size()));
  }
  return s;
}

// A payload of random codes: every bit pattern is a tree, so it decodes
// until a section runs out or a motion leaves the picture. Some trials move
// nothing (all motion bytes 0x88), so they decode to the end.
Bytes RandomPayload(std::mt19937& rng, int trial) {
  const int codeBytes = 4 * int(200 + rng() % 800), colourBytes = 2 * int(rng() % 12000),
            motionBytes = int(rng() % 6000);
  Bytes p(static_cast<size_t>(4 + codeBytes + colourBytes + motionBytes));
  p[0] = uint8_t(codeBytes), p[1] = uint8_t(codeBytes >> 8);
  p[2] = uint8_t(colourBytes), p[3] = uint8_t(colourBytes >> 8);
  for (size_t i = 4; i < p.size(); ++i) p[i] = uint8_t(rng());
  if (trial % 3 == 0) std::fill(p.end() - motionBytes, p.end(), uint8_t(0x88));
  // Mostly skips and splits, so the codes last for many macroblocks.
  if (trial % 2 == 0)
    for (int i = 4; i < 4 + codeBytes; ++i) p[size_t(i)] &= uint8_t(rng());
  return p;
}

// Sizes of every macroblock's walk without motion at pass 0, over a
// schedule's levels, by the level's counter (the reference where it has
// none). Blocks of every kind: unchanged, slightly and strongly changed,
// flat patches.
Bytes StillCounts(CpuLevel level, int trial) {
  std::mt19937 rng{uint32_t(trial)};
  auto cur = std::make_unique<WorkingFrame>(), ref = std::make_unique<ReferenceFrame>();
  for (size_t i = 0; i < ref->size(); ++i) (*ref)[i] = uint8_t(((i / 3 % kFrameWidth + i / kRowBytes24) * 3 + rng() % 16) & 0xF8);
  static const int kNoise[] = {0, 6, 20, 70, 255};
  for (int m = 0; m < kMacroblocks; ++m) {
    const int noise = kNoise[rng() % 5];
    const bool patch = rng() % 4 == 0;
    const uint8_t colour = uint8_t(rng());
    const int at = 24 * (m % kMacroblockColumns) + kRowBytes24 * 8 * (m / kMacroblockColumns);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 24; ++x) {
        const size_t i = size_t(at + y * kRowBytes24 + x);
        (*cur)[i] = patch && (x < 12 || y < 4) ? colour : uint8_t(std::clamp(int((*ref)[i]) + int(rng() % (noise + 1)) - noise / 2, 0, 255));
      }
  }
  BlockTests tests(level);
  tests.SetFrames(cur.get(), ref.get());
  tests.ClearCaches();
  Bytes out;
  for (const ScheduleStep& step : AttemptSchedule(trial % 3)) {
    AttemptParams params;
    std::copy_n(step.tolerance, 5, params.tolerance.begin());
    params.pass = 0;
    params.budget = 4096;
    params.mode = trial % 3;
    tests.SetParams(params);
    for (int m = 0; m < kMacroblocks; ++m) {
      tests.SetMacroblock(m);
      const BlockTests::StillAnswers still = tests.Still();
      if (!still.Countable()) continue;
      int counts[2] = {0, 0};
      const auto count = BlockTestKernelsAt(level).countStill;
      (count ? count : CountStillPortable)(still.Inputs(), &counts[0], &counts[1]);
      Append(out, counts, 2);
    }
  }
  return out;
}

// Search results of every block of the corner, edge and some inner
// macroblocks. Frames by trial: the reference moved with a little noise (a
// clear best); moved with noise whose size changes every 4x4 pixels and
// reaches the bin edges and 63/64 exactly (so blocks of several quadrants
// differ in their largest bin); flat (every candidate ties, the order
// decides); extremes of 0 and 255 (most candidates die).
Bytes MotionSearches(CpuLevel level, int trial) {
  std::mt19937 rng{uint32_t(trial)};
  auto cur = std::make_unique<WorkingFrame>(), ref = std::make_unique<ReferenceFrame>();
  const int kind = trial % 4;
  const int dx = int(rng() % 16) - 8, dy = int(rng() % 16) - 8;
  for (int y = 0; y < kFrameHeight; ++y)
    for (int x = 0; x < kRowBytes24; ++x) {
      const size_t i = size_t(y * kRowBytes24 + x);
      (*ref)[i] = kind == 2   ? 128
                  : kind == 3 ? uint8_t(rng() % 3 == 0 ? 255 : 0)
                              : uint8_t((3 * x + 5 * y + rng() % 24) & 0xF8);
    }
  static const int kAmplitudes[] = {0, 7, 8, 20, 47, 48, 62, 63, 64, 80};
  std::vector<int> amplitude(size_t(kPixels / 16));
  for (int& a : amplitude) a = kAmplitudes[rng() % 10];
  for (int y = 0; y < kFrameHeight; ++y)
    for (int x = 0; x < kRowBytes24; ++x) {
      const size_t i = size_t(y * kRowBytes24 + x);
      const int sy = std::clamp(y + dy, 0, kFrameHeight - 1), sx = std::clamp(x + 3 * dx, 0, kRowBytes24 - 1);
      const int moved = (*ref)[size_t(sy * kRowBytes24 + sx)];
      const int a = amplitude[size_t(y / 4 * (kFrameWidth / 4) + x / 12)];
      const int noise = kind == 0   ? int(rng() % 7) - 3
                        : rng() % 2 ? (rng() % 2 ? a : -a)
                                    : int(rng() % (2 * a + 1)) - a;
      (*cur)[i] = kind <= 1   ? uint8_t(std::clamp(moved + noise, 0, 255))
                  : kind == 2 ? 128
                              : (rng() % 8 == 0 ? uint8_t(255 - (*ref)[i]) : (*ref)[i]);
    }
  std::vector<int> macroblocks = {0, 1, 15, 29, 30, 300, 329, 331, 570, 585, 599};
  for (int k = 0; k < 4; ++k) macroblocks.push_back(int(rng() % kMacroblocks));
  MotionSearch search(level);
  search.ClearCaches();
  Bytes out;
  for (const int m : macroblocks)
    for (int shape = 0; shape < kShapeCount; ++shape)
      for (int index = 0; index < kShapes[shape].count; ++index) {
        const MotionEntry e = search.Find(cur->data(), ref->data(), m, shape, index);
        out.push_back(e.state);
        out.push_back(e.code);
      }
  return out;
}

struct Kernel {
  const char* name;
  int trials;
  // The kernel of `level` on the inputs of `trial`, as the bytes it wrote;
  // the inputs come from the trial's seed, so every level gets the same.
  std::function<Bytes(CpuLevel level, int trial)> run;
};

const std::vector<Kernel>& Kernels() {
  static const std::vector<Kernel> kernels = {
      {"SaturateRow", 4 * 14,
       [](CpuLevel level, int trial) {
         std::mt19937 rng{uint32_t(trial)};
         Bytes row(kRowBytes24);
         FillBytes(rng, trial, row.data(), row.size());
         PictureKernelsAt(level).saturateRow(row.data(), kShifts[trial / 4]);
         return row;
       }},
      {"ToneSaturateRow", 4 * 14 * 12,
       [](CpuLevel level, int trial) {
         std::mt19937 rng{uint32_t(trial)};
         const std::vector<uint8_t> tone = Tone(rng, trial / (4 * 14));
         const int shift = kShifts[trial / 4 % 14];
         uint8_t in[kRowBytes24];
         FillBytes(rng, trial, in, kRowBytes24);
         // With the tone's steps when it has them, and looked up whole.
         Bytes out(2 * kRowBytes24);
         const PictureKernels& k = PictureKernelsAt(level);
         k.toneSaturateRow(in, tone.data(), BuildToneSteps(tone.data()), shift, out.data());
         std::copy_n(in, kRowBytes24, out.data() + kRowBytes24);  // in place
         k.toneSaturateRow(out.data() + kRowBytes24, tone.data(), ToneSteps{}, shift, out.data() + kRowBytes24);
         return out;
       }},
      {"BlendRows", 4 * 8,
       [](CpuLevel level, int trial) {
         static const int kLengths[] = {1, 15, 16, 17, 33, 100, 719, 720};
         static const double kWeights[] = {0, 0.25, 1.0 / 3, 0.5, 0.999};
         std::mt19937 rng{uint32_t(trial)};
         const int n = kLengths[trial / 4];
         Bytes a(static_cast<size_t>(n)), c(static_cast<size_t>(n)), out(static_cast<size_t>(n) + 16, 0xAA);
         FillBytes(rng, trial, a.data(), a.size());
         FillBytes(rng, trial + 1, c.data(), c.size());
         PictureKernelsAt(level).blendRows(a.data(), c.data(), kWeights[trial % 5], n, out.data());
         return out;
       }},
      {"BlendPixels", 64,
       [](CpuLevel level, int trial) {
         std::mt19937 rng{uint32_t(trial)};
         const int srcWidth = 1 + int(rng() % 400), n = 1 + int(rng() % kFrameWidth);
         Bytes r1(static_cast<size_t>(3 * srcWidth)), r2(static_cast<size_t>(3 * srcWidth));
         FillBytes(rng, trial, r1.data(), r1.size());
         FillBytes(rng, trial + 1, r2.data(), r2.size());
         std::vector<int> colA(static_cast<size_t>(n)), colB(static_cast<size_t>(n));
         std::vector<double> frac(static_cast<size_t>(n));
         int wide = 0;
         for (int i = 0; i < n; ++i) {
           const int x = int(rng() % uint32_t(srcWidth));
           colA[size_t(i)] = 3 * x;
           colB[size_t(i)] = 3 * std::min(x + 1, srcWidth - 1);
           frac[size_t(i)] = rng() % 3 == 0 ? 0.0 : double(rng() % 1000) / 1000;
           // The four-byte reads stay in the row only this far.
           if (wide == i && colB[size_t(i)] + 4 <= 3 * srcWidth && colA[size_t(i)] + 4 <= 3 * srcWidth) ++wide;
         }
         const double fy = trial % 3 == 0 ? 0.0 : double(rng() % 1000) / 1000;
         Bytes out(static_cast<size_t>(3 * n) + 16, 0xAA);
         PictureKernelsAt(level).blendPixels(r1.data(), r2.data(), fy, colA.data(), colB.data(), frac.data(), n, wide,
                                             out.data());
         return out;
       }},
      {"SharpenRow", 4 * 6,
       [](CpuLevel level, int trial) {
         std::mt19937 rng{uint32_t(trial)};
         uint8_t rows[3][kRowBytes24];
         for (auto& r : rows) FillBytes(rng, trial / 4 == 5 ? 0 : trial, r, kRowBytes24);
         // Detail tables the settings make, and the largest steps.
         uint8_t detail[256];
         if (trial / 4 < 4) {
           const PictureTables t = BuildPictureTables(50, 50, trial / 4 * 30);
           std::copy(t.detail.begin(), t.detail.end(), detail);
         } else {
           for (uint8_t& d : detail) d = uint8_t(trial / 4 == 4 ? 248 : (rng() % 32) * 8);
         }
         Bytes out(kRowBytes24);
         PictureKernelsAt(level).sharpenRow(rows[0], rows[1], rows[2], detail, out.data());
         return out;
       }},
      {"ExpandRows", 12,
       [](CpuLevel level, int trial) {
         std::mt19937 rng{uint32_t(trial)};
         // Whole frames top-down and bottom-up, and narrow strips.
         const int rows = trial % 3 == 2 ? 3 : kFrameHeight, pixels = trial % 3 == 2 ? 16 : kFrameWidth;
         std::vector<uint16_t> in(static_cast<size_t>(rows * kFrameWidth));
         for (uint16_t& v : in) v = uint16_t(trial % 4 == 3 ? 0xFFFF : rng());
         Bytes out(static_cast<size_t>(rows * kRowBytes24), 0xAA);
         const bool up = trial % 3 == 1;
         ReconstructionKernelsAt(level).expandRows(in.data(), kFrameWidth,
                                                   out.data() + (up ? (rows - 1) * kRowBytes24 : 0),
                                                   up ? -kRowBytes24 : kRowBytes24, rows, pixels);
         return out;
       }},
      {"ExpandChanged", 8,
       [](CpuLevel level, int trial) {
         std::mt19937 rng{uint32_t(trial)};
         std::vector<uint16_t> picture(kPixels);
         for (uint16_t& v : picture) v = uint16_t(rng());
         uint8_t changed[kMacroblocks];
         for (uint8_t& c : changed) c = uint8_t(trial == 0 ? 0 : trial == 1 ? 1 : rng() % 3 == 0 ? 0 : rng());
         Bytes out(kFrameBytes24, 0xAA);
         ReconstructionKernelsAt(level).expandChanged(picture.data(), changed, out.data());
         return out;
       }},
      {"FillLeaves", 12,
       [](CpuLevel level, int trial) {
         std::mt19937 rng{uint32_t(trial)};
         const LeafSet leaves = RandomLeaves(rng, trial % 3 == 0 ? 1 : 8);
         std::vector<uint16_t> picture(kPixels);
         for (uint16_t& v : picture) v = uint16_t(rng() & 0x7FFF);
         Bytes expanded(kFrameBytes24, 0xAA);
         ReconstructionKernelsAt(level).fillLeaves(
             BlockCoder::Leaves{leaves.slots.data(), leaves.end.data(), leaves.colours.data()}, picture.data(),
             expanded.data());
         Append(expanded, picture.data(), picture.size());
         return expanded;
       }},
      {"BlockStats", 4 * 3 * 2,
       [](CpuLevel level, int trial) {
         std::mt19937 rng{uint32_t(trial)};
         // A macroblock at the start and at the end of its rows; the
         // reference the same, slightly off or unrelated.
         std::vector<uint8_t> cur(8 * kRowBytes24), ref(8 * kRowBytes24);
         FillBytes(rng, trial, cur.data(), cur.size());
         const int kind = trial / 4 % 3;
         for (size_t i = 0; i < ref.size(); ++i)
           ref[i] = kind == 0   ? cur[i]
                    : kind == 1 ? uint8_t(std::clamp(int(cur[i]) + int(rng() % 9) - 4, 0, 255))
                                : uint8_t(rng());
         const int at = trial / 12 == 0 ? 0 : kRowBytes24 - 24;
         auto stats = std::make_unique<BlockStats>();
         std::memset(stats.get(), 0xAA, sizeof(BlockStats));
         BlockTestKernelsAt(level).blockStats(cur.data() + at, ref.data() + at, *stats);
         Bytes out;
         Append(out, stats->skip + BlockStats::kSlotBase, kBlocksPerMacroblock);
         Append(out, stats->flat + BlockStats::kSlotBase, kBlocksPerMacroblock);
         Append(out, stats->colour + BlockStats::kSlotBase, kBlocksPerMacroblock);
         return out;
       }},
      {"CountOutside", 4 * 4 * 4,
       [](CpuLevel level, int trial) {
         static const int kWidths[] = {3, 6, 12, 24};
         std::mt19937 rng{uint32_t(trial)};
         const int w3 = kWidths[trial / 16];
         // The bytes end where the buffer ends, as a row may end the frame.
         Bytes row(static_cast<size_t>(w3));
         FillBytes(rng, trial, row.data(), row.size());
         // Bounds as the flat test makes them (a mean +-48 per channel),
         // everything inside, nothing inside, and random ones.
         alignas(16) uint8_t lo[32], hi[32];
         for (int i = 0; i < 32; ++i) {
           switch (trial / 4 % 4) {
             case 0: {
               const int mean = int(rng() % 256);
               lo[i] = uint8_t(std::max(mean - 48, -1) + 1), hi[i] = uint8_t(std::min(mean + 48, 256) - 1);
               break;
             }
             case 1: lo[i] = 0, hi[i] = 255; break;
             case 2: lo[i] = 255, hi[i] = 0; break;
             default: lo[i] = uint8_t(rng()), hi[i] = uint8_t(rng()); break;
           }
         }
         const int n = BlockTestKernelsAt(level).countOutside(row.data(), w3, lo, hi);
         return Bytes{uint8_t(n)};
       }},
      {"StillCount", 12, StillCounts},
      {"MotionSearch", 8, MotionSearches},
      {"DecodeBlocks", 60,
       [](CpuLevel level, int trial) {
         std::mt19937 rng{uint32_t(trial)};
         const Bytes payload = RandomPayload(rng, trial);
         auto reference = std::make_unique<DecodedPicture>(), out = std::make_unique<DecodedPicture>();
         for (uint16_t& v : *reference) v = uint16_t(rng());
         out->fill(0x1234);
         uint8_t changed[kMacroblocks] = {};
         const DecodeStatus status =
             DecoderKernelsAt(level).decodeBlocks(payload.data(), payload.size(), *reference, *out, changed);
         Bytes result{uint8_t(status)};
         Append(result, out->data(), out->size());
         if (status == DecodeStatus::kOk) Append(result, changed, kMacroblocks);
         return result;
       }},
  };
  return kernels;
}

struct KernelAtLevel {
  const Kernel* kernel;
  CpuLevel level;
};

class KernelTest : public testing::TestWithParam<KernelAtLevel> {};

TEST_P(KernelTest, GivesTheBytesOfThePortableReference) {
  const Kernel& k = *GetParam().kernel;
  const CpuLevel level = GetParam().level;
  if (!CpuRuns(level))
    GTEST_SKIP() << CpuLevelName(level) << " not run: "
                 << ((DetectedCpuLevelMask() >> int(level)) & 1 ? "capped by PLUMTREE_CPU" : "the processor lacks it");
  for (int trial = 0; trial < k.trials; ++trial) {
    const Bytes want = k.run(CpuLevel::kPortable, trial);
    const Bytes got = k.run(level, trial);
    ASSERT_EQ(got.size(), want.size());
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
    ASSERT_TRUE(diff.first == got.end()) << k.name << " at " << CpuLevelName(level) << ", trial " << trial
                                         << ": byte " << (diff.first - got.begin()) << " is " << int(*diff.first)
                                         << ", the reference gives " << int(*diff.second);
  }
}

std::vector<KernelAtLevel> AllKernelsAtEveryLevel() {
  std::vector<KernelAtLevel> all;
  for (const Kernel& k : Kernels())
    for (const CpuLevel level : kAllCpuLevels)
      if (level != CpuLevel::kPortable) all.push_back({&k, level});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Levels, KernelTest, testing::ValuesIn(AllKernelsAtEveryLevel()),
                         [](const testing::TestParamInfo<KernelAtLevel>& info) {
                           return std::string(info.param.kernel->name) + "_" + CpuLevelName(info.param.level);
                         });

// The decoder's random payloads must reach the end often enough to compare
// whole pictures and changed maps, not only the errors part way.
TEST(KernelInputs, RandomPayloadsOftenDecodeToTheEnd) {
  int ok = 0;
  for (int trial = 0; trial < 60; ++trial) {
    std::mt19937 rng{uint32_t(trial)};
    const Bytes payload = RandomPayload(rng, trial);
    auto reference = std::make_unique<DecodedPicture>(), out = std::make_unique<DecodedPicture>();
    reference->fill(0);
    if (DecodeBlocksPortable(payload.data(), payload.size(), *reference, *out, nullptr) == DecodeStatus::kOk) ++ok;
  }
  EXPECT_GE(ok, 10);
}

// The motion searches' frames give winners, ties and blocks where no
// candidate survives, not one kind only.
TEST(KernelInputs, MotionSearchesFindEveryKindOfResult) {
  int moved = 0, none = 0;
  for (int trial = 0; trial < 8; ++trial) {
    const Bytes found = MotionSearches(CpuLevel::kPortable, trial);
    for (size_t i = 0; i < found.size(); i += 2) {
      none += found[i] == 8;
      moved += found[i] < 8 && found[i + 1] != MotionCode(0, 0);
    }
  }
  EXPECT_GT(moved, 1000);
  EXPECT_GT(none, 1000);
}

// The still counts compare many macroblocks, not none.
TEST(KernelInputs, StillCountsCoverMostMacroblocks) {
  for (int trial = 0; trial < 3; ++trial) EXPECT_GT(StillCounts(CpuLevel::kPortable, trial).size(), 8u * kMacroblocks);
}

TEST(CpuLevels, NamesReadBackAndTheMaskHoldsEveryLevelUpToTheBest) {
  for (const CpuLevel level : kAllCpuLevels) {
    CpuLevel parsed;
    ASSERT_TRUE(ParseCpuLevel(CpuLevelName(level), &parsed));
    EXPECT_EQ(parsed, level);
  }
  CpuLevel parsed;
  EXPECT_FALSE(ParseCpuLevel("avx3", &parsed));
  EXPECT_FALSE(ParseCpuLevel("", &parsed));
  // Levels are cumulative, the cap only removes, and portable always runs.
  const uint32_t mask = CpuLevelMask();
  EXPECT_EQ(mask, (2u << int(BestCpuLevel())) - 1);
  EXPECT_EQ(mask & ~DetectedCpuLevelMask(), 0u);
  EXPECT_TRUE(CpuRuns(CpuLevel::kPortable));
  std::string ran;
  for (const CpuLevel level : kAllCpuLevels) ran += std::string(" ") + (CpuRuns(level) ? "" : "-") + CpuLevelName(level);
  RecordProperty("levels", ran);
  std::printf("levels run here (- not run):%s\n", ran.c_str());
}

}  // namespace
}  // namespace qvf
