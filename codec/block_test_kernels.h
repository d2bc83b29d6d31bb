// The block tests' kernels: one table per instruction-set level, the
// portable references filled in first and each level's own versions over
// them. Every entry of every level gives the same answers.
#pragma once

#include <cstdint>

#include "codec/cpu_level.h"

namespace qvf {

// A block's flat entry: the largest deviation from its channel means / 8 +
// 1 (at most 8), and the flat test's notes (0 as the statistics leave it).
struct FlatEntry {
  uint8_t bin;
  uint8_t state;
};

// Per macroblock, for every block by slot: the largest channel difference
// from the reference, the flat entry and the colour of the channel means,
// each in its own array. Slot 0 comes just before a 32-byte boundary, so
// that slots 1..160 are whole aligned vectors, written at once.
struct alignas(64) BlockStats {
  static constexpr int kSlotBase = 31;
  static constexpr int kSlotStride = 192;
  uint8_t skip[kSlotStride];
  FlatEntry flat[kSlotStride];
  uint16_t colour[kSlotStride];
};
static_assert(sizeof(FlatEntry) == 2 && sizeof(BlockStats) == 5 * BlockStats::kSlotStride);

// What the still counter reads, by slot within the macroblock: the skip
// differences and flat entries, and per slot the bounds that pass.
struct StillInputs {
  const uint8_t* skip;
  const FlatEntry* flat;
  const uint8_t* skipBelow;
  const uint8_t* flatLimit;
};

struct BlockTestKernels {
  // Every statistic of the macroblock whose top-left pixel is at cur, and at
  // ref in the reference (rows kRowBytes24 apart).
  void (*blockStats)(const uint8_t* cur, const uint8_t* ref, BlockStats& out);
  // How many of the w3 (3, 6, 12 or 24) bytes at p are below lo[i] or above
  // hi[i]; lo and hi hold 24 bytes each, 16-byte aligned. Never reads past
  // p + w3: the row may end the frame.
  int (*countOutside)(const uint8_t* p, int w3, const uint8_t* lo, const uint8_t* hi);
  // Adds the code bits and colours of a still macroblock's walk at pass 0
  // (no flat answer needing the pixels) to *bits and *colours. Null below
  // AVX-512: there the coder's own walk sizes the macroblock.
  void (*countStill)(const StillInputs& in, int* bits, int* colours);
};

// The table of `level`, or of BestCpuLevel() when the processor does not
// run `level`.
const BlockTestKernels& BlockTestKernelsAt(CpuLevel level);

// The portable references.
void BlockStatsPortable(const uint8_t* cur, const uint8_t* ref, BlockStats& out);
int CountOutsidePortable(const uint8_t* p, int w3, const uint8_t* lo, const uint8_t* hi);
void CountStillPortable(const StillInputs& in, int* bits, int* colours);

// Each level's versions over the table below it (in its own file).
void AddBlockTestKernelsSse2(BlockTestKernels& k);
void AddBlockTestKernelsAvx2(BlockTestKernels& k);
void AddBlockTestKernelsAvx512(BlockTestKernels& k);

}  // namespace qvf
