// The scaler's row kernels with SSE2: saturation and sharpening eight
// 16-bit lanes at a time.
#include <algorithm>

#include "codec/picture_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace qvf {
namespace {

// Per phase of an 8-lane group within the 3-byte pixel pattern, which
// neighbours (+1, +2, -1, -2 bytes) belong to the same pixel.
struct NeighbourMasks {
  alignas(16) int16_t m[3][4][8];
  constexpr NeighbourMasks() : m{} {
    for (int ph = 0; ph < 3; ++ph)
      for (int j = 0; j < 8; ++j) {
        const int c = (8 * ph + j) % 3;
        m[ph][0][j] = c <= 1 ? -1 : 0;
        m[ph][1][j] = c == 0 ? -1 : 0;
        m[ph][2][j] = c >= 1 ? -1 : 0;
        m[ph][3][j] = c == 2 ? -1 : 0;
      }
  }
};
constexpr NeighbourMasks kNeighbours;

inline __m128i SaturateLanes(const int16_t* w, int phase, __m128i shift) {
  const __m128i* m = reinterpret_cast<const __m128i*>(kNeighbours.m[phase]);
  auto at = [w](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)); };
  const __m128i v = at(0);
  __m128i sum = _mm_add_epi16(v, _mm_and_si128(at(1), m[0]));
  sum = _mm_add_epi16(sum, _mm_and_si128(at(2), m[1]));
  sum = _mm_add_epi16(sum, _mm_and_si128(at(-1), m[2]));
  sum = _mm_add_epi16(sum, _mm_and_si128(at(-2), m[3]));
  // 2c - c1 - c2 = 3c - (c + c1 + c2)
  const __m128i d = _mm_sub_epi16(_mm_add_epi16(v, _mm_add_epi16(v, v)), sum);
  return _mm_add_epi16(v, _mm_sra_epi16(d, shift));
}

void SaturateRowSse2(uint8_t* row, int shift) {
  // 16-bit lanes hold 3 * 255 + 510 at most; shifts above 15 act as 15.
  if (shift < 0 || shift >= 32) return SaturateRowPortable(row, shift);
  alignas(16) int16_t w[8 + kRowBytes24 + 8];
  const __m128i zero = _mm_setzero_si128();
  _mm_store_si128(reinterpret_cast<__m128i*>(w), zero);
  _mm_store_si128(reinterpret_cast<__m128i*>(w + 8 + kRowBytes24), zero);
  for (int i = 0; i < kRowBytes24; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    _mm_store_si128(reinterpret_cast<__m128i*>(w + 8 + i), _mm_unpacklo_epi8(b, zero));
    _mm_store_si128(reinterpret_cast<__m128i*>(w + 16 + i), _mm_unpackhi_epi8(b, zero));
  }
  const __m128i count = _mm_cvtsi32_si128(std::min(shift, 15));
  for (int i = 0; i < kRowBytes24; i += 16) {
    const int phase = (i / 8) % 3;
    const __m128i lo = SaturateLanes(w + 8 + i, phase, count);
    const __m128i hi = SaturateLanes(w + 16 + i, (phase + 1) % 3, count);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_packus_epi16(lo, hi));
  }
}

void ToneSaturateRowSse2(const uint8_t* in, const uint8_t* tone, const ToneSteps&, int shift, uint8_t* out) {
  for (int k = 0; k < kRowBytes24; k += 8) {
    out[k] = tone[in[k]], out[k + 1] = tone[in[k + 1]], out[k + 2] = tone[in[k + 2]];
    out[k + 3] = tone[in[k + 3]], out[k + 4] = tone[in[k + 4]], out[k + 5] = tone[in[k + 5]];
    out[k + 6] = tone[in[k + 6]], out[k + 7] = tone[in[k + 7]];
  }
  SaturateRowSse2(out, shift);
}

void SharpenRowSse2(const uint8_t* above, const uint8_t* row, const uint8_t* below, const uint8_t* detail,
                    uint8_t* out) {
  // The step of each pixel first, once per channel; then the additions with
  // their clamp sixteen bytes at a time. The end pixels keep a step of 0.
  alignas(16) int16_t step[kRowBytes24] = {};
  for (int p = 1; p < kFrameWidth - 1; ++p) {
    const int avg = (above[3 * p] + below[3 * p] + row[3 * p - 3] + row[3 * p + 3]) >> 2;
    const int diff = row[3 * p] - avg;
    const int16_t d = int16_t(diff >= 0 ? detail[diff] : -detail[-diff]);
    step[3 * p] = step[3 * p + 1] = step[3 * p + 2] = d;
  }
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < kRowBytes24; k += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(b, zero), _mm_load_si128(reinterpret_cast<const __m128i*>(step + k)));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(b, zero), _mm_load_si128(reinterpret_cast<const __m128i*>(step + k + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
  }
}

}  // namespace

void AddPictureKernelsSse2(PictureKernels& k) {
  k.saturateRow = SaturateRowSse2;
  k.toneSaturateRow = ToneSaturateRowSse2;
  k.sharpenRow = SharpenRowSse2;
}

}  // namespace qvf
#else
namespace qvf {
void AddPictureKernelsSse2(PictureKernels&) {}
}  // namespace qvf
#endif
