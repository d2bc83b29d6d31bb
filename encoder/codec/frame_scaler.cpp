/*
 * Turns a source picture of 3-byte pixels into a frame-sized working picture. ComputeScaleGeometry
 * maps picture rows and columns onto the source; Scale blends the two nearest rows and columns by
 * their fractions, runs each row through a tone table and a per-pixel saturation push, and
 * optionally sharpens the result against each pixel's four neighbours. Rows are stored bottom-up.
 * Each row operation has a portable form and SSE2, AVX2 or AVX-512 forms of the same sums, with
 * BestScalerSimd picking the widest the CPU has, once. SourceUseOf reports which source rows and
 * columns Scale reads.
 */
#include "encoder/codec/frame_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QVF_SCALER_AVX2 1
#endif

namespace qvf {
namespace {

inline uint8_t ClampByte(int v) { return uint8_t(std::clamp(v, 0, 255)); }

#if defined(__SSE2__)
// Per phase of an 8-lane group within the 3-byte pixel pattern, which
// neighbours (+1, +2, -1, -2 bytes) belong to the same pixel.
struct NeighbourMasks {
  // Lane j of phase ph is channel (8 * ph + j) % 3 of its pixel; channel 0 has partners at +1 and
  // +2, channel 1 at +1 and -1, channel 2 at -1 and -2, and the four masks mark these in that
  // order.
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

// w must have 2 readable lanes before and after the 8 used, which SaturateRow's zero padding
// gives. The result is unclamped; the caller's pack saturates it.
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
  // The arithmetic shift rounds a negative difference down: d = -5 with shift 1 gives -3.
  return _mm_add_epi16(v, _mm_sra_epi16(d, shift));
}
#endif

#if defined(QVF_SCALER_AVX2)
// Byte-lane version of the neighbour masks for 32-byte groups; a group at
// byte offset i starts at phase i % 3.
struct ByteNeighbourMasks {
  // Phase is the channel of the group's first byte, so byte j is channel (ph + j) % 3.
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
__attribute__((target("avx2"))) void ToneSaturateRowAvx2(const uint8_t* in, const uint8_t* tone,
                                                        const ToneSteps* steps, int shift, uint8_t* out) {
  // The row's 5-bit tones sit between 32 zero bytes on each side, so the neighbour loads at i - 2
  // and i + 2 stay inside.
  alignas(32) uint8_t c5[32 + kRowBytes24 + 32];
  std::memset(c5, 0, 32);
  std::memset(c5 + 32 + kRowBytes24, 0, 32);
  // A nondecreasing table becomes, per high nibble, a base and the low nibbles where the value
  // goes up by one; the tone is then the base plus the steps reached, with no 256-entry lookup.
  if (steps && steps->usable) {
    // The run's first value plus the steps begun at or before the input.
    const __m256i base = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(steps->base)));
    __m256i stepAt[kMaxToneSteps];
    const int depth = steps->depth;
    for (int j = 0; j < depth; ++j)
      stepAt[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(steps->at[j])));
    const __m256i nibble = _mm256_set1_epi8(0x0F), one = _mm256_set1_epi8(1);
    for (int i = 0;; i += 32) {
      // The last group is pulled back to end at the row's end; its overlap is computed twice with
      // the same result.
      if (i > kRowBytes24 - 32) i = kRowBytes24 - 32;
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
      const __m256i run = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
      const __m256i past = _mm256_add_epi8(_mm256_and_si256(x, nibble), one);  // input in run, + 1
      __m256i v = _mm256_shuffle_epi8(base, run);
      // cmpgt gives -1 where lo + 1 > step, that is lo >= step, and subtracting it adds 1. With
      // base 2 and steps at 3 and 5, lo = 4 gives 3.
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
      // Tone bytes lose their low 3 bits here, so this path matches the scalar one only for tables
      // of multiples of 8.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(c5 + 32 + i), _mm256_and_si256(_mm256_srli_epi16(t, 3), low5));
      if (i == kRowBytes24 - 32) break;
    }
  }
  const __m256i zero = _mm256_setzero_si256();
  // With shift s, (8d) >> s is d doubled 3 - s times for s <= 3, or d shifted down s - 3 for s >
  // 3; a shift of 6 already takes any |d| <= 62 to 0 or -1, as every larger shift does.
  const int up = shift <= 3 ? 3 - shift : 0;
  const int down = shift > 3 ? std::min(shift - 3, 6) : 0;  // |d| <= 62
  const __m128i downCount = _mm_cvtsi32_si128(down);
  // The 16-bit shift pulls bits in from the next byte; this mask clears them.
  const __m256i downMask = _mm256_set1_epi8(char(0xFF >> down));
  // Adding 2^down - 1 before the shift turns the magnitude's floor into a ceiling, the floor of
  // the signed value: d = -5 at shift 5 gives 5 + 3 = 8, >> 2 = 2, so -2 = floor(-40 / 32).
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
      // Saturating at 255 is harmless: any larger push already clamps the result to 0 or 255.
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

// The same with 64-byte groups. Without byte permutes across lanes the
// lookups stay 16-entry shuffles repeated in each 128-bit lane; masks pick
// the neighbours and the side of the clamp instead of blends.
struct NeighbourBits {
  // Bit j of m[ph][k] marks lane j as having the k-th partner, in NeighbourMasks' order.
  uint64_t m[3][4];
  constexpr NeighbourBits() : m{} {
    for (int ph = 0; ph < 3; ++ph)
      for (int j = 0; j < 64; ++j) {
        const int c = (ph + j) % 3;
        const uint64_t bit = uint64_t(1) << j;
        if (c <= 1) m[ph][0] |= bit;
        if (c == 0) m[ph][1] |= bit;
        if (c >= 1) m[ph][2] |= bit;
        if (c == 2) m[ph][3] |= bit;
      }
  }
};
constexpr NeighbourBits kNeighbourBits;

#define QVF_SCALER_AVX512_TARGET __attribute__((target("avx512f,avx512bw")))
// 16 bytes into every lane (the unmasked form trips -Wmaybe-uninitialized).
QVF_SCALER_AVX512_TARGET inline __m512i Broadcast16(const uint8_t* p) {
  return _mm512_maskz_broadcast_i32x4(__mmask16(0xFFFF), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// The 5-bit tone of 64 input bytes through the steps of the table.
struct StepLookup512 {
  __m512i base, at[kMaxToneSteps];
  int depth;
  QVF_SCALER_AVX512_TARGET explicit StepLookup512(const ToneSteps& s) : depth(s.depth) {
    base = Broadcast16(s.base);
    for (int j = 0; j < depth; ++j) at[j] = Broadcast16(s.at[j]);
  }
  QVF_SCALER_AVX512_TARGET __m512i operator()(__m512i x) const {
    const __m512i nibble = _mm512_set1_epi8(0x0F), one = _mm512_set1_epi8(1);
    const __m512i run = _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble);
    const __m512i lo = _mm512_and_si512(x, nibble);
    __m512i v = _mm512_shuffle_epi8(base, run);
    // A step counts once the input within the run has reached it.
    for (int j = 0; j < depth; ++j)
      v = _mm512_mask_add_epi8(v, _mm512_cmpge_epu8_mask(lo, _mm512_shuffle_epi8(at[j], run)), v, one);
    return v;
  }
};

// The same through the whole table: 16 shuffles of 16 entries, each kept
// where the input's high nibble picks it.
struct TableLookup512 {
  __m512i part[16];
  QVF_SCALER_AVX512_TARGET explicit TableLookup512(const uint8_t* tone) {
    for (int h = 0; h < 16; ++h) part[h] = Broadcast16(tone + 16 * h);
  }
  QVF_SCALER_AVX512_TARGET __m512i operator()(__m512i x) const {
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble);
    const __m512i lo = _mm512_and_si512(x, nibble);
    __m512i t = _mm512_shuffle_epi8(part[0], lo);
#pragma GCC unroll 16
    for (int h = 1; h < 16; ++h)
      t = _mm512_mask_shuffle_epi8(t, _mm512_cmpeq_epi8_mask(hi, _mm512_set1_epi8(char(h))), part[h], lo);
    return _mm512_and_si512(_mm512_srli_epi16(t, 3), _mm512_set1_epi8(0x1F));
  }
};

// One pass over the row: each group's neighbours come from the groups on
// either side, kept in registers. The row is 11 groups and a 16-byte tail;
// the bytes past the row are never a pixel's neighbours.
template <class Lookup>
QVF_SCALER_AVX512_TARGET void ToneSaturateRowAvx512(const uint8_t* in, const Lookup& tone, int shift, uint8_t* out) {
  // kTail marks the bytes of the last, partial group; loads and stores there are masked, and the
  // rest read as zeros.
  constexpr int kGroups = (kRowBytes24 + 63) / 64;
  constexpr __mmask64 kTail = (uint64_t(1) << (kRowBytes24 % 64)) - 1;
  static_assert(kRowBytes24 % 64 != 0);
  const int up = shift <= 3 ? 3 - shift : 0;
  const int down = shift > 3 ? std::min(shift - 3, 6) : 0;  // |d| <= 62
  const __m128i downCount = _mm_cvtsi32_si128(down);
  const __m512i downMask = _mm512_set1_epi8(char(0xFF >> down));
  const __m512i roundUp = _mm512_set1_epi8(char((1 << down) - 1));
  // prev, v and next are the toned groups g - 1, g and g + 1; prev starts as zeros, which group 0
  // never takes as a neighbour.
  __m512i prev = _mm512_setzero_si512(), v = tone(_mm512_loadu_si512(in)), next = tone(_mm512_loadu_si512(in + 64));
  for (int g = 0; g < kGroups; ++g) {
    // Lanes shifted by 16 bytes, then the byte neighbours within them.
    const __m512i ahead = _mm512_maskz_alignr_epi64(0xFF, next, v, 2),
                  behind = _mm512_maskz_alignr_epi64(0xFF, v, prev, 6);
    // A group at byte 64g starts at channel 64g % 3.
    const uint64_t* m = kNeighbourBits.m[(64 * g) % 3];
    // alignr by 1 and 2 over (ahead, v) gives each byte's +1 and +2 neighbours; by 15 and 14 over
    // (v, behind), the -1 and -2.
    __m512i sum = _mm512_mask_add_epi8(v, m[0], v, _mm512_alignr_epi8(ahead, v, 1));
    sum = _mm512_mask_add_epi8(sum, m[1], sum, _mm512_alignr_epi8(ahead, v, 2));
    sum = _mm512_mask_add_epi8(sum, m[2], sum, _mm512_alignr_epi8(v, behind, 15));
    sum = _mm512_mask_add_epi8(sum, m[3], sum, _mm512_alignr_epi8(v, behind, 14));
    const __m512i d = _mm512_sub_epi8(_mm512_add_epi8(v, _mm512_add_epi8(v, v)), sum);
    // The sign is kept as a mask and only the magnitude is scaled, so one saturating add or
    // subtract per lane applies it.
    const __mmask64 negative = _mm512_movepi8_mask(d);
    __m512i a = _mm512_abs_epi8(d);
#pragma GCC unroll 1
    for (int k = 0; k < up; ++k) a = _mm512_adds_epu8(a, a);
    if (down) {
      // Rounding the negative side up floors the signed shift.
      a = _mm512_mask_add_epi8(a, negative, a, roundUp);
      a = _mm512_and_si512(_mm512_srl_epi16(a, downCount), downMask);
    }
    const __m512i c8 = _mm512_slli_epi16(v, 3);
    const __m512i r = _mm512_mask_subs_epu8(_mm512_adds_epu8(c8, a), negative, c8, a);
    // `out` may be `in`: the input of group g + 1 was read already.
    if (g < kGroups - 1)
      _mm512_storeu_si512(out + 64 * g, r);
    else
      _mm512_mask_storeu_epi8(out + 64 * g, kTail, r);
    prev = v;
    v = next;
    // Past the last group nothing is loaded and next keeps an old group; only positions past the
    // row would take neighbours from it.
    if (g + 2 < kGroups - 1)
      next = tone(_mm512_loadu_si512(in + 64 * (g + 2)));
    else if (g + 2 == kGroups - 1)
      next = tone(_mm512_maskz_loadu_epi8(kTail, in + 64 * (g + 2)));
  }
}

// The steps form is used only when BuildToneSteps marked the steps usable.
QVF_SCALER_AVX512_TARGET void ToneSaturateRowAvx512(const uint8_t* in, const uint8_t* tone, const ToneSteps* steps,
                                                    int shift, uint8_t* out) {
  if (steps && steps->usable)
    ToneSaturateRowAvx512(in, StepLookup512(*steps), shift, out);
  else
    ToneSaturateRowAvx512(in, TableLookup512(tone), shift, out);
}
#undef QVF_SCALER_AVX512_TARGET

// Four bytes from each row, widened to doubles; the same products and sum
// as the scalar blend, truncated.
__attribute__((target("avx2"), always_inline)) inline __m128i BlendFour(__m128i x, __m128i y, __m256d wa,
                                                                         __m256d wc) {
  const __m256d da = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(x));
  const __m256d dc = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(y));
  // cvtt truncates toward zero, like std::trunc.
  return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(da, wa), _mm256_mul_pd(dc, wc)));
}

__attribute__((target("avx2"))) void BlendRowsAvx2(const uint8_t* a, const uint8_t* c, double fy, int n,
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
    // The packs narrow the 32-bit lanes to bytes with unsigned saturation.
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(r0, r1), _mm_packus_epi32(r2, r3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), bytes);
  }
  for (; k < n; ++k) out[k] = uint8_t(std::trunc(a[k] * (1 - fy) + c[k] * fy));
}

// One pixel's three channels (and a fourth byte, ignored) blended from the
// four source pixels at a, b (row 1) and c, d (row 2), in the scalar order.
__attribute__((target("avx2"))) void BlendPixelsAvx2(const uint8_t* r1, const uint8_t* r2, double fy,
                                                    const int* colA, const int* colB, const double* colFrac,
                                                    int wide, uint8_t* out) {
  const __m256d wy0 = _mm256_set1_pd(1 - fy), wy1 = _mm256_set1_pd(fy);
  auto load = [](const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(int(v));
  };
  // Each of a, b, c and d reads 4 bytes, so colB[i] + 4 must stay within the row; BlendPixels
  // passes a count that keeps that.
  for (int i = 0; i < wide; ++i, out += 3) {
    const __m256d a = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(load(r1 + colA[i])));
    const __m256d b = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(load(r1 + colB[i])));
    const __m256d c = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(load(r2 + colA[i])));
    const __m256d d = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(load(r2 + colB[i])));
    const __m256d wx0 = _mm256_set1_pd(1 - colFrac[i]), wx1 = _mm256_set1_pd(colFrac[i]);
    const __m256d top = _mm256_add_pd(_mm256_mul_pd(a, wx0), _mm256_mul_pd(b, wx1));
    const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(c, wx0), _mm256_mul_pd(d, wx1));
    const __m128i v = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(top, wy0), _mm256_mul_pd(bottom, wy1)));
    // v's four 32-bit lanes are narrowed to bytes; the low 4 bytes are the three channels and the
    // ignored fourth.
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(v, v), v);
    const uint32_t w = uint32_t(_mm_cvtsi128_si32(bytes));
    std::memcpy(out, &w, 4);  // the fourth byte is the next pixel's, written after
  }
}

bool HasAvx2() {
  // Detected once, on the first call.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

ScalerSimd DetectScalerSimd() {
#if defined(QVF_SCALER_AVX2)
  // AVX-512 here needs both the byte-word and the foundation sets.
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f")) return ScalerSimd::kAvx512;
  if (__builtin_cpu_supports("avx2")) return ScalerSimd::kAvx2;
#endif
  return ScalerSimd::kNone;
}

}  // namespace

void ToneSaturateRowPortable(const uint8_t* in, const uint8_t* tone, int shift, uint8_t* out) {
  for (int k = 0; k < kRowBytes24; ++k) out[k] = tone[in[k]];
  SaturateRowPortable(out, shift);
}

// A table that ever decreases gives the default, unusable steps. Otherwise, per high nibble h,
// base is tone[16h] >> 3 and at[j] the first low nibble where the value has gone up j + 1 times,
// 16 if never; a row needing more than kMaxToneSteps also gives up. A row whose tones >> 3 begin
// 4, 4, 5, 7 gives base 4, at[0] = 2 and at[1] = at[2] = 3.
ToneSteps BuildToneSteps(const uint8_t* tone) {
  ToneSteps s;
  for (int x = 1; x < 256; ++x)
    if (tone[x] < tone[x - 1]) return s;
  for (int h = 0; h < 16; ++h) {
    const int first = tone[16 * h] >> 3;
    s.base[h] = uint8_t(first);
    for (int j = 0; j < kMaxToneSteps; ++j) s.at[j][h] = 16;
    int reached = first;
    for (int lo = 1; lo < 16; ++lo)
      for (const int v = tone[16 * h + lo] >> 3; reached < v; ++reached) {
        if (reached - first >= kMaxToneSteps) return ToneSteps{};
        s.at[reached - first][h] = uint8_t(lo);
      }
    // depth is the most steps any row needs, so the lookups compare against no more than that.
    s.depth = std::max(s.depth, reached - first);
  }
  s.usable = true;
  return s;
}

void ToneSaturateRow(const uint8_t* in, const uint8_t* tone, int shift, uint8_t* out) {
  ToneSaturateRow(in, tone, ToneSteps{}, shift, out);
}

ScalerSimd BestScalerSimd() {
  static const ScalerSimd best = DetectScalerSimd();
  return best;
}

void ToneSaturateRow(const uint8_t* in, const uint8_t* tone, const ToneSteps& steps, int shift, uint8_t* out) {
  // The level is also capped at kDefaultScalerSimd.
  ToneSaturateRow(in, tone, steps, shift, out, std::min(BestScalerSimd(), kDefaultScalerSimd));
}

void ToneSaturateRow(const uint8_t* in, const uint8_t* tone, const ToneSteps& steps, int shift, uint8_t* out,
                     ScalerSimd simd) {
  // A level above what the CPU has is lowered to it.
  simd = std::min(simd, BestScalerSimd());
#if defined(QVF_SCALER_AVX2)
  // The vector paths need a shift in 0..31; other shifts go to the scalar loop.
  if (shift >= 0 && shift < 32) {
    if (simd == ScalerSimd::kAvx512) return ToneSaturateRowAvx512(in, tone, &steps, shift, out);
    if (simd == ScalerSimd::kAvx2) return ToneSaturateRowAvx2(in, tone, &steps, shift, out);
  }
#else
  (void)steps;
#endif
  // Steps of 8 rely on kRowBytes24 being a multiple of 8.
  for (int k = 0; k < kRowBytes24; k += 8) {
    out[k] = tone[in[k]], out[k + 1] = tone[in[k + 1]], out[k + 2] = tone[in[k + 2]];
    out[k + 3] = tone[in[k + 3]], out[k + 4] = tone[in[k + 4]], out[k + 5] = tone[in[k + 5]];
    out[k + 6] = tone[in[k + 6]], out[k + 7] = tone[in[k + 7]];
  }
  SaturateRow(out, shift);
}

void BlendRowsPortable(const uint8_t* a, const uint8_t* c, double fy, int n, uint8_t* out) {
  for (int k = 0; k < n; ++k) out[k] = uint8_t(std::trunc(a[k] * (1 - fy) + c[k] * fy));
}

void BlendRows(const uint8_t* a, const uint8_t* c, double fy, int n, uint8_t* out) {
#if defined(QVF_SCALER_AVX2)
  if (HasAvx2()) return BlendRowsAvx2(a, c, fy, n, out);
#endif
  BlendRowsPortable(a, c, fy, n, out);
}

void BlendPixelsPortable(const uint8_t* r1, const uint8_t* r2, double fy, const int* colA, const int* colB,
                         const double* colFrac, int n, uint8_t* o) {
  // With fy = 0 the second row is never read, and fx = 0 copies the pixel exactly.
  if (fy == 0) {
    for (int i = 0; i < n; ++i, o += 3) {
      const uint8_t* a = r1 + colA[i];
      const double fx = colFrac[i];
      if (fx == 0) {
        o[0] = a[0];
        o[1] = a[1];
        o[2] = a[2];
        continue;
      }
      const uint8_t* b = r1 + colB[i];
      for (int c = 0; c < 3; ++c) o[c] = uint8_t(std::trunc(a[c] * (1 - fx) + b[c] * fx));
    }
    return;
  }
  for (int i = 0; i < n; ++i, o += 3) {
    const uint8_t* a = r1 + colA[i];
    const uint8_t* c2 = r2 + colA[i];
    const double fx = colFrac[i];
    if (fx == 0) {
      for (int c = 0; c < 3; ++c) o[c] = uint8_t(std::trunc(a[c] * (1 - fy) + c2[c] * fy));
      continue;
    }
    const uint8_t* b = r1 + colB[i];
    const uint8_t* d = r2 + colB[i];
    for (int c = 0; c < 3; ++c)
      o[c] = uint8_t(std::trunc((a[c] * (1 - fx) + b[c] * fx) * (1 - fy) + (c2[c] * (1 - fx) + d[c] * fx) * fy));
  }
}

void BlendPixels(const uint8_t* r1, const uint8_t* r2, double fy, const int* colA, const int* colB,
                 const double* colFrac, int n, int wide, uint8_t* o) {
  int done = 0;
#if defined(QVF_SCALER_AVX2)
  // With fx or fy 0 the full sum gives what the shorter ones give: the
  // products by 1 and 0 are exact.
  if (HasAvx2() && wide > 0) {
    // The vector loop stops one short of the last pixel because each 4-byte store spills into the
    // next pixel's first byte, which only a later pixel rewrites.
    done = std::min(wide, n - 1);
    BlendPixelsAvx2(r1, r2, fy, colA, colB, colFrac, done, o);
  }
#endif
  BlendPixelsPortable(r1, r2, fy, colA + done, colB + done, colFrac + done, n - done, o + 3 * done);
}

void SharpenRowPortable(const uint8_t* above, const uint8_t* row, const uint8_t* below, const uint8_t* detail,
                        uint8_t* out) {
  // Copying first leaves the end pixels unchanged.
  std::memcpy(out, row, kRowBytes24);
  for (int p = 1; p < kFrameWidth - 1; ++p) {
    // Only the first byte of each pixel decides its step: its four neighbours' first bytes are
    // averaged, and the difference, looked up in detail with its sign kept, is added to all three
    // channels. detail must cover indexes 0 to 255.
    const int avg = (above[3 * p] + below[3 * p] + row[3 * p - 3] + row[3 * p + 3]) >> 2;
    const int diff = row[3 * p] - avg;
    const int d = diff >= 0 ? detail[diff] : -detail[-diff];
    for (int c = 0; c < 3; ++c) out[3 * p + c] = ClampByte(row[3 * p + c] + d);
  }
}

void SharpenRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, const uint8_t* detail,
                uint8_t* out) {
#if defined(__SSE2__)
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
    // The 16-bit add followed by packus clamps each channel to 0..255, as ClampByte does.
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(b, zero), _mm_load_si128(reinterpret_cast<const __m128i*>(step + k)));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(b, zero), _mm_load_si128(reinterpret_cast<const __m128i*>(step + k + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
  }
#else
  SharpenRowPortable(above, row, below, detail, out);
#endif
}

void SaturateRowPortable(uint8_t* row, int shift) {
  for (int p = 0; p < kFrameWidth; ++p) {
    uint8_t* q = row + 3 * p;
    const int b0 = q[0], b1 = q[1], b2 = q[2];
    // Each channel is pushed away from the other two by (2b - others) >> shift, all from the
    // original bytes: (200, 100, 60) with shift 2 gives (255, 85, 15).
    q[0] = ClampByte(b0 + ((2 * b0 - b1 - b2) >> shift));
    q[1] = ClampByte(b1 + ((2 * b1 - b0 - b2) >> shift));
    q[2] = ClampByte(b2 + ((2 * b2 - b0 - b1) >> shift));
  }
}

void SaturateRow(uint8_t* row, int shift) {
#if defined(__SSE2__)
  // 16-bit lanes hold 3 * 255 + 510 at most; shifts above 15 act as 15.
  if (shift >= 0 && shift < 32) {
    // 8 zero lanes before and after the widened row let SaturateLanes read 2 lanes past either
    // end.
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
      // The high half is the next 8-lane group, one phase on.
      const __m128i hi = SaturateLanes(w + 16 + i, (phase + 1) % 3, count);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_packus_epi16(lo, hi));
    }
    return;
  }
#endif
  SaturateRowPortable(row, shift);
}

// rx and ry are source pixels per picture column and row. changeScale stretches each axis on its
// own; fullOut 0 fits the whole window, using the larger step on both axes and shrinking the other
// dimension; any other fullOut fills the picture with the smaller step and crops the window evenly
// through row0 and col0.
ScaleGeometry ComputeScaleGeometry(int srcWidth, int srcHeight, const MovieSettings& s) {
  ScaleGeometry g;
  const int cw = srcWidth, ch = srcHeight;
  const int W = s.imageWidth, H = s.imageHeight;
  g.windowWidth = cw;
  g.windowHeight = ch;
  const double rx = double(cw) / W;
  // ry passes through float, as does rowStep whenever it takes rx, while colStep keeps rx exact.
  const float ry = float(double(ch) / H);
  const double ryd = ry;
  const double rxSingle = float(rx);
  g.pictureWidth = W;
  g.pictureHeight = H;
  if (s.changeScale != 0) {
    g.rowStep = ryd;
    g.colStep = rx;
  } else if (s.fullOut == 0) {
    // With changeScale and fullOut 0, a 640×480 window into a 240×160 picture has rx ≈ 2.667 and
    // ry = 3, so both steps are 3 and the width is trunc(640 / 3) = 213.
    if (ryd > rx) {
      g.rowStep = g.colStep = ryd;
      g.pictureWidth = int(std::trunc(cw / ryd));
    } else {
      g.rowStep = rxSingle;
      g.colStep = rx;
      g.pictureHeight = int(std::trunc(ch / rx));
    }
  } else {
    double r;
    if (ryd >= rx) {
      g.rowStep = rxSingle;
      g.colStep = rx;
      r = rx;
    } else {
      g.rowStep = g.colStep = ryd;
      r = ryd;
    }
    g.row0 = (ch - int(std::trunc(H * r))) / 2;
    g.col0 = (cw - int(std::trunc(W * r))) / 2;
  }
  g.pictureWidth = std::clamp(g.pictureWidth, 0, kFrameWidth);
  g.pictureHeight = std::clamp(g.pictureHeight, 0, kFrameHeight);
  g.row0 = std::max(g.row0, 0);
  g.col0 = std::max(g.col0, 0);
  // The margins centre the picture in the frame; marginBelow counts from the bottom, since Scale
  // stores rows bottom-up.
  g.marginBelow = (kFrameHeight - g.pictureHeight) / 2;
  g.marginLeft = (kFrameWidth - g.pictureWidth) / 2;
  return g;
}

// Lists, sorted and without repeats, the source rows and column indexes (pixels, not bytes) that
// Scale reads for these settings; both lists are empty for a non-positive size.
SourceUse SourceUseOf(int srcWidth, int srcHeight, const MovieSettings& settings) {
  SourceUse use;
  if (srcWidth <= 0 || srcHeight <= 0) return use;
  // The same steps as Scale; a neighbour of weight 0 counts as unread (its
  // product adds an exact 0 where the vector code loads it anyway).
  const ScaleGeometry g = ComputeScaleGeometry(srcWidth, srcHeight, settings);
  const int lastCol = srcWidth - 1;
  const int lastRow = std::min(g.windowHeight, srcHeight) - 1;
  // More than 400 window rows are read as interlaced, as in Scale.
  const bool tall = g.windowHeight > 400;
  for (int i = 0; i < g.pictureWidth; ++i) {
    const double x = i * g.colStep;
    const int ix = int(std::trunc(x));
    use.columns.push_back(std::min(g.col0 + ix, lastCol));
    if (x - ix != 0) use.columns.push_back(std::min(g.col0 + ix + 1, lastCol));
  }
  for (int j = 0; j < g.pictureHeight; ++j) {
    const double y = j * g.rowStep;
    int iy = int(std::trunc(y));
    double fy;
    int step = 1;
    if (!tall) {
      fy = y - iy;
    } else {
      if (iy & 1) --iy;
      fy = (y - iy) * 0.5;
      step = 2;
    }
    use.rows.push_back(std::min(g.row0 + iy, lastRow));
    // A neighbour row of weight 0 is left out, as Scale never reads it.
    if (fy != 0) use.rows.push_back(std::min(g.row0 + iy + step, lastRow));
  }
  for (std::vector<int>* v : {&use.rows, &use.columns}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  return use;
}

FrameScaler::FrameScaler() { temp_.fill(0); }

void FrameScaler::Scale(const PictureTables& tables, const MovieSettings& settings,
                        const SourcePicture& src, WorkingFrame& out) {
  if (src.width <= 0 || src.height <= 0) return;
  const ScaleGeometry g = ComputeScaleGeometry(src.width, src.height, settings);
  const size_t stride = SourceStride(src.width);
  const size_t rowBytes = size_t(src.width) * 3;
  if (blackRow_.size() < rowBytes) blackRow_.assign(rowBytes, 0);
  const int lastCol = src.width - 1;
  const int lastRow = std::min(g.windowHeight, src.height) - 1;

  auto sourceRow = [&](int k) -> const uint8_t* {
    // Rows past the window or the source repeat the last one.
    const int row = std::min(g.row0 + k, lastRow);
    const size_t start = size_t(row) * stride;
    // Any source row that would run past src.size reads as this zero row.
    if (start + rowBytes > src.size) return blackRow_.data();
    return src.data + start;
  };

  // Columns taken one for one (the source as wide as the picture) make each
  // unblended row a plain copy. Columns taken whole (no horizontal blend)
  // are gathered first; the two rows are then blended as plain byte runs.
  bool plainColumns = true, wholeColumns = true;
  for (int i = 0; i < g.pictureWidth; ++i) {
    const double x = i * g.colStep;
    const int ix = int(std::trunc(x));
    colFrac_[i] = x - ix;
    // Byte offsets of each column's pixel and its right neighbour, both held at the last column,
    // so colA_ is never above colB_.
    colA_[i] = 3 * std::min(g.col0 + ix, lastCol);
    colB_[i] = 3 * std::min(g.col0 + ix + 1, lastCol);
    // plainColumns means the picture row is one contiguous run of the source, starting at
    // colA_[0].
    plainColumns = plainColumns && colFrac_[i] == 0 && colA_[i] == colA_[0] + 3 * i;
    wholeColumns = wholeColumns && colFrac_[i] == 0;
  }
  // Pixels copied four bytes at a time (the fourth is overwritten by the
  // next pixel) while that stays inside the source row.
  int wide = 0;
  while (wide < g.pictureWidth - 1 && size_t(colA_[wide]) + 4 <= rowBytes) ++wide;
  // Both counts stop short of the last pixel, so no 4-byte write passes the picture's end;
  // wideBlend checks colB_, which is never below colA_.
  int wideBlend = 0;
  while (wideBlend < g.pictureWidth - 1 && size_t(colB_[wideBlend]) + 4 <= rowBytes) ++wideBlend;
  auto gather = [&](const uint8_t* r, uint8_t* to) -> const uint8_t* {
    // A plain run is used where it lies, with no copy.
    if (plainColumns) return r + colA_[0];
    for (int i = 0; i < wide; ++i) std::memcpy(to + 3 * i, r + colA_[i], 4);
    for (int i = wide; i < g.pictureWidth; ++i) std::memcpy(to + 3 * i, r + colA_[i], 3);
    return to;
  };

  // Sharpening reads neighbouring rows, so the toned rows go to temp_, cleared so its margins are
  // zero, and the sharpened frame goes to out.
  const bool sharpen = settings.enhance != 10;
  WorkingFrame& dest = sharpen ? temp_ : out;
  if (sharpen) temp_.fill(0);
  // row's margins are zeroed once and never written, since each pass writes just 3 * pictureWidth
  // bytes from marginLeft.
  uint8_t row[kRowBytes24] = {};
  const int S = settings.saturationShift;
  const bool tall = g.windowHeight > 400;
  const uint8_t* const tone = tables.tone.data();
  bool fiveBitTone = true;
  // Vector toning needs every tone byte to be a multiple of 8, that is 5 bits per channel.
  for (uint8_t t : tables.tone) fiveBitTone = fiveBitTone && (t & 7) == 0;
  const ToneSteps steps = fiveBitTone ? BuildToneSteps(tables.tone.data()) : ToneSteps{};

  for (int j = 0; j < g.pictureHeight; ++j) {
    const double y = j * g.rowStep;
    int iy = int(std::trunc(y));
    double fy;
    int step = 1;
    if (!tall) {
      fy = y - iy;
    } else {
      // Tall sources are interlaced: stay within one field.
      if (iy & 1) --iy;
      // Example: y = 5.5 gives iy = 4 and fy = 0.75, a blend of rows 4 and 6.
      fy = (y - iy) * 0.5;
      step = 2;
    }
    const uint8_t* r1 = sourceRow(iy);
    // The second row is fetched only when it has weight.
    const uint8_t* r2 = fy != 0 ? sourceRow(iy + step) : nullptr;
    uint8_t* o = row + 3 * g.marginLeft;
    const uint8_t* in = row;  // the row to tone
    if (wholeColumns) {
      // A whole column blends only vertically: trunc(a * (1 - fy) + c * fy),
      // the same sum as below with fx = 0.
      if (fy == 0) {
        // Unblended rows are gathered straight into place; a source row
        // taken whole across the frame is toned where it lies.
        const uint8_t* a = gather(r1, o);
        // A full-width plain run is toned straight from the source, with no copy into row.
        if (a != o && g.pictureWidth == kFrameWidth)
          in = a;
        else if (a != o)
          std::memcpy(o, a, size_t(3 * g.pictureWidth));
      } else {
        BlendRows(gather(r1, gathered_[0]), gather(r2, gathered_[1]), fy, 3 * g.pictureWidth, o);
      }
    } else {
      // With fy = 0, r1 is passed as the second row too; its zero weight leaves the sum unchanged.
      BlendPixels(r1, fy != 0 ? r2 : r1, fy, colA_, colB_, colFrac_, g.pictureWidth, wideBlend, o);
    }
    // Picture row j goes to frame row kFrameHeight - 1 - marginBelow - j, as storage is bottom-up.
    uint8_t* d = dest.data() + (kFrameHeight - 1 - g.marginBelow - j) * kRowBytes24;
    if (fiveBitTone) {
      ToneSaturateRow(in, tone, steps, S, d);
    } else {
      for (int k = 0; k < kRowBytes24; ++k) d[k] = tone[in[k]];
      SaturateRow(d, S);
    }
  }
  if (!sharpen) return;

  const uint8_t* t = temp_.data();
  uint8_t* w = out.data();
  // The first and last rows are not sharpened: the first is copied from temp_, and the last
  // repeats the sharpened row before it.
  std::memcpy(w, t, kRowBytes24);
  for (int r = 1; r < kFrameHeight - 1; ++r) {
    const uint8_t* tr = t + r * kRowBytes24;
    // Storage is bottom-up, so the row above on screen is the next one in memory.
    SharpenRow(tr + kRowBytes24, tr, tr - kRowBytes24, tables.detail.data(), w + r * kRowBytes24);
  }
  std::memcpy(w + (kFrameHeight - 1) * kRowBytes24, w + (kFrameHeight - 2) * kRowBytes24, kRowBytes24);
}

}  // namespace qvf
