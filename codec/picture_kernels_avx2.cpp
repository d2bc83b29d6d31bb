// The scaler's row kernels with AVX2: the tone step 32 bytes at a time and
// the blends four channels to a vector of doubles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/picture_kernels.h"

#if defined(QVF_X86)
#include <immintrin.h>

#include "codec/vector_target.h"

// Built for the baseline like every file: the target, set after the headers,
// gives this file's functions their instruction set without compiling any
// header's inline function with it (the linker could keep that copy for
// every caller).
QVF_VECTOR_BEGIN("avx2")

namespace qvf {
namespace {

// Byte-lane version of the neighbour masks for 32-byte groups; a group at
// byte offset i starts at phase i % 3.
struct ByteNeighbourMasks {
  alignas(32) int8_t m[3][4][32];
  constexpr ByteNeighbourMasks() : m{} {
    for (int ph = 0; ph < 3; ++ph)
      for (int j = 0; j < 32; ++j) {
        const int c = (ph + j) % 3;
        m[ph][0][j] = c <= 1 ? -1 : 0;
        m[ph][1][j] = c == 0 ? -1 : 0;
        m[ph][2][j] = c >= 1 ? -1 : 0;
        m[ph][3][j] = c == 2 ? -1 : 0;
      }
  }
};
constexpr ByteNeighbourMasks kByteNeighbours;


// Every toned byte is a multiple of 8, so the channels fit 5 bits and
// 2c - c1 - c2 fits a signed byte in units of 8: (8d) >> s is d << (3 - s)
// or d >> (s - 3), added with unsigned saturation as the clamp.
void ToneSaturateRowAvx2(const uint8_t* in, const uint8_t* tone,
                                                        const ToneSteps* steps, int shift, uint8_t* out) {
  alignas(32) uint8_t c5[32 + kRowBytes24 + 32];
  std::memset(c5, 0, 32);
  std::memset(c5 + 32 + kRowBytes24, 0, 32);
  if (steps && steps->usable) {
    // The run's first value plus the steps begun at or before the input.
    const __m256i base = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(steps->base)));
    __m256i stepAt[kMaxToneSteps];
    const int depth = steps->depth;
    for (int j = 0; j < depth; ++j)
      stepAt[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(steps->at[j])));
    const __m256i nibble = _mm256_set1_epi8(0x0F), one = _mm256_set1_epi8(1);
    for (int i = 0;; i += 32) {
      if (i > kRowBytes24 - 32) i = kRowBytes24 - 32;
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
      const __m256i run = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
      const __m256i past = _mm256_add_epi8(_mm256_and_si256(x, nibble), one);  // input in run, + 1
      __m256i v = _mm256_shuffle_epi8(base, run);
      for (int j = 0; j < depth; ++j) v = _mm256_sub_epi8(v, _mm256_cmpgt_epi8(past, _mm256_shuffle_epi8(stepAt[j], run)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(c5 + 32 + i), v);
      if (i == kRowBytes24 - 32) break;
    }
  } else {
    // The 256-entry lookup as 16 shuffles of 16 entries, each picked by the
    // input's high nibble.
    __m256i part[16];
    for (int h = 0; h < 16; ++h)
      part[h] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tone + 16 * h)));
    const __m256i lowNibble = _mm256_set1_epi8(0x0F), low5 = _mm256_set1_epi8(0x1F);
    for (int i = 0;; i += 32) {
      if (i > kRowBytes24 - 32) i = kRowBytes24 - 32;
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
      const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), lowNibble);
      const __m256i lo = _mm256_and_si256(x, lowNibble);
      __m256i t = _mm256_shuffle_epi8(part[0], lo);
#pragma GCC unroll 16
      for (int h = 1; h < 16; ++h)
        t = _mm256_blendv_epi8(t, _mm256_shuffle_epi8(part[h], lo), _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(char(h))));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(c5 + 32 + i), _mm256_and_si256(_mm256_srli_epi16(t, 3), low5));
      if (i == kRowBytes24 - 32) break;
    }
  }
  const __m256i zero = _mm256_setzero_si256();
  const int up = shift <= 3 ? 3 - shift : 0;
  const int down = shift > 3 ? std::min(shift - 3, 6) : 0;  // |d| <= 62
  const __m128i downCount = _mm_cvtsi32_si128(down);
  const __m256i downMask = _mm256_set1_epi8(char(0xFF >> down));
  const __m256i roundUp = _mm256_set1_epi8(char((1 << down) - 1));
#define at(k) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c5 + 32 + (k)))
  for (int i = 0;; i += 32) {
    if (i > kRowBytes24 - 32) i = kRowBytes24 - 32;  // the last group overlaps the one before
    const __m256i* m = reinterpret_cast<const __m256i*>(kByteNeighbours.m[i % 3]);
    const __m256i c = at(i);
    __m256i sum = _mm256_add_epi8(c, _mm256_and_si256(at(i + 1), m[0]));
    sum = _mm256_add_epi8(sum, _mm256_and_si256(at(i + 2), m[1]));
    sum = _mm256_add_epi8(sum, _mm256_and_si256(at(i - 1), m[2]));
    sum = _mm256_add_epi8(sum, _mm256_and_si256(at(i - 2), m[3]));
    const __m256i d = _mm256_sub_epi8(_mm256_add_epi8(c, _mm256_add_epi8(c, c)), sum);
    __m256i pos = _mm256_max_epi8(d, zero);
    __m256i neg = _mm256_max_epi8(_mm256_sub_epi8(zero, d), zero);
#pragma GCC unroll 1
    for (int k = 0; k < up; ++k) {
      pos = _mm256_adds_epu8(pos, pos);
      neg = _mm256_adds_epu8(neg, neg);
    }
    if (down) {
      // Rounding the negative side up floors the signed shift.
      pos = _mm256_and_si256(_mm256_srl_epi16(pos, downCount), downMask);
      neg = _mm256_and_si256(_mm256_srl_epi16(_mm256_add_epi8(neg, roundUp), downCount), downMask);
    }
    const __m256i c8 = _mm256_slli_epi16(c, 3);
    const __m256i v = _mm256_subs_epu8(_mm256_adds_epu8(c8, pos), neg);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    if (i == kRowBytes24 - 32) break;
  }
#undef at
}

// Four bytes from each row, widened to doubles; the same products and sum
// as the scalar blend, truncated.
__attribute__((always_inline)) inline __m128i BlendFour(__m128i x, __m128i y, __m256d wa,
                                                                         __m256d wc) {
  const __m256d da = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(x));
  const __m256d dc = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(y));
  return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(da, wa), _mm256_mul_pd(dc, wc)));
}

void BlendRowsAvx2(const uint8_t* a, const uint8_t* c, double fy, int n,
                                                  uint8_t* out) {
  const __m256d wa = _mm256_set1_pd(1 - fy), wc = _mm256_set1_pd(fy);
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k));
    const __m128i r0 = BlendFour(x, y, wa, wc);
    const __m128i r1 = BlendFour(_mm_srli_si128(x, 4), _mm_srli_si128(y, 4), wa, wc);
    const __m128i r2 = BlendFour(_mm_srli_si128(x, 8), _mm_srli_si128(y, 8), wa, wc);
    const __m128i r3 = BlendFour(_mm_srli_si128(x, 12), _mm_srli_si128(y, 12), wa, wc);
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(r0, r1), _mm_packus_epi32(r2, r3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), bytes);
  }
  for (; k < n; ++k) out[k] = uint8_t(std::trunc(a[k] * (1 - fy) + c[k] * fy));
}

// One pixel's three channels (and a fourth byte, ignored) blended from the
// four source pixels at a, b (row 1) and c, d (row 2), in the scalar order.
void BlendPixelsAvx2(const uint8_t* r1, const uint8_t* r2, double fy,
                                                    const int* colA, const int* colB, const double* colFrac,
                                                    int wide, uint8_t* out) {
  const __m256d wy0 = _mm256_set1_pd(1 - fy), wy1 = _mm256_set1_pd(fy);
  auto load = [](const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(int(v));
  };
  for (int i = 0; i < wide; ++i, out += 3) {
    const __m256d a = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(load(r1 + colA[i])));
    const __m256d b = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(load(r1 + colB[i])));
    const __m256d c = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(load(r2 + colA[i])));
    const __m256d d = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(load(r2 + colB[i])));
    const __m256d wx0 = _mm256_set1_pd(1 - colFrac[i]), wx1 = _mm256_set1_pd(colFrac[i]);
    const __m256d top = _mm256_add_pd(_mm256_mul_pd(a, wx0), _mm256_mul_pd(b, wx1));
    const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(c, wx0), _mm256_mul_pd(d, wx1));
    const __m128i v = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(top, wy0), _mm256_mul_pd(bottom, wy1)));
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(v, v), v);
    const uint32_t w = uint32_t(_mm_cvtsi128_si32(bytes));
    std::memcpy(out, &w, 4);  // the fourth byte is the next pixel's, written after
  }
}

void ToneSaturateRowVector(const uint8_t* in, const uint8_t* tone, const ToneSteps& steps, int shift, uint8_t* out) {
  if (shift >= 0 && shift < 32) return ToneSaturateRowAvx2(in, tone, &steps, shift, out);
  PictureKernelsAt(CpuLevel::kSse2).toneSaturateRow(in, tone, steps, shift, out);
}

void BlendPixelsVector(const uint8_t* r1, const uint8_t* r2, double fy, const int* colA, const int* colB,
                       const double* colFrac, int n, int wide, uint8_t* o) {
  int done = 0;
  // With fx or fy 0 the full sum gives what the shorter ones give: the
  // products by 1 and 0 are exact.
  if (wide > 0) {
    done = std::min(wide, n - 1);
    BlendPixelsAvx2(r1, r2, fy, colA, colB, colFrac, done, o);
  }
  BlendPixelsPortable(r1, r2, fy, colA + done, colB + done, colFrac + done, n - done, o + 3 * done);
}

}  // namespace

void AddPictureKernelsAvx2(PictureKernels& k) {
  k.toneSaturateRow = ToneSaturateRowVector;
  k.blendRows = BlendRowsAvx2;
  k.blendPixels = BlendPixelsVector;
}

}  // namespace qvf
QVF_VECTOR_END
#else
namespace qvf {
void AddPictureKernelsAvx2(PictureKernels&) {}
}  // namespace qvf
#endif
