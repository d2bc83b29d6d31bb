// The motion search's kernels: one table per instruction-set level, the
// portable reference filled in first and each level's own versions over it,
// with the layouts they share. Every level finds the same candidates.
#pragma once

#include <cstdint>

#include "codec/block_shape.h"
#include "codec/cpu_level.h"
#include "codec/frame_types.h"

namespace qvf {

// Room around each plane for candidates that start before or end after it;
// those are never admissible, but their lanes are still loaded.
constexpr int kPlanePad = 9 * kFrameWidth;
constexpr int kPlaneStride = kPixels + 2 * kPlanePad;

// Row segments of a macroblock row: pixels 0-7, pixel pairs 8-11, halves
// 12-13, the whole row 14.
constexpr int SegmentOf(int w, int x) { return (w == 1 ? 0 : w == 2 ? 8 : w == 4 ? 12 : 14) + x / w; }
// Segment statistics in lanes of 16 candidates:
// [(dy + 8) / 4][pixel row][segment][bin sums, largest difference][(dy + 8) % 4],
// so consecutive vertical displacements are consecutive lanes. Rows and
// groups of four displacements are padded off power-of-two strides so that
// a block's rows do not all fall into the same few cache sets.
constexpr int kSegmentRowLanes = 15 * 8 + 4;
constexpr int kSegmentQuadLanes = 8 * kSegmentRowLanes + 20;
constexpr int SegmentIndex(int r, int y, int segment, int kind) {
  return (r >> 2) * kSegmentQuadLanes + y * kSegmentRowLanes + segment * 8 + kind * 4 + (r & 3);
}
constexpr int kSegmentLanes = 4 * kSegmentQuadLanes;
// Bytes from one pixel row's segment to the next row's, and from one group
// of four displacements to the next.
constexpr int kSegmentRowBytes = 16 * kSegmentRowLanes;
constexpr int kSegmentQuadBytes = 16 * kSegmentQuadLanes;
// The AVX-512 level keeps only the segments of 2 pixels and more, in lanes of
// 64 candidates, packed so that they stay in the first-level cache:
// [(dy + 8) / 4][pixel row][segment - 8][bin sums, largest difference][64].
constexpr int kWideRowBytes = 7 * 128;
constexpr int kWideQuadBytes = 8 * kWideRowBytes;
constexpr int WideSegmentOffset(int y, int segment) { return y * kWideRowBytes + (segment - 8) * 128; }

// Per vertical displacement (dy + 8) and lane (dx + 8): 256 minus the
// candidate's rank in the search order, so a larger value is searched first.
struct PriorityTable {
  alignas(16) int16_t p[16][16];
  // The same per pair of rows as the paired scores hold them: [pair][low
  // or high 8 lanes][row & 1][lane].
  alignas(32) int16_t paired[8][2][2][8];
  // And per four rows: [quad][low or high 8 lanes][row & 3][lane].
  alignas(64) int16_t quads[4][2][4][8];
  // Ranks in the order four rows of candidates are read: bytes [quad][row &
  // 3][lane], and as the low and high halves of each row unpack to 16 bits,
  // [quad][low or high 8 lanes][row & 3][lane].
  alignas(64) uint8_t rankBytes[4][64];
  alignas(64) uint16_t rankWords[4][2][32];
  // The code of each priority value, and of each rank.
  uint8_t code[257];
  uint8_t byRank[256];
  PriorityTable();
};
// Built at load time (the order is a function-local static) so that the
// searches read it without a guard or a call.
extern const PriorityTable kMotionPriorities;
inline const PriorityTable& Priorities() { return kMotionPriorities; }

// Per block of a macroblock: its first pixel from the macroblock's and its
// first row segment, so a search does no position arithmetic.
struct SlotTable {
  uint16_t pixel[kBlocksPerMacroblock];
  uint16_t segment[kBlocksPerMacroblock];
  uint16_t wide[kBlocksPerMacroblock];  // blocks 2 pixels wide and more
  // Blocks made of 4x4 quadrants (bit k: quadrant k, left to right, top to
  // bottom), 0 for the others.
  uint8_t quadrants[kBlocksPerMacroblock];
  SlotTable();
};
extern const SlotTable kMotionSlots;

// The reference around a macroblock for the per-pixel statistics: per
// channel and row from dy = -8 on, the bytes at pixel columns -8..7 (a) and
// 8..23 (b) of the macroblock, rows of 16 bytes one after another so that a
// wide load takes consecutive vertical displacements. Aligning b:a by x
// bytes gives the 16 horizontal candidates of pixel column x.
struct Window {
  const uint8_t* a[3];
  const uint8_t* b[3];
  const uint8_t* A(int c, int r) const { return a[c] + 16 * r; }
  const uint8_t* B(int c, int r) const { return b[c] + 16 * r; }
};

// The reference cut once per frame into strips of 16 pixel columns starting
// at every multiple of 8 from -8 (linear pixel positions, so a strip wraps
// into the neighbouring row as the planes do), rows -8..167 one after
// another: every macroblock's window is two strips, read in place.
constexpr int kStripCount = kFrameWidth / 8 + 2;
constexpr int kStripRows = kFrameHeight + 16;
constexpr int kStripBytes = 16 * kStripRows;
// Channels off a multiple of 4 KB from each other, so the three rows a load
// group reads do not share cache sets.
constexpr int kStripChannelBytes = kStripCount * kStripBytes + 1344;

// A block's search result: the largest difference bin of its best candidate
// + 1 (8 where none survives; 0 in a cache: not searched), and its code.
struct MotionEntry {
  uint8_t state;
  uint8_t code;
};

// What the kernels work on. The search sets the frames and the macroblock;
// the levels make and read the rest in their own layouts. The search works
// on all 16 horizontal displacements of one or more vertical displacements
// at once: the reference split into one linear plane per channel (so
// neighbouring candidates are neighbouring bytes), and per macroblock, for
// every candidate and every row segment of 1, 2, 4 or 8 pixels a block can
// be made of, the sum of the difference bins and the largest byte
// difference. A block's statistics are then the sum of its h segments,
// built when the block is searched.
struct MotionWork {
  const uint8_t* cur = nullptr;
  const uint8_t* ref = nullptr;
  int macroblock = 0;
  int mbPixel = 0;  // first pixel of the macroblock
  struct alignas(16) Lanes {
    uint8_t v[16];
  };
  alignas(32) uint8_t planes[3 * kPlaneStride] = {};
  alignas(64) Lanes segments[kSegmentLanes];
  // AVX-512: per 4x4 quadrant of the macroblock, once asked, the 16-bit bin
  // sums of its candidates in the order they unpack from bytes ([quad][low,
  // high][32]), 0xFFFF for those with a difference of 64, and their largest
  // differences ([quad][row & 3][lane]); the blocks made of quadrants are
  // searched from them.
  alignas(64) uint16_t quadrantSums[4][4][2][32];
  alignas(64) uint8_t quadrantMaxes[4][256];
  uint8_t quadrantsReady = 0;
  // [channel][strip]: kStripBytes each (levels from AVX2 on).
  alignas(64) uint8_t strips[3 * kStripChannelBytes];
  Window window;  // of the macroblock
};

struct MotionKernels {
  // The reference as the level's searches read it: once per frame, before
  // the first macroblock's statistics.
  void (*preparePlanes)(MotionWork& w);
  // The statistics of w.macroblock for every candidate, whenever the
  // searches move to another macroblock (quadrantsReady is cleared).
  void (*prepareMacroblock)(MotionWork& w);
  // The best of the 256 candidates of a block of w.macroblock by score,
  // ties to the first in the search order.
  MotionEntry (*searchBlock)(MotionWork& w, int shape, int index);
};

// The table of `level`, or of BestCpuLevel() when the processor does not
// run `level`.
const MotionKernels& MotionKernelsAt(CpuLevel level);

// The portable reference: every candidate from the frames themselves; it
// prepares nothing.
MotionEntry SearchBlockPortable(MotionWork& w, int shape, int index);

// Points w.window at the macroblock's strips and loads the next one's
// (levels from AVX2 on).
void PointMotionWindow(MotionWork& w);

// Each level's versions over the table below it (in its own file).
void AddMotionKernelsSse2(MotionKernels& k);
void AddMotionKernelsAvx2(MotionKernels& k);
void AddMotionKernelsAvx512(MotionKernels& k);

}  // namespace qvf
