// The block statistics with AVX2: sixteen blocks to a vector.
#include <bit>

#include "codec/block_test_kernels.h"
#include "codec/block_tree.h"

#if defined(QVF_X86)
#include <immintrin.h>

#include "codec/vector_target.h"

// See reconstruction_kernels_ssse3.cpp for why the target is set after the headers.
QVF_VECTOR_BEGIN("avx2")

namespace qvf {
namespace {

// The statistics of all blocks of a macroblock are built sixteen blocks to a
// vector (16-bit lanes), in the order of their slots, quantity by quantity:
// the channel sums (added), per channel the largest value in the low byte
// and 255 minus the smallest in the high byte (bytewise maxima), and the
// largest channel difference from the reference (maxima). Group g > 0 holds
// slots 16g - 15 .. 16g, group 0 the 8x8 block in lane 0: slots 1..160 are
// whole shapes per group.
constexpr int kGroups = 11;

struct AddOp {
  static __m256i Op(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  // Per 128-bit half: the neighbouring pairs of a, then those of b.
  static __m256i Pairs(__m256i a, __m256i b) { return _mm256_hadd_epi16(a, b); }
};

struct MaxOp {
  static __m256i Op(__m256i a, __m256i b) { return _mm256_max_epu8(a, b); }
  static __m256i Pairs(__m256i a, __m256i b) {
    const __m256i evenOdd = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                             0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    const __m256i x = _mm256_shuffle_epi8(a, evenOdd), y = _mm256_shuffle_epi8(b, evenOdd);
    return _mm256_max_epu8(_mm256_unpacklo_epi64(x, y), _mm256_unpackhi_epi64(x, y));
  }
};

inline __m256i LowHalves(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x20); }
inline __m256i HighHalves(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x31); }

// Every group of one quantity from its pixels: p[0] holds rows 0 and 2
// (128-bit halves, pixel x in lane x), p[1] rows 1 and 3, p[2] rows 4 and 6,
// p[3] rows 5 and 7. Each shape comes from the one whose layout pairs
// straight into its slot order.
template <class O>
inline void ReduceAvx2(const __m256i* p, __m256i* g) {
  const __m256i v2a = O::Op(p[0], p[1]), v2b = O::Op(p[2], p[3]);  // 1x2: rows 01 | 23, 45 | 67
  const __m256i lo = LowHalves(v2a, v2b), hi = HighHalves(v2a, v2b);  // rows 01 | 45, 23 | 67
  const __m256i v4 = O::Op(lo, hi);                                    // 1x4
  const __m256i q22 = O::Pairs(lo, hi);                                // 2x2
  const __m256i h2a = O::Pairs(p[0], p[1]), h2b = O::Pairs(p[2], p[3]);  // 2x1: rows 0..3, 4..7
  const __m256i h4 = O::Pairs(LowHalves(h2a, h2b), HighHalves(h2a, h2b));  // 4x1
  const __m256i g24 = O::Pairs(LowHalves(v4, q22), HighHalves(v4, q22));   // 2x4 | 4x2
  const __m256i m = LowHalves(v4, h4), n = HighHalves(v4, h4);
  g[2] = _mm256_blend_epi32(O::Op(m, n), O::Pairs(m, n), 0xF0);  // 1x8 | 8x1
  g[3] = g24;
  g[4] = v4;
  g[5] = h4;
  g[6] = q22;
  g[7] = v2a;
  g[8] = v2b;
  g[9] = h2a;
  g[10] = h2b;
  // The shapes of 32 pixels and more: from the 2x4 and 4x2 blocks.
  const __m256i k = O::Pairs(g24, g24);                        // 4x4 4x4 | 8x2 8x2
  const __m256i ks = _mm256_permute2x128_si256(k, k, 0x01);    // 8x2 8x2 | 4x4 4x4
  const __m256i v28 = O::Op(g24, _mm256_unpacklo_epi64(g24, g24));  // 2x8 in lanes 4..7
  // From the 4x4 blocks in lanes 0..3: 4x8 (0 with 2, 1 with 3), 8x4 (0
  // with 1, 2 with 3).
  const __m256i first = _mm256_setr_epi8(0, 1, 2, 3, 0, 1, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i second = _mm256_setr_epi8(4, 5, 6, 7, 2, 3, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i big = O::Op(_mm256_shuffle_epi8(k, first), _mm256_shuffle_epi8(k, second));
  g[1] = _mm256_blend_epi32(_mm256_blend_epi32(big, v28, 0x0C), _mm256_blend_epi32(k, ks, 0xC0), 0xF0);
  g[0] = O::Op(big, _mm256_srli_si256(big, 2));  // 8x8
}

// Per group and lane: the multipliers whose high product halves a sum into
// the block's mean, and into the mean's 5 upper bits.
struct MeanMultipliers {
  alignas(32) uint16_t mean[kGroups][16];
  alignas(32) uint16_t top5[kGroups][16];
  constexpr MeanMultipliers() : mean{}, top5{} {
    for (int g = 0; g < kGroups; ++g)
      for (int lane = 0; lane < 16; ++lane) {
        const int slot = g == 0 ? 0 : 16 * g - 15 + lane;
        int shape = kShapeCount - 1;
        while (kShapes[shape].firstSlot > slot) --shape;
        const int shift = std::countr_zero(unsigned(kShapes[shape].w * kShapes[shape].h));
        mean[g][lane] = uint16_t(1 << (16 - shift));
        top5[g][lane] = uint16_t(1 << (13 - shift));
      }
  }
};
constexpr MeanMultipliers kMeanMultipliers;

// The flat entries (bin in the low byte, state 0) and colours of a group.
inline void FlatGroupAvx2(const __m256i* sums, const __m256i* extremes, int g, __m256i& entry,
                                   __m256i& colour) {
  const __m256i toMean = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMeanMultipliers.mean[g]));
  const __m256i toTop5 = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMeanMultipliers.top5[g]));
  const __m256i dup = _mm256_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14,  //
                                       0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14);
  const __m256i flip = _mm256_set1_epi16(short(0xFF00));
  __m256i dev = _mm256_setzero_si256(), top[3];
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const __m256i mean = _mm256_mulhi_epu16(sums[c], toMean);
    // Mean and 255 - mean against the largest value and 255 - the smallest:
    // the deviations above and below, bytewise.
    dev = _mm256_max_epu8(dev, _mm256_subs_epu8(extremes[c], _mm256_xor_si256(_mm256_shuffle_epi8(mean, dup), flip)));
    top[c] = _mm256_mulhi_epu16(sums[c], toTop5);
  }
  dev = _mm256_max_epu8(dev, _mm256_slli_epi16(dev, 8));  // the largest in the high byte
  entry = _mm256_add_epi16(_mm256_min_epu16(_mm256_srli_epi16(dev, 11), _mm256_set1_epi16(7)), _mm256_set1_epi16(1));
  colour = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(top[0], 10), _mm256_slli_epi16(top[1], 5)), top[2]);
}

// Blue, green, red of pixels 0..7 of rows y (low 128-bit half) and y + 2
// (high): bg holds blue in bytes 0..7 and green in 8..15, r red in 0..7.
alignas(32) constexpr uint8_t kRowShuffles[32] = {
    0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, 0x80, 0x80, 0x80, 0x80,  // pixels 0..3 of bytes 0..15
    4, 7, 10, 13, 5, 8, 11, 14, 6, 9, 12, 15, 0x80, 0x80, 0x80, 0x80,  // pixels 4..7 of bytes 8..23
};
inline __m256i RowsYAndY2Avx2(const uint8_t* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * kRowBytes24)), 1);
}
inline void PlanarRowsAvx2(const uint8_t* p, __m256i& bg, __m256i& r) {
  const __m256i x = _mm256_shuffle_epi8(RowsYAndY2Avx2(p), _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kRowShuffles))));
  const __m256i y = _mm256_shuffle_epi8(RowsYAndY2Avx2(p + 8), _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kRowShuffles + 16))));
  bg = _mm256_unpacklo_epi32(x, y);
  r = _mm256_unpackhi_epi32(x, y);
}

inline __m256i AbsDiffAvx2(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

void BlockStatsAvx2(const uint8_t* cur, const uint8_t* ref, BlockStats& out) {
  // Per quantity (sums of blue, green, red; extremes of blue, green, red;
  // difference) its rows as ReduceAvx2 takes them.
  __m256i rows[7][4];
  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi8(-1);
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const int y = k < 2 ? k : k + 2;
    __m256i bg, r, fbg, fr;
    PlanarRowsAvx2(cur + kRowBytes24 * y, bg, r);
    PlanarRowsAvx2(ref + kRowBytes24 * y, fbg, fr);
    const __m256i dbg = AbsDiffAvx2(bg, fbg), dr = AbsDiffAvx2(r, fr);
    const __m256i d = _mm256_max_epu8(_mm256_max_epu8(dbg, dr), _mm256_unpackhi_epi64(dbg, dbg));
    const __m256i nbg = _mm256_xor_si256(bg, ones), nr = _mm256_xor_si256(r, ones);
    rows[0][k] = _mm256_unpacklo_epi8(bg, zero);
    rows[1][k] = _mm256_unpackhi_epi8(bg, zero);
    rows[2][k] = _mm256_unpacklo_epi8(r, zero);
    rows[3][k] = _mm256_unpacklo_epi8(bg, nbg);
    rows[4][k] = _mm256_unpackhi_epi8(bg, nbg);
    rows[5][k] = _mm256_unpacklo_epi8(r, nr);
    rows[6][k] = _mm256_unpacklo_epi8(d, zero);
  }
  __m256i groups[7][kGroups];
#pragma GCC unroll 3
  for (int q = 0; q < 3; ++q) ReduceAvx2<AddOp>(rows[q], groups[q]);
#pragma GCC unroll 4
  for (int q = 3; q < 7; ++q) ReduceAvx2<MaxOp>(rows[q], groups[q]);
  auto flatAt = [&out](int slot) { return reinterpret_cast<__m256i*>(out.flat + BlockStats::kSlotBase + slot); };
  auto colourAt = [&out](int slot) { return reinterpret_cast<__m256i*>(out.colour + BlockStats::kSlotBase + slot); };
#pragma GCC unroll 11
  for (int g = 0; g < kGroups; ++g) {
    const __m256i sums[3] = {groups[0][g], groups[1][g], groups[2][g]};
    const __m256i extremes[3] = {groups[3][g], groups[4][g], groups[5][g]};
    __m256i entry, colour;
    FlatGroupAvx2(sums, extremes, g, entry, colour);
    if (g == 0) {
      out.flat[BlockStats::kSlotBase] = FlatEntry{uint8_t(_mm256_extract_epi16(entry, 0)), 0};
      out.colour[BlockStats::kSlotBase] = uint16_t(_mm256_extract_epi16(colour, 0));
      out.skip[BlockStats::kSlotBase] = uint8_t(_mm256_extract_epi16(groups[6][0], 0));
      continue;
    }
    _mm256_store_si256(flatAt(16 * g - 15), entry);
    _mm256_store_si256(colourAt(16 * g - 15), colour);
    if (g % 2 == 0)
      _mm256_store_si256(reinterpret_cast<__m256i*>(out.skip + BlockStats::kSlotBase + 16 * g - 31),
                         _mm256_permute4x64_epi64(_mm256_packus_epi16(groups[6][g - 1], groups[6][g]), 0xD8));
  }
}

}  // namespace

void AddBlockTestKernelsAvx2(BlockTestKernels& k) { k.blockStats = BlockStatsAvx2; }

}  // namespace qvf
QVF_VECTOR_END
#else
namespace qvf {
void AddBlockTestKernelsAvx2(BlockTestKernels&) {}
}  // namespace qvf
#endif
