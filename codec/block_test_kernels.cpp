#include "codec/block_test_kernels.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "codec/block_halves.h"
#include "codec/block_tree.h"
#include "codec/still_cost.h"

namespace qvf {
namespace {

// Per shape, log2 of its pixel count (sizes are powers of two): the mean's
// shift.
struct ShiftTable {
  uint8_t shift[kShapeCount];
  constexpr ShiftTable() : shift{} {
    for (int s = 0; s < kShapeCount; ++s) shift[s] = uint8_t(std::countr_zero(unsigned(kShapes[s].w * kShapes[s].h)));
  }
};
constexpr ShiftTable kMeanShift;

struct BlockTestTables {
  BlockTestKernels at[kCpuLevelCount];
  BlockTestTables() {
    const BlockTestKernels k{BlockStatsPortable, CountOutsidePortable, nullptr};
    void (*const add[kCpuLevelCount])(BlockTestKernels&) = {nullptr, AddBlockTestKernelsSse2, nullptr,
                                                            AddBlockTestKernelsAvx2, AddBlockTestKernelsAvx512};
    FillKernelLevels(at, k, add);
  }
};

const BlockTestTables& Tables() {
  static const BlockTestTables tables;
  return tables;
}

}  // namespace

const BlockTestKernels& BlockTestKernelsAt(CpuLevel level) { return Tables().at[int(UsableCpuLevel(level))]; }

// Per block from its halves: channel sums, maxima and minima, and the
// largest channel difference from the reference; then the flat entry
// (largest deviation from the channel means / 8 + 1, at most 8) and the
// colour of the means.
void BlockStatsPortable(const uint8_t* cur, const uint8_t* ref, BlockStats& out) {
  struct Stat {
    int sum[3];
    uint8_t hi[3], lo[3], diff;
  };
  Stat pixels[64], st[kBlocksPerMacroblock];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t* c = cur + kRowBytes24 * y + 3 * x;
      const uint8_t* f = ref + kRowBytes24 * y + 3 * x;
      Stat& p = pixels[8 * y + x];
      p.diff = 0;
      for (int k = 0; k < 3; ++k) {
        p.sum[k] = p.hi[k] = p.lo[k] = c[k];
        p.diff = uint8_t(std::max(int(p.diff), std::abs(c[k] - f[k])));
      }
    }
  const HalfTable& halves = Halves();
  for (int slot = kBlocksPerMacroblock - 1; slot >= 0; --slot) {
    const bool fromPixels = slot >= kShapes[kShape1x2].firstSlot;
    const Stat& a = fromPixels ? pixels[halves.first[slot]] : st[halves.first[slot]];
    const Stat& b = fromPixels ? pixels[halves.second[slot]] : st[halves.second[slot]];
    Stat& s = st[slot];
    for (int k = 0; k < 3; ++k) {
      s.sum[k] = a.sum[k] + b.sum[k];
      s.hi[k] = std::max(a.hi[k], b.hi[k]);
      s.lo[k] = std::min(a.lo[k], b.lo[k]);
    }
    s.diff = std::max(a.diff, b.diff);
  }
  for (int slot = 0; slot < kBlocksPerMacroblock; ++slot) {
    const Stat& s = st[slot];
    const int shift = kMeanShift.shift[kTree.node[slot].shape];
    int mean[3], maxDev = 0;
    for (int k = 0; k < 3; ++k) {
      mean[k] = s.sum[k] >> shift;
      maxDev = std::max({maxDev, s.hi[k] - mean[k], mean[k] - s.lo[k]});
    }
    out.skip[BlockStats::kSlotBase + slot] = s.diff;
    out.flat[BlockStats::kSlotBase + slot] = FlatEntry{uint8_t(std::min(maxDev >> 3, 7) + 1), 0};
    out.colour[BlockStats::kSlotBase + slot] = PackColour(uint8_t(mean[0]), uint8_t(mean[1]), uint8_t(mean[2]));
  }
}

int CountOutsidePortable(const uint8_t* p, int w3, const uint8_t* lo, const uint8_t* hi) {
  int n = 0;
  for (int i = 0; i < w3; ++i) n += (p[i] < lo[i]) | (p[i] > hi[i]);
  return n;
}

void CountStillPortable(const StillInputs& in, int* bits, int* colours) {
  uint16_t cost[kBlocksPerMacroblock];
  for (int slot = 0; slot < kBlocksPerMacroblock; ++slot) {
    if (in.skip[slot] < in.skipBelow[slot])
      cost[slot] = kStillSkipCost;
    else if (in.flat[slot].bin <= in.flatLimit[slot])
      cost[slot] = kStillFlatCost;
    else
      cost[slot] = kStillCount.neither[slot];
  }
  // Larger shapes after smaller: every shape's halves come after it. A
  // block answered skip or flat keeps its cost; the others get their
  // split's, which takes the other orientation when neither preferred half
  // is answered.
  if (!(cost[0] & kStillNeither)) {
    *bits += cost[0] & 0xFF;
    *colours += cost[0] >> 8;
    return;
  }
  for (int shape = kShape2x2; shape >= 0; --shape) {
    const ShapeInfo& info = kShapes[shape];
    for (int index = 0; index < info.count; ++index) {
      uint16_t& own = cost[info.firstSlot + index];
      if (!(own & kStillNeither)) continue;
      auto half = [&](int k, int j) {
        return cost[kStillCount.halfFirst[shape][k] + kStillCount.half[shape][k][j][index]];
      };
      int k = 0;
      if (HasTwoOrientations(shape) && (half(0, 0) & half(0, 1) & kStillNeither)) k = 1;
      const int split = (half(k, 0) & 0x7FFF) + (half(k, 1) & 0x7FFF) + (HasTwoOrientations(shape) ? 3 : 2);
      own = uint16_t(split | kStillNeither);
    }
  }
  *bits += cost[0] & 0xFF;
  *colours += (cost[0] >> 8) & 0x7F;
}

}  // namespace qvf
