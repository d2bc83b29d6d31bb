// The reconstruction's expansions with AVX2, sixteen pixels at a time.
#include "codec/reconstruction_kernels.h"

#if defined(QVF_X86)
#include <immintrin.h>

#include "codec/vector_target.h"

// See reconstruction_kernels_ssse3.cpp for why the target is set after the headers.
QVF_VECTOR_BEGIN("avx2")

namespace qvf {
namespace {

// Two groups of eight pixels (from anywhere) at once, the same steps as
// Expand8Ssse3 in each 128-bit lane.
inline void Expand16Avx2(const uint16_t* a, const uint16_t* b, uint8_t* oa,
                                                        uint8_t* ob) {
  // The mask keeps bits 3 to 7 of each 16-bit lane, so each channel shifted into place lands as a
  // 5-bit value shifted left by 3, and bit 15 of the pixel drops out.
  const __m256i mask = _mm256_set1_epi16(0xF8);
  // Group `a` fills the low 128-bit lane and group `b` the high one; the later shifts, the pack
  // and the byte shuffles all work within a lane, so the two groups never mix.
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
  // Bits 10 to 14 move to 3 to 7 (the first byte of each expanded pixel), bits 5 to 9 likewise
  // with a shift of 2, and bits 0 to 4 with a left shift of 3.
  const __m256i bl = _mm256_and_si256(_mm256_srli_epi16(v, 7), mask);
  const __m256i g = _mm256_and_si256(_mm256_srli_epi16(v, 2), mask);
  const __m256i r = _mm256_and_si256(_mm256_slli_epi16(v, 3), mask);
  const __m256i bg = _mm256_or_si256(bl, _mm256_slli_epi16(g, 8));
  // Every lane is at most 0xF8, so the pack never saturates; the low eight bytes of each lane are
  // that lane's r0 to r7.
  const __m256i rr = _mm256_packus_epi16(r, r);
  // The -1 entries zero their bytes, so the OR merges the shuffles; lo holds output bytes 0 to 15
  // (pixels 0 to 4 and the first byte of pixel 5), and hi holds bytes 16 to 23.
  const __m256i lo = _mm256_or_si256(
      _mm256_shuffle_epi8(bg, _mm256_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10, 0, 1, -1, 2, 3,
                                               -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10)),
      _mm256_shuffle_epi8(rr, _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1, 0,
                                               -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1)));
  const __m256i hi = _mm256_or_si256(
      _mm256_shuffle_epi8(bg, _mm256_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 11, -1,
                                               12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
      _mm256_shuffle_epi8(rr, _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5, -1,
                                               -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
  // Each group writes exactly 24 bytes, 16 then 8, so nothing past its eight pixels is touched.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(oa), _mm256_castsi256_si128(lo));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(oa + 16), _mm256_castsi256_si128(hi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ob), _mm256_extracti128_si256(lo, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(ob + 16), _mm256_extracti128_si256(hi, 1));
}

// `rows` rows of `pixels` (a multiple of 16) pixels each.
void ExpandRowsAvx2(const uint16_t* in, int inStride, uint8_t* out, int outStride,
                                                   int rows, int pixels) {
  for (int y = 0; y < rows; ++y) {
    const uint16_t* i = in + y * inStride;
    uint8_t* o = out + y * outStride;
    // Pixels x to x+7 and x+8 to x+15 go to bytes 3x and 3x+24; with x=16 that is pixels 16 to 31
    // to bytes 48 and 72.
    for (int x = 0; x < pixels; x += 16) Expand16Avx2(i + x, i + x + 8, o + 3 * x, o + 3 * x + 24);
  }
}

// The macroblocks marked in `changed`, two rows at a time.
void ExpandChangedAvx2(const uint16_t* picture, const uint8_t* changed,
                                                      uint8_t* out) {
  for (int m = 0; m < kMacroblocks; ++m) {
    if (!changed[m]) continue;
    // For m = kMacroblockColumns + 2 this gives x=16, y=8.
    const int x = 8 * (m % kMacroblockColumns), y = 8 * (m / kMacroblockColumns);
    const uint16_t* i = picture + y * kFrameWidth + x;
    uint8_t* o = out + y * kRowBytes24 + 3 * x;
    // An 8-pixel macroblock row fills one lane, so rows r and r+1 share a call, and four calls
    // cover the 8 rows.
    for (int r = 0; r < 8; r += 2)
      Expand16Avx2(i + r * kFrameWidth, i + (r + 1) * kFrameWidth, o + r * kRowBytes24, o + (r + 1) * kRowBytes24);
  }
}


}  // namespace

// Only the expansions are replaced; fillLeaves keeps whatever the table held before this call.
void AddReconstructionKernelsAvx2(ReconstructionKernels& k) {
  k.expandRows = ExpandRowsAvx2;
  k.expandChanged = ExpandChangedAvx2;
}

}  // namespace qvf
QVF_VECTOR_END
#else
namespace qvf {
// Builds without QVF_X86 leave the table as it was.
void AddReconstructionKernelsAvx2(ReconstructionKernels&) {}
}  // namespace qvf
#endif
