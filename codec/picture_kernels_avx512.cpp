// The scaler's tone step with AVX-512, 64 bytes at a time.
#include <algorithm>
#include <cstring>

#include "codec/picture_kernels.h"

#if defined(QVF_X86)
#include <immintrin.h>

#include "codec/vector_target.h"

// See picture_kernels_avx2.cpp for why the target is set after the headers.
QVF_VECTOR_BEGIN("avx512f,avx512bw,avx512vl")

namespace qvf {
namespace {


// The same with 64-byte groups. Without byte permutes across lanes the
// lookups stay 16-entry shuffles repeated in each 128-bit lane; masks pick
// the neighbours and the side of the clamp instead of blends.
struct NeighbourBits {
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

// 16 bytes into every lane (the unmasked form trips -Wmaybe-uninitialized).
inline __m512i Broadcast16(const uint8_t* p) {
  return _mm512_maskz_broadcast_i32x4(__mmask16(0xFFFF), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// The 5-bit tone of 64 input bytes through the steps of the table.
struct StepLookup512 {
  __m512i base, at[kMaxToneSteps];
  int depth;
  explicit StepLookup512(const ToneSteps& s) : depth(s.depth) {
    base = Broadcast16(s.base);
    for (int j = 0; j < depth; ++j) at[j] = Broadcast16(s.at[j]);
  }
  __m512i operator()(__m512i x) const {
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
  explicit TableLookup512(const uint8_t* tone) {
    for (int h = 0; h < 16; ++h) part[h] = Broadcast16(tone + 16 * h);
  }
  __m512i operator()(__m512i x) const {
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
void ToneSaturateRowAvx512(const uint8_t* in, const Lookup& tone, int shift, uint8_t* out) {
  constexpr int kGroups = (kRowBytes24 + 63) / 64;
  constexpr __mmask64 kTail = (uint64_t(1) << (kRowBytes24 % 64)) - 1;
  static_assert(kRowBytes24 % 64 != 0);
  const int up = shift <= 3 ? 3 - shift : 0;
  const int down = shift > 3 ? std::min(shift - 3, 6) : 0;  // |d| <= 62
  const __m128i downCount = _mm_cvtsi32_si128(down);
  const __m512i downMask = _mm512_set1_epi8(char(0xFF >> down));
  const __m512i roundUp = _mm512_set1_epi8(char((1 << down) - 1));
  __m512i prev = _mm512_setzero_si512(), v = tone(_mm512_loadu_si512(in)), next = tone(_mm512_loadu_si512(in + 64));
  for (int g = 0; g < kGroups; ++g) {
    // Lanes shifted by 16 bytes, then the byte neighbours within them.
    const __m512i ahead = _mm512_maskz_alignr_epi64(0xFF, next, v, 2),
                  behind = _mm512_maskz_alignr_epi64(0xFF, v, prev, 6);
    const uint64_t* m = kNeighbourBits.m[(64 * g) % 3];
    __m512i sum = _mm512_mask_add_epi8(v, m[0], v, _mm512_alignr_epi8(ahead, v, 1));
    sum = _mm512_mask_add_epi8(sum, m[1], sum, _mm512_alignr_epi8(ahead, v, 2));
    sum = _mm512_mask_add_epi8(sum, m[2], sum, _mm512_alignr_epi8(v, behind, 15));
    sum = _mm512_mask_add_epi8(sum, m[3], sum, _mm512_alignr_epi8(v, behind, 14));
    const __m512i d = _mm512_sub_epi8(_mm512_add_epi8(v, _mm512_add_epi8(v, v)), sum);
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
    if (g + 2 < kGroups - 1)
      next = tone(_mm512_loadu_si512(in + 64 * (g + 2)));
    else if (g + 2 == kGroups - 1)
      next = tone(_mm512_maskz_loadu_epi8(kTail, in + 64 * (g + 2)));
  }
}

void ToneSaturateRowAvx512(const uint8_t* in, const uint8_t* tone, const ToneSteps* steps,
                                                    int shift, uint8_t* out) {
  if (steps && steps->usable)
    ToneSaturateRowAvx512(in, StepLookup512(*steps), shift, out);
  else
    ToneSaturateRowAvx512(in, TableLookup512(tone), shift, out);
}

void ToneSaturateRowVector(const uint8_t* in, const uint8_t* tone, const ToneSteps& steps, int shift, uint8_t* out) {
  if (shift >= 0 && shift < 32) return ToneSaturateRowAvx512(in, tone, &steps, shift, out);
  PictureKernelsAt(CpuLevel::kSse2).toneSaturateRow(in, tone, steps, shift, out);
}

}  // namespace

void AddPictureKernelsAvx512(PictureKernels& k) { k.toneSaturateRow = ToneSaturateRowVector; }

}  // namespace qvf
QVF_VECTOR_END
#else
namespace qvf {
void AddPictureKernelsAvx512(PictureKernels&) {}
}  // namespace qvf
#endif
