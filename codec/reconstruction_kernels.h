// The reconstruction's kernels: one table per instruction-set level, the
// portable references filled in first and each level's own versions over
// them. Every entry of every level gives the same bytes.
#pragma once

#include <cstdint>

#include "codec/block_coder.h"
#include "codec/cpu_level.h"

namespace qvf {

struct ReconstructionKernels {
  // `rows` rows of `pixels` (a multiple of 16) 15-bit pixels to 5-bit
  // channels shifted left by 3, blue first.
  void (*expandRows)(const uint16_t* in, int inStride, uint8_t* out, int outStride, int rows, int pixels);
  // The same for the macroblocks whose byte in `changed` is not 0, picture
  // to reference frame.
  void (*expandChanged)(const uint16_t* picture, const uint8_t* changed, uint8_t* out);
  // The flat and raw blocks of a coded frame into the picture and its
  // expansion; skipped blocks keep their pixels.
  void (*fillLeaves)(const BlockCoder::Leaves& leaves, uint16_t* picture, uint8_t* expanded);
};

// The table of `level`, or of BestCpuLevel() when the processor does not
// run `level`.
const ReconstructionKernels& ReconstructionKernelsAt(CpuLevel level);

// The portable references.
void ExpandRowsPortable(const uint16_t* in, int inStride, uint8_t* out, int outStride, int rows, int pixels);
void ExpandChangedPortable(const uint16_t* picture, const uint8_t* changed, uint8_t* out);
void FillLeavesPortable(const BlockCoder::Leaves& leaves, uint16_t* picture, uint8_t* expanded);

// Each level's versions over the table below it (in its own file).
void AddReconstructionKernelsSsse3(ReconstructionKernels& k);
void AddReconstructionKernelsAvx2(ReconstructionKernels& k);
void AddReconstructionKernelsAvx512(ReconstructionKernels& k);

}  // namespace qvf
