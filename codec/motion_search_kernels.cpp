/*
 * Builds the tables the motion kernels share, plus the portable search. PriorityTable turns
 * MotionSearchOrder's 256 codes, read as high and low nibble of a 16x16 grid, into priorities,
 * ranks and regroupings of them. SlotTable gives every block slot its pixel offset, segment
 * indices and covered quadrants. MotionKernelsAt returns one kernel set per usable CPU level,
 * built once.
 */
#include "codec/motion_search_kernels.h"

#include <algorithm>
#include <cstdlib>

#include "codec/motion_search_order.h"

namespace qvf {

// A code's priority is 256 minus its rank, so the first searched gets 256 and the last gets 1.
// code[] is indexed by priority, and code[0] also holds the first candidate. The other arrays
// regroup these ranks or priorities by two or four grid rows and by halves of the columns.
PriorityTable::PriorityTable() {
  const auto& order = MotionSearchOrder();
  code[0] = order[0];
  for (int rank = 0; rank < 256; ++rank) code[256 - rank] = order[rank];
  for (int rank = 0; rank < 256; ++rank) p[order[rank] >> 4][order[rank] & 15] = int16_t(256 - rank);
  for (int rank = 0; rank < 256; ++rank) {
    const int r = order[rank] >> 4, k = order[rank] & 15;
    byRank[rank] = order[rank];
    rankBytes[r >> 2][16 * (r & 3) + k] = uint8_t(rank);
    rankWords[r >> 2][k >> 3][8 * (r & 3) + (k & 7)] = uint16_t(rank);
  }
  for (int r = 0; r < 16; ++r)
    for (int k = 0; k < 16; ++k) {
      paired[r >> 1][k >> 3][r & 1][k & 7] = p[r][k];
      quads[r >> 2][k >> 3][r & 3][k & 7] = p[r][k];
    }
}

const PriorityTable kMotionPriorities;

SlotTable::SlotTable() {
  for (int shape = 0; shape < kShapeCount; ++shape)
    for (int a = 0; a < kShapes[shape].count; ++a) {
      const BlockPos p = ShapePosition(shape, a);
      pixel[kShapes[shape].firstSlot + a] = uint16_t(p.x + kFrameWidth * p.y);
      segment[kShapes[shape].firstSlot + a] = uint16_t(SegmentIndex(0, p.y, SegmentOf(kShapes[shape].w, p.x), 0));
      wide[kShapes[shape].firstSlot + a] =
          kShapes[shape].w == 1 ? 0 : uint16_t(WideSegmentOffset(p.y, SegmentOf(kShapes[shape].w, p.x)));
      // Bit 2 * qy + qx marks each 4x4 quarter the block covers. A block under 4 on either side
      // gets 0, and an 8x8 block at 0,0 would get all four bits.
      uint8_t q = 0;
      if (kShapes[shape].w >= 4 && kShapes[shape].h >= 4)
        for (int qy = p.y / 4; qy < (p.y + kShapes[shape].h) / 4; ++qy)
          for (int qx = p.x / 4; qx < (p.x + kShapes[shape].w) / 4; ++qx) q = uint8_t(q | 1 << (2 * qy + qx));
      quadrants[kShapes[shape].firstSlot + a] = q;
    }
}

const SlotTable kMotionSlots;

namespace {

void NoPlanes(MotionWork&) {}
void NoStatistics(MotionWork&) {}

struct MotionTables {
  MotionKernels at[kCpuLevelCount];
  MotionTables() {
    const MotionKernels k{NoPlanes, NoStatistics, SearchBlockPortable};
    void (*const add[kCpuLevelCount])(MotionKernels&) = {nullptr, AddMotionKernelsSse2, nullptr, AddMotionKernelsAvx2,
                                                         AddMotionKernelsAvx512};
    FillKernelLevels(at, k, add);
  }
};

// Built on first call as a function-local static, then shared.
const MotionTables& Tables() {
  static const MotionTables tables;
  return tables;
}

}  // namespace

const MotionKernels& MotionKernelsAt(CpuLevel level) { return Tables().at[int(UsableCpuLevel(level))]; }

// A candidate whose displaced block starts before the frame or reaches its end is skipped. Each
// byte scores 1 to 8, and a difference of 64 or more drops the candidate. Example: with 12 bytes
// left, score 40 cannot pass a leader at 136. The returned state is always 1 to 8.
MotionEntry SearchBlockPortable(MotionWork& w, int shape, int index) {
  const uint8_t* const cur = w.cur;
  const uint8_t* const ref = w.ref;
  const BlockPos p = ShapePosition(shape, index);
  const int offset = MacroblockOffset(w.macroblock) + 3 * p.x + kRowBytes24 * p.y;
  const int w3 = 3 * kShapes[shape].w, h = kShapes[shape].h;
  const int bytes = w3 * h;
  const int span = kRowBytes24 * (h - 1) + w3;
  const auto& order = MotionSearchOrder();
  int bestScore = -1, bestMaxBin = 7;
  uint8_t bestCode = order[0];
  for (const uint8_t v : order) {
    const int s = offset + 3 * (kFrameWidth * MotionDy(v) + MotionDx(v));
    if (s < 0 || s + span >= kFrameBytes24) continue;
    int score = 0, maxDiff = 0;
    int remaining = bytes;
    bool alive = true;
    for (int r = 0; r < h && alive; ++r) {
      const uint8_t* c = cur + offset + r * kRowBytes24;
      const uint8_t* f = ref + s + r * kRowBytes24;
      for (int i = 0; i < w3; ++i) {
        const int d = std::abs(c[i] - f[i]);
        if (d >= 64) {
          alive = false;
          break;
        }
        score += 8 - (d >> 3);
        maxDiff = std::max(maxDiff, d);
      }
      remaining -= w3;
      // An earlier candidate wins ties, so one that can at best equal the
      // leader is already out.
      if (score + 8 * remaining <= bestScore) alive = false;
    }
    if (!alive) continue;
    if (score > bestScore) {
      bestScore = score;
      bestMaxBin = maxDiff >> 3;
      bestCode = v;
    }
  }
  // No surviving candidate: all differences count as the largest bin.
  return MotionEntry{uint8_t(bestMaxBin + 1), bestCode};
}

// a and b point at each channel's strips for this macroblock, with b two strips further on. The
// prefetch covers 368 bytes of the next macroblock's strips in 64-byte steps.
void PointMotionWindow(MotionWork& w) {
  const int macroblock = w.macroblock;
  const uint8_t* const strips = w.strips;
  const int mbRow = macroblock / kMacroblockColumns, mbColumn = macroblock % kMacroblockColumns;
  for (int c = 0; c < 3; ++c) {
    const uint8_t* strip = strips + c * kStripChannelBytes + mbColumn * kStripBytes + 16 * 8 * mbRow;
    w.window.a[c] = strip;
    w.window.b[c] = strip + 2 * kStripBytes;
  }
  // The next macroblock's window, mostly asked next, loads while this one
  // is worked on.
  if (macroblock + 1 < kMacroblocks) {
    const int next = macroblock + 1;
    for (int c = 0; c < 3; ++c) {
      const uint8_t* strip = strips + c * kStripChannelBytes + (next % kMacroblockColumns) * kStripBytes +
                             16 * 8 * (next / kMacroblockColumns);
      for (int k = 0; k < 23 * 16; k += 64) {
        __builtin_prefetch(strip + k, 0, 3);
        __builtin_prefetch(strip + 2 * kStripBytes + k, 0, 3);
      }
    }
  }
}

}  // namespace qvf
