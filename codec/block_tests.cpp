#include "codec/block_tests.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "codec/block_tree.h"
#include "codec/motion_search.h"

namespace qvf {
namespace {

int Limit(int t) { return t == 0 ? 1 : 2 * t; }

// Smallest shape number the flat test accepts outright at a pass (15: none).
int FirstOutrightShape(int pass) {
  switch (pass) {
    case 1: case 6: return kShape1x2;
    case 2: case 7: return kShape1x4;
    case 3: return kShape1x8;
    case 4: return kShape2x8;
    case 5: return kShape8x8;
    default: return kShapeCount;
  }
}

}  // namespace

BlockTests::BlockTests(CpuLevel level)
    : simd_(UsableCpuLevel(level)),
      kernels_(&BlockTestKernelsAt(simd_)),
      answers_(new Answers[kMacroblocks]),
      blockStatsReady_(new bool[kMacroblocks]),
      search_(new MotionSearch(simd_)) {
  ClearCaches();
}

BlockTests::~BlockTests() = default;

void BlockTests::SetFrames(const WorkingFrame* current, const ReferenceFrame* reference) {
  cur_ = current->data();
  ref_ = reference->data();
}

void BlockTests::ClearCaches() {
  // The answers are made macroblock by macroblock as they are selected
  // (PrepareBlockStats), while those lines are about to be used.
  std::fill_n(blockStatsReady_.get(), kMacroblocks, false);
  ++generation_;
  search_->ClearCaches();
}

void BlockTests::SetParams(const AttemptParams& params) {
  params_ = params;
  for (int c = 0; c < 5; ++c) {
    const int t = params.tolerance[c];
    const int limit = params.mode == 1 ? t : Limit(t);
    skipPass_[c] = uint8_t(limit + 1);
    // A difference of 64 or more rejects whatever the tolerance.
    skipBelow_[c] = uint8_t(std::min(8 * (limit + 1), 64));
    flatPass_[c] = uint8_t(limit + 1);
  }
  firstOutright_ = params.mode == 1 ? kShapeCount : FirstOutrightShape(params.pass);
  for (int shape = 0; shape < kShapeCount; ++shape) {
    const ShapeInfo& info = kShapes[shape];
    std::fill_n(flatLimit_ + info.firstSlot, info.count, shape >= firstOutright_ ? 255 : flatPass_[info.sizeClass]);
    std::fill_n(skipBelowBySlot_ + info.firstSlot, info.count, skipBelow_[info.sizeClass]);
  }
}

void BlockTests::SetMacroblock(int m) {
  macroblock_ = m;
  mbOffset_ = MacroblockOffset(m);
  Answers& a = answers_[m];
  mbSkip_ = a.skip + kSlotBase;
  mbFlat_ = a.flat + kSlotBase;
  mbColour_ = a.colour + kSlotBase;
  if (!blockStatsReady_[m]) PrepareBlockStats();
}

namespace {

// Block sizes are powers of two.
constexpr int Log2(int n) { return std::countr_zero(unsigned(n)); }


}  // namespace

void BlockTests::PrepareBlockStats() {
  blockStatsReady_[macroblock_] = true;
  kernels_->blockStats(cur_ + mbOffset_, ref_ + mbOffset_, answers_[macroblock_]);
}

int BlockTests::FlatSlow(int slot) {
  return FlatAnswer(kTree.node[slot].shape, slot) ? 1 : 2;
}

// Deviations of 48 or more (bins 6 and 7) in more than half the block make
// it hopeless for a flat fill while the pass allows giving up. Whether that
// rule holds depends on the pass of the computation in use: the first one
// of the frame, or the second one when a pass above 5 redoes it. Only the
// answer of the pixel count is kept, it does not depend on the pass.
bool BlockTests::FlatLargeDeviation(FlatEntry& e, int shape, int index) {
  const int p = params_.pass;
  const int count = e.state & kFlatCountMask;
  if (count == 0 || (p > 5 && count == 1))
    e.state = uint8_t((e.state & ~(kFlatCountMask | kFlatWithRule)) | (count + 1) | (p < 5 ? kFlatWithRule : 0));
  const bool accepted = shape >= firstOutright_ || e.bin <= flatPass_[kShapes[shape].sizeClass];
  if (!accepted || !(e.state & kFlatWithRule)) return accepted;
  if (!(e.state & kFlatAnswerKnown))
    e.state |= uint8_t(kFlatAnswerKnown | (Abandoned(shape, index) ? kFlatAbandoned : 0));
  return !(e.state & kFlatAbandoned);
}

// Rare (blocks of bins 6 and 7 that would pass): the means are recomputed
// from the pixels.
bool BlockTests::Abandoned(int shape, int index) const {
  const int w = kShapes[shape].w, h = kShapes[shape].h, n = w * h;
  const int offset = BlockOffset(shape, index);
  const int w3 = 3 * w, limit = n / 2 + 1;
  uint8_t means[3];
  MeanColour(shape, index, means);
  // A byte below lo or above hi deviates by 48 or more.
  alignas(16) uint8_t lo[24], hi[24];
  for (int c = 0; c < 3; ++c) {
    const int mean = means[c];
    lo[c] = uint8_t(std::max(mean - 48, -1) + 1);
    hi[c] = uint8_t(std::min(mean + 48, 256) - 1);
  }
  for (int i = 3; i < 24; i *= 2) {
    std::memcpy(lo + i, lo, size_t(std::min(i, 24 - i)));
    std::memcpy(hi + i, hi, size_t(std::min(i, 24 - i)));
  }
  int large = 0, left = 3 * n;
  for (int r = 0; r < h; ++r) {
    large += kernels_->countOutside(cur_ + offset + r * kRowBytes24, w3, lo, hi);
    left -= w3;
    // Decided either way once the rest of the block cannot change it.
    if (large > limit || large + left <= limit) break;
  }
  return large > limit;
}

bool BlockTests::StillAnswers::Countable() const {
  if (redo_) return false;
  for (int slot = 0; slot < kBlocksPerMacroblock; ++slot)
    if (flatLimit_[slot] > 6) return false;
  return true;
}

bool BlockTests::Motion(int shape, int index, uint8_t* code) {
  const int mode = params_.mode;
  if (mode == 0 || mode == 1 || (mode == 2 && params_.pass == 0)) return false;
  const MotionEntry e = search_->Find(cur_, ref_, macroblock_, shape, index);
  *code = e.code;
  const int t = params_.tolerance[kShapes[shape].sizeClass];
  const int u = std::min(2 * t, 3);
  const int limit = u == 0 ? 2 : 2 * u;
  return e.state - 1 <= limit;
}

void BlockTests::MeanColour(int shape, int index, uint8_t bgr[3]) const {
  const int w = kShapes[shape].w, h = kShapes[shape].h, n = w * h;
  const int offset = BlockOffset(shape, index);
  int sum[3] = {0, 0, 0};
  for (int r = 0; r < h; ++r) {
    const uint8_t* p = cur_ + offset + r * kRowBytes24;
    for (int x = 0; x < w; ++x, p += 3)
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
  }
  // n is a power of two.
  for (int c = 0; c < 3; ++c) bgr[c] = uint8_t(sum[c] >> Log2(n));
}

}  // namespace qvf
