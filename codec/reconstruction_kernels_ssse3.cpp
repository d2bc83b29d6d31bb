// The reconstruction's expansions with SSSE3, eight pixels at a time.
#include "codec/reconstruction_kernels.h"

#if defined(QVF_X86)
#include <immintrin.h>

#include "codec/vector_target.h"

// Built for the baseline like every file: the target, set after the headers,
// gives this file's functions their instruction set without compiling any
// header's inline function with it (the linker could keep that copy for
// every caller).
QVF_VECTOR_BEGIN("ssse3")

namespace qvf {
namespace {

// Eight pixels to 24 bytes with two byte shuffles per half.
inline void Expand8Ssse3(const uint16_t* in, uint8_t* o) {
  const __m128i mask = _mm_set1_epi16(0xF8);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i b = _mm_and_si128(_mm_srli_epi16(v, 7), mask);
  const __m128i g = _mm_and_si128(_mm_srli_epi16(v, 2), mask);
  const __m128i r = _mm_and_si128(_mm_slli_epi16(v, 3), mask);
  const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));  // b0 g0 b1 g1 ...
  const __m128i rr = _mm_packus_epi16(r, r);                  // r0 .. r7 twice
  const __m128i lo = _mm_or_si128(
      _mm_shuffle_epi8(bg, _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10)),
      _mm_shuffle_epi8(rr, _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1)));
  const __m128i hi = _mm_or_si128(
      _mm_shuffle_epi8(bg, _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
      _mm_shuffle_epi8(rr, _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), lo);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), hi);
}

void ExpandRowsSsse3(const uint16_t* in, int inStride, uint8_t* out,
                                                     int outStride, int rows, int pixels) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < pixels; x += 8) Expand8Ssse3(in + y * inStride + x, out + y * outStride + 3 * x);
}

void ExpandChangedSsse3(const uint16_t* picture, const uint8_t* changed, uint8_t* out) {
  for (int m = 0; m < kMacroblocks; ++m) {
    if (!changed[m]) continue;
    const int x = 8 * (m % kMacroblockColumns), y = 8 * (m / kMacroblockColumns);
    ExpandRowsSsse3(picture + y * kFrameWidth + x, kFrameWidth, out + y * kRowBytes24 + 3 * x, kRowBytes24, 8, 8);
  }
}

}  // namespace

void AddReconstructionKernelsSsse3(ReconstructionKernels& k) {
  k.expandRows = ExpandRowsSsse3;
  k.expandChanged = ExpandChangedSsse3;
}

}  // namespace qvf
QVF_VECTOR_END
#else
namespace qvf {
void AddReconstructionKernelsSsse3(ReconstructionKernels&) {}
}  // namespace qvf
#endif
