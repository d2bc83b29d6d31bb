/*
 * Builds, once on first use, one kernel set per CPU level plus the set the scaler calls. Every set
 * starts from the portable functions, two of them wrapped in lambdas that drop parameters they do
 * not use. FillKernelLevels then applies each level's add function. The scaler set copies the best
 * level but takes its tone step from the usable level at kToneRowLevel.
 */
#include "codec/picture_kernels.h"

namespace qvf {
namespace {

struct PictureTables {
  PictureKernels at[kCpuLevelCount];
  PictureKernels scaler;
  PictureTables() {
    PictureKernels k{SaturateRowPortable,
                     [](const uint8_t* in, const uint8_t* tone, const ToneSteps&, int shift, uint8_t* out) {
                       ToneSaturateRowPortable(in, tone, shift, out);
                     },
                     BlendRowsPortable,
                     [](const uint8_t* r1, const uint8_t* r2, double fy, const int* colA, const int* colB,
                        const double* colFrac, int n, int, uint8_t* out) {
                       BlendPixelsPortable(r1, r2, fy, colA, colB, colFrac, n, out);
                     },
                     SharpenRowPortable};
    // Levels 0 and 2 have no add function of their own.
    void (*const add[kCpuLevelCount])(PictureKernels&) = {nullptr, AddPictureKernelsSse2, nullptr,
                                                          AddPictureKernelsAvx2, AddPictureKernelsAvx512};
    FillKernelLevels(at, k, add);
    scaler = at[int(BestCpuLevel())];
    scaler.toneSaturateRow = at[int(UsableCpuLevel(kToneRowLevel))].toneSaturateRow;
  }
};

const PictureTables& Tables() {
  // A function-local static, so the tables are built once, on the first call, even when several
  // threads call at the same time.
  static const PictureTables tables;
  return tables;
}

}  // namespace

const PictureKernels& PictureKernelsAt(CpuLevel level) { return Tables().at[int(UsableCpuLevel(level))]; }

const PictureKernels& ScalerKernels() { return Tables().scaler; }

}  // namespace qvf
