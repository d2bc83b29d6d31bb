// The scaler's row kernels: one table of them per instruction-set level,
// the portable references filled in first and each level's own versions
// over them. Every entry of every level gives the same bytes.
#pragma once

#include <cstdint>

#include "codec/cpu_level.h"
#include "codec/frame_scaler.h"

namespace qvf {

struct PictureKernels {
  void (*saturateRow)(uint8_t* row, int shift);
  void (*toneSaturateRow)(const uint8_t* in, const uint8_t* tone, const ToneSteps& steps, int shift, uint8_t* out);
  void (*blendRows)(const uint8_t* a, const uint8_t* c, double fy, int n, uint8_t* out);
  void (*blendPixels)(const uint8_t* r1, const uint8_t* r2, double fy, const int* colA, const int* colB,
                      const double* colFrac, int n, int wide, uint8_t* out);
  void (*sharpenRow)(const uint8_t* above, const uint8_t* row, const uint8_t* below, const uint8_t* detail,
                     uint8_t* out);
};

// The table of `level`, or of BestCpuLevel() when the processor does not
// run `level`.
const PictureKernels& PictureKernelsAt(CpuLevel level);
// What the scaler calls: the best level, the tone step at kToneRowLevel.
const PictureKernels& ScalerKernels();

// Each level's versions over the table below it (in its own file).
void AddPictureKernelsSse2(PictureKernels& k);
void AddPictureKernelsAvx2(PictureKernels& k);
void AddPictureKernelsAvx512(PictureKernels& k);

}  // namespace qvf
