// Resamples an input picture of any size into the 240x160 working frame
// (fit, fill or stretch) with tone, saturation and sharpening applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/cpu_level.h"
#include "codec/frame_types.h"
#include "codec/movie_settings.h"
#include "codec/picture_tables.h"

namespace qvf {

// A bottom-up 24-bit picture: memory row 0 is the bottom line, rows padded
// to a multiple of 4 bytes, pixels blue, green, red.
struct SourcePicture {
  const uint8_t* data = nullptr;
  size_t size = 0;  // bytes available at `data`
  int width = 0;
  int height = 0;
};

constexpr size_t SourceStride(int width) { return (size_t(width) * 3 + 3) & ~size_t(3); }

// Where the picture lands in the frame and how the source is stepped through.
struct ScaleGeometry {
  double rowStep = 0, colStep = 0;
  int pictureWidth = 0, pictureHeight = 0;  // W' x H'
  int row0 = 0, col0 = 0;                   // window origin in source pixels
  int marginBelow = 0, marginLeft = 0;
  int windowWidth = 0, windowHeight = 0;    // source pixels in use
};

// The whole source picture is always used, whatever its size.
ScaleGeometry ComputeScaleGeometry(int srcWidth, int srcHeight, const MovieSettings& settings);

// The source pixels Scale reads for a picture of this size: memory rows
// and pixel columns, each ascending without repeats. Scale's result depends
// on no other pixel, so a producer may leave the rest unwritten.
struct SourceUse {
  std::vector<int> rows;
  std::vector<int> columns;
};
SourceUse SourceUseOf(int srcWidth, int srcHeight, const MovieSettings& settings);

// Moves each channel of the kFrameWidth pixels at `row` away from the other
// two by (2c - c1 - c2) >> shift, clamped to a byte. The portable version is
// the reference the vector one is held to.
void SaturateRow(uint8_t* row, int shift);
void SaturateRowPortable(uint8_t* row, int shift);
// Tone lookup of the kRowBytes24 bytes at `in`, then SaturateRow, into
// `out` (which may be `in`). Every tone entry must be a multiple of 8, as
// BuildPictureTables makes them.
void ToneSaturateRow(const uint8_t* in, const uint8_t* tone, int shift, uint8_t* out);
void ToneSaturateRowPortable(const uint8_t* in, const uint8_t* tone, int shift, uint8_t* out);

// out[k] = trunc(a[k] * (1 - fy) + c[k] * fy) for n bytes, in doubles: the
// blend of two source rows when every column is taken whole. The portable
// version is the reference the vector one is held to.
void BlendRows(const uint8_t* a, const uint8_t* c, double fy, int n, uint8_t* out);
void BlendRowsPortable(const uint8_t* a, const uint8_t* c, double fy, int n, uint8_t* out);

// n picture pixels of one row, each blended from the source pixels at byte
// offsets colA[i] and colB[i] (weight colFrac[i]) of rows r1 and r2 (weight
// fy; r2 is not read when fy is 0). The first `wide` pixels may be read four
// bytes at a time: colB[i] + 4 is within the source row for them.
void BlendPixels(const uint8_t* r1, const uint8_t* r2, double fy, const int* colA, const int* colB,
                 const double* colFrac, int n, int wide, uint8_t* out);
void BlendPixelsPortable(const uint8_t* r1, const uint8_t* r2, double fy, const int* colA, const int* colB,
                         const double* colFrac, int n, uint8_t* out);

// One sharpened row of kFrameWidth pixels (`above` is the row over it in
// the picture): every pixel but the end ones moves its three channels by the
// detail step of how far its blue stands out from its four neighbours'.
void SharpenRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, const uint8_t* detail,
                uint8_t* out);
void SharpenRowPortable(const uint8_t* above, const uint8_t* row, const uint8_t* below, const uint8_t* detail,
                        uint8_t* out);

// A non-decreasing tone table described by runs of 16 inputs: each run's
// first value (as 5 bits) and where within the run each further step
// begins. The vector lookup then compares instead of shuffling 16 times.
inline constexpr int kMaxToneSteps = 10;
struct ToneSteps {
  bool usable = false;  // non-decreasing, at most kMaxToneSteps steps a run
  int depth = 0;        // most steps within one run
  uint8_t base[16] = {};
  uint8_t at[kMaxToneSteps][16] = {};  // first input of step j + 1; 16: none
};
ToneSteps BuildToneSteps(const uint8_t* tone);
// ToneSaturateRow with the steps of `tone` (used when usable).
void ToneSaturateRow(const uint8_t* in, const uint8_t* tone, const ToneSteps& steps, int shift, uint8_t* out);

// ToneSaturateRow at a given vector level (kAvx2 and kAvx512 have their
// own), for holding each to the others; a level above BestCpuLevel() falls
// back to it. Unless told, the scaler uses kToneRowLevel.
void ToneSaturateRow(const uint8_t* in, const uint8_t* tone, const ToneSteps& steps, int shift, uint8_t* out,
                     CpuLevel simd);

class FrameScaler {
 public:
  FrameScaler();

  // Writes the picture rows (and, when sharpening, the whole frame) of
  // `out`; margin rows are not touched without sharpening, so the caller
  // clears `out` once at the start of a run. Rows missing from a short
  // sample are read as black, never beyond `src.size`.
  void Scale(const PictureTables& tables, const MovieSettings& settings, const SourcePicture& src,
             WorkingFrame& out);

 private:
  WorkingFrame temp_;
  std::vector<uint8_t> blackRow_;
  int colA_[kFrameWidth], colB_[kFrameWidth];  // byte offsets of the two source pixels
  double colFrac_[kFrameWidth];
  uint8_t gathered_[2][kRowBytes24];  // the columns in use of the two source rows
};

}  // namespace qvf
