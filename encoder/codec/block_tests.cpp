#include "encoder/codec/block_tests.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "encoder/codec/block_halves.h"
#include "encoder/codec/block_tree.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qvf {
namespace {

constexpr int kEntries = kMacroblocks * kBlocksPerMacroblock;

int Limit(int t) { return t == 0 ? 1 : 2 * t; }

// Smallest shape number the flat test accepts outright at a pass (15: none).
int FirstOutrightShape(int pass) {
  switch (pass) {
    case 1: case 6: return kShape1x2;
    case 2: case 7: return kShape1x4;
    case 3: return kShape1x8;
    case 4: return kShape2x8;
    case 5: return kShape8x8;
    default: return kShapeCount;
  }
}

}  // namespace

BlockTests::BlockTests(Simd simd)
    : simd_(std::min(simd, BestSimd())),
      flat_(new FlatEntry[kEntries]),
      skip_(new uint8_t[kMacroblocks * kSkipStride]),
      scratch_(new Scratch{}),
      blockStatsReady_(new bool[kMacroblocks]),
      search_(NewMotionSearch()) {
  ClearCaches();
}

BlockTests::~BlockTests() = default;

void BlockTests::SetFrames(const WorkingFrame* current, const ReferenceFrame* reference) {
  cur_ = current->data();
  ref_ = reference->data();
  scratchMacroblock_ = -1;
}

void BlockTests::ClearCaches() {
  // The answer caches are cleared macroblock by macroblock as they are
  // selected (PrepareBlockStats), while those lines are about to be used.
  std::fill_n(blockStatsReady_.get(), kMacroblocks, false);
  scratchMacroblock_ = -1;
  ++generation_;
  ClearMotionCaches();
}

void BlockTests::SetParams(const AttemptParams& params) {
  params_ = params;
  for (int c = 0; c < 5; ++c) {
    const int t = params.tolerance[c];
    const int limit = params.mode == 1 ? t : Limit(t);
    skipPass_[c] = uint8_t(limit + 1);
    // A difference of 64 or more rejects whatever the tolerance.
    skipBelow_[c] = uint8_t(std::min(8 * (limit + 1), 64));
    flatPass_[c] = uint8_t(limit + 1);
  }
  firstOutright_ = params.mode == 1 ? kShapeCount : FirstOutrightShape(params.pass);
  for (int shape = 0; shape < kShapeCount; ++shape) {
    const ShapeInfo& info = kShapes[shape];
    std::fill_n(flatLimit_ + info.firstSlot, info.count, shape >= firstOutright_ ? 255 : flatPass_[info.sizeClass]);
    std::fill_n(skipBelowBySlot_ + info.firstSlot, info.count, skipBelow_[info.sizeClass]);
  }
}

void BlockTests::SetMacroblock(int m) {
  macroblock_ = m;
  mbOffset_ = MacroblockOffset(m);
  mbSlot_ = m * kBlocksPerMacroblock;
  mbFlat_ = flat_.get() + mbSlot_;
  mbSkip_ = skip_.get() + m * kSkipStride;
  if (!blockStatsReady_[m]) PrepareBlockStats();
}

namespace {

inline uint64_t BytewiseMax(uint64_t a, uint64_t b) {
#if defined(__SSE2__)
  return uint64_t(_mm_cvtsi128_si64(_mm_max_epu8(_mm_cvtsi64_si128(int64_t(a)), _mm_cvtsi64_si128(int64_t(b)))));
#else
  uint64_t r = 0;
  for (int i = 0; i < 64; i += 8) r |= std::max((a >> i) & 0xFF, (b >> i) & 0xFF) << i;
  return r;
#endif
}

#if defined(__SSE2__)
// 1 for each byte of v outside [lo, hi], else 0.
inline __m128i OutsideFlags(__m128i v, __m128i lo, __m128i hi) {
  return _mm_min_epu8(_mm_or_si128(_mm_subs_epu8(lo, v), _mm_subs_epu8(v, hi)), _mm_set1_epi8(1));
}

// Sum of the bytes; counts by byte sums rather than a bit count, which
// without a popcnt instruction in the baseline is a library call.
inline int SumBytes(__m128i x) {
  const __m128i s = _mm_sad_epu8(x, _mm_setzero_si128());
  return _mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4);
}

// The first n (0..16) bytes set: loaded from kFirstBytes + 16 - n.
alignas(16) constexpr uint8_t kFirstBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

// How many of the w3 (3, 6, 12 or 24) bytes at p are below lo[i] or above
// hi[i]. Never reads past p + w3: the row may end the frame.
inline int CountOutside(const uint8_t* p, int w3, const uint8_t* lo, const uint8_t* hi) {
#if defined(__SSE2__)
  const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
  uint64_t head = 0;
  switch (w3) {
    case 24: {
      // The tail's upper bytes are zero in value and bounds, so never outside.
      const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
      return SumBytes(_mm_add_epi8(
          OutsideFlags(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), l, h),
          OutsideFlags(tail, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo + 16)),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(hi + 16)))));
    }
    case 12: {
      uint32_t last;
      std::memcpy(&last, p + 8, 4);
      const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(int(last)));
      return SumBytes(_mm_and_si128(OutsideFlags(v, l, h),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstBytes + 4))));
    }
    default:
      std::memcpy(&head, p, size_t(w3));
      return SumBytes(_mm_and_si128(OutsideFlags(_mm_cvtsi64_si128(int64_t(head)), l, h),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFirstBytes + 16 - w3))));
  }
#else
  int n = 0;
  for (int i = 0; i < w3; ++i) n += (p[i] < lo[i]) | (p[i] > hi[i]);
  return n;
#endif
}

// Block sizes are powers of two.
constexpr int Log2(int n) { return std::countr_zero(unsigned(n)); }

// Per shape, log2 of its pixel count: the mean's shift.
struct ShiftTable {
  uint8_t shift[kShapeCount];
  constexpr ShiftTable() : shift{} {
    for (int s = 0; s < kShapeCount; ++s) shift[s] = uint8_t(Log2(kShapes[s].w * kShapes[s].h));
  }
};
constexpr ShiftTable kMeanShift;

}  // namespace


// The statistics of a block from those of its halves: sums add (16-bit
// lanes cannot overflow), the bytewise maxima combine.
inline void BlockTests::Combine(const BlockStat& a, const BlockStat& b, BlockStat& out, bool vector) {
#if defined(__SSE2__)
  if (vector) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&b));
    // Low half: the sums; high half: the maxima.
    const __m128d sums = _mm_castsi128_pd(_mm_add_epi16(x, y));
    const __m128d maxes = _mm_castsi128_pd(_mm_max_epu8(x, y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out), _mm_castpd_si128(_mm_move_sd(maxes, sums)));
    return;
  }
#endif
  out = BlockStat{a.sums + b.sums, BytewiseMax(a.maxes, b.maxes)};
}

#if defined(__SSE2__)
namespace {

// Block statistics two at a time. Any split of a block gives the same
// statistics, so each shape is built from the one that pairs the most
// conveniently: rows of a grid pair with the row below (runs of neighbouring
// entries), single columns and single rows pair neighbour with neighbour.
__attribute__((target("avx2"))) inline __m256i CombineAvx2(__m256i x, __m256i y) {
  // Per 128-bit half: the sums in the low 64 bits, the maxima in the high.
  return _mm256_blend_epi32(_mm256_add_epi16(x, y), _mm256_max_epu8(x, y), 0xCC);
}

// out[j][x] from in[2j][x] and in[2j + 1][x]; kCols is even. Constant
// sizes, so every call unrolls completely.
template <int kRows, int kCols>
__attribute__((target("avx2"))) inline void CombineRowsAvx2(const void* in, void* out) {
  const __m256i* a = static_cast<const __m256i*>(in);
  __m256i* o = static_cast<__m256i*>(out);
  constexpr int kHalf = kCols / 2;  // vectors per row
#pragma GCC unroll 16
  for (int j = 0; j < kRows; ++j)
#pragma GCC unroll 16
    for (int k = 0; k < kHalf; ++k)
      _mm256_storeu_si256(o + j * kHalf + k, CombineAvx2(_mm256_loadu_si256(a + 2 * j * kHalf + k),
                                                         _mm256_loadu_si256(a + (2 * j + 1) * kHalf + k)));
}

// out[i] from in[2i] and in[2i + 1]; kN is even.
template <int kN>
__attribute__((target("avx2"))) inline void CombineNeighboursAvx2(const void* in, void* out) {
  const __m256i* a = static_cast<const __m256i*>(in);
  __m256i* o = static_cast<__m256i*>(out);
#pragma GCC unroll 16
  for (int i = 0; i < kN / 2; ++i) {
    const __m256i x = _mm256_loadu_si256(a + 2 * i), y = _mm256_loadu_si256(a + 2 * i + 1);
    _mm256_storeu_si256(o + i, CombineAvx2(_mm256_permute2x128_si256(x, y, 0x20),
                                           _mm256_permute2x128_si256(x, y, 0x31)));
  }
}

// Byte shuffles building the pixel entries of a row two at a time: pixel k
// from the low half of a register holding row bytes 0..15, pixel k + 4 from
// the high half holding bytes 8..23 (0x80 clears a byte).
struct PixelShuffles {
  alignas(32) uint8_t channels[4][32];    // sums: b 0 g 0 r 0 0 0; maxima: b g r
  alignas(32) uint8_t complement[4][32];  // 255 - b, g, r after the maxima
  alignas(32) uint8_t difference[4][32];  // the largest channel difference
  constexpr PixelShuffles() : channels{}, complement{}, difference{} {
    for (int k = 0; k < 4; ++k)
      for (int half = 0; half < 2; ++half) {
        const int o = half == 0 ? 3 * k : 3 * (k + 4) - 8;
        uint8_t* c = channels[k] + 16 * half;
        uint8_t* n = complement[k] + 16 * half;
        uint8_t* d = difference[k] + 16 * half;
        for (int i = 0; i < 16; ++i) c[i] = n[i] = d[i] = 0x80;
        for (int ch = 0; ch < 3; ++ch) {
          c[2 * ch] = uint8_t(o + ch);
          c[8 + ch] = uint8_t(o + ch);
          n[11 + ch] = uint8_t(o + ch);
        }
        d[14] = uint8_t(o);
      }
  }
};
constexpr PixelShuffles kPixelShuffles;

__attribute__((target("avx2"))) inline __m256i LoadRowAvx2(const uint8_t* p) {
  // Bytes 0..15 and 8..23: both halves stay inside the row.
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
}

}  // namespace
#endif

#if defined(__SSE2__)
namespace {

// ComputeFlat's arithmetic for two blocks of one shape at once, one per
// 128-bit half; each half's first 32 bits become the flat entry: bin,
// state 0, colour.
__attribute__((target("avx2"))) inline __m256i FlatPairAvx2(const void* stats, int shift) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i x = _mm256_loadu_si256(static_cast<const __m256i*>(stats));
  const __m256i means = _mm256_srl_epi16(_mm256_unpacklo_epi64(x, zero), _mm_cvtsi32_si128(shift));
  const __m256i top = _mm256_unpackhi_epi8(x, zero);
  const __m256i fromHigh = _mm256_subs_epu16(top, means);
  const __m256i fromLow = _mm256_subs_epu16(_mm256_add_epi16(means, _mm256_srli_si256(top, 6)), _mm256_set1_epi16(255));
  __m256i dev = _mm256_and_si256(_mm256_max_epi16(fromHigh, fromLow),
                                 _mm256_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0, -1, -1, -1, 0, 0, 0, 0, 0));
  dev = _mm256_max_epi16(dev, _mm256_srli_si256(dev, 2));
  dev = _mm256_max_epi16(dev, _mm256_srli_si256(dev, 4));
  const __m256i bin = _mm256_add_epi16(_mm256_min_epi16(_mm256_srli_epi16(dev, 3), _mm256_set1_epi16(7)),
                                       _mm256_set1_epi16(1));
  __m256i colour = _mm256_madd_epi16(_mm256_srli_epi16(means, 3),
                                     _mm256_setr_epi16(1024, 32, 1, 0, 0, 0, 0, 0, 1024, 32, 1, 0, 0, 0, 0, 0));
  colour = _mm256_add_epi32(colour, _mm256_srli_si256(colour, 4));
  return _mm256_or_si256(_mm256_and_si256(bin, _mm256_set1_epi32(0xFF)), _mm256_slli_epi32(colour, 16));
}

// Byte shuffles gathering the skip difference (byte 14) of the two
// statistics in a register into bytes 2j and 2j + 1 of 16.
struct SkipShuffles {
  alignas(32) uint8_t m[8][32];
  constexpr SkipShuffles() : m{} {
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 32; ++i) m[j][i] = i == 2 * j ? 14 : i == 16 + 2 * j + 1 ? 14 : 0x80;
  }
};
constexpr SkipShuffles kSkipShuffles;

// The skip differences of whole groups of 16 statistics.
template <typename Stat>
__attribute__((target("avx2"))) inline void SkipDifferencesAvx2(const Stat* st, uint8_t* skip) {
  static_assert(sizeof(Stat) == 16);
#pragma GCC unroll 11
  for (int g = 0; g < 176; g += 16) {
    __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
      acc = _mm256_or_si256(acc, _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(st + g + 2 * j)),
                                                     _mm256_load_si256(reinterpret_cast<const __m256i*>(kSkipShuffles.m[j]))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(skip + g),
                     _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
  }
}

// Byte shuffles of a macroblock row as LoadRowAvx2 gives it, keeping the
// pixels of columns x0 .. x0 + w - 1, channel by channel: blue of the pixels
// in bytes 0..3, green in 4..7, red in 8..11, pixel x at x % 4. The low half
// holds pixels 0..3, the high half 4..7.
struct PlanarShuffles {
  alignas(32) uint8_t m[4][8][32];  // [log2 w][x0]
  constexpr PlanarShuffles() : m{} {
    for (int lw = 0; lw < 4; ++lw)
      for (int x0 = 0; x0 < 8; ++x0) {
        uint8_t* o = m[lw][x0];
        for (int i = 0; i < 32; ++i) o[i] = 0x80;
        for (int x = x0; x < x0 + (1 << lw) && x < 8; ++x)
          for (int ch = 0; ch < 3; ++ch) {
            if (x < 4)
              o[4 * ch + x] = uint8_t(3 * x + ch);
            else
              o[16 + 4 * ch + x - 4] = uint8_t(3 * x - 8 + ch);
          }
      }
  }
};
constexpr PlanarShuffles kPlanarShuffles;

// A block's statistics from its h rows of the macroblock starting at row,
// without the skip difference; shuffle from kPlanarShuffles.
__attribute__((target("avx2"))) inline __m128i BlockStatAvx2(const uint8_t* row, int h, const uint8_t* shuffle) {
  const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(shuffle));
  const __m256i ones = _mm256_set1_epi8(-1);
  __m256i mx = _mm256_setzero_si256(), nm = mx, sums = mx;
  for (int r = 0; r < h; ++r) {
    const __m256i v = LoadRowAvx2(row + kRowBytes24 * r);
    const __m256i c = _mm256_shuffle_epi8(v, m);
    mx = _mm256_max_epu8(mx, c);
    nm = _mm256_max_epu8(nm, _mm256_shuffle_epi8(_mm256_xor_si256(v, ones), m));
    sums = _mm256_add_epi16(sums, _mm256_maddubs_epi16(c, _mm256_set1_epi8(1)));
  }
  __m128i x = _mm_max_epu8(_mm256_castsi256_si128(mx), _mm256_extracti128_si256(mx, 1));
  __m128i n = _mm_max_epu8(_mm256_castsi256_si128(nm), _mm256_extracti128_si256(nm, 1));
  __m128i s = _mm_add_epi16(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  // Per channel (32-bit lane): the largest byte in the lowest, and the sum.
  x = _mm_max_epu8(x, _mm_srli_epi32(x, 8));
  x = _mm_max_epu8(x, _mm_srli_epi32(x, 16));
  n = _mm_max_epu8(n, _mm_srli_epi32(n, 8));
  n = _mm_max_epu8(n, _mm_srli_epi32(n, 16));
  s = _mm_madd_epi16(s, _mm_set1_epi16(1));
  const __m128i lowSums = _mm_shuffle_epi8(s, _mm_setr_epi8(0, 1, 4, 5, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m128i highMax = _mm_shuffle_epi8(x, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, -1, -1, -1, -1, -1));
  const __m128i highMin = _mm_shuffle_epi8(n, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, -1, -1));
  return _mm_or_si128(lowSums, _mm_or_si128(highMax, highMin));
}

}  // namespace
#endif

__attribute__((target("avx2"))) void BlockTests::PrepareAllAvx2(const uint8_t* cur, const uint8_t* ref,
                                                                BlockStat* st, FlatEntry* flat, uint8_t* skip) {
#if defined(__SSE2__)
  alignas(32) BlockStat pixels[64];
  const __m256i ones = _mm256_set1_epi8(-1);
  for (int r = 0; r < 8; ++r) {
    const __m256i c = LoadRowAvx2(cur + kRowBytes24 * r);
    const __m256i f = LoadRowAvx2(ref + kRowBytes24 * r);
    __m256i d = _mm256_or_si256(_mm256_subs_epu8(c, f), _mm256_subs_epu8(f, c));
    // Byte o: the largest of bytes o..o+2.
    d = _mm256_max_epu8(d, _mm256_max_epu8(_mm256_srli_si256(d, 1), _mm256_srli_si256(d, 2)));
    const __m256i n = _mm256_xor_si256(c, ones);
    __m128i* out = reinterpret_cast<__m128i*>(pixels + 8 * r);
    for (int k = 0; k < 4; ++k) {
      const __m256i e = _mm256_or_si256(
          _mm256_or_si256(
              _mm256_shuffle_epi8(c, _mm256_load_si256(reinterpret_cast<const __m256i*>(kPixelShuffles.channels[k]))),
              _mm256_shuffle_epi8(n, _mm256_load_si256(reinterpret_cast<const __m256i*>(kPixelShuffles.complement[k])))),
          _mm256_shuffle_epi8(d, _mm256_load_si256(reinterpret_cast<const __m256i*>(kPixelShuffles.difference[k]))));
      _mm_store_si128(out + k, _mm256_castsi256_si128(e));
      _mm_store_si128(out + k + 4, _mm256_extracti128_si256(e, 1));
    }
  }
  auto at = [st](int shape) { return st + kShapes[shape].firstSlot; };
  CombineRowsAvx2<4, 8>(pixels, at(kShape1x2));
  CombineNeighboursAvx2<32>(pixels, at(kShape2x1));
  CombineRowsAvx2<2, 8>(at(kShape1x2), at(kShape1x4));
  CombineRowsAvx2<1, 8>(at(kShape1x4), at(kShape1x8));
  CombineRowsAvx2<4, 4>(at(kShape2x1), at(kShape2x2));
  CombineRowsAvx2<2, 4>(at(kShape2x2), at(kShape2x4));
  CombineRowsAvx2<1, 4>(at(kShape2x4), at(kShape2x8));
  CombineNeighboursAvx2<16>(at(kShape2x1), at(kShape4x1));
  CombineRowsAvx2<4, 2>(at(kShape4x1), at(kShape4x2));
  CombineRowsAvx2<2, 2>(at(kShape4x2), at(kShape4x4));
  CombineRowsAvx2<1, 2>(at(kShape4x4), at(kShape4x8));
  CombineNeighboursAvx2<8>(at(kShape4x1), at(kShape8x1));
  CombineNeighboursAvx2<4>(at(kShape8x1), at(kShape8x2));
  CombineNeighboursAvx2<2>(at(kShape8x2), at(kShape8x4));
  Combine(at(kShape8x4)[0], at(kShape8x4)[1], st[0], true);
  // Slots 0..4, 9..16 and 33..48: 8x8 (paired with its neighbour), 4x8,
  // 8x4, 8x2, 4x4, 2x4, 4x2.
  static constexpr uint8_t kPairs[][2] = {{0, kShape8x8},  {1, kShape4x8},  {3, kShape8x4},  {9, kShape8x2},
                                          {11, kShape8x2}, {13, kShape4x4}, {15, kShape4x4}, {33, kShape2x4},
                                          {35, kShape2x4}, {37, kShape2x4}, {39, kShape2x4}, {41, kShape4x2},
                                          {43, kShape4x2}, {45, kShape4x2}, {47, kShape4x2}};
  constexpr int kNumPairs = 15;
  alignas(32) uint32_t entries[8 * kNumPairs];
#pragma GCC unroll 15
  for (int i = 0; i < kNumPairs; ++i)
    _mm256_store_si256(reinterpret_cast<__m256i*>(entries + 8 * i),
                       FlatPairAvx2(st + kPairs[i][0], kMeanShift.shift[kPairs[i][1]]));
  static_assert(sizeof(FlatEntry) == 4);
  std::memcpy(flat, entries, 4);
  for (int i = 1; i < kNumPairs; ++i) {
    std::memcpy(flat + kPairs[i][0], entries + 8 * i, 4);
    std::memcpy(flat + kPairs[i][0] + 1, entries + 8 * i + 4, 4);
  }
  SkipDifferencesAvx2(st, skip);
#else
  (void)cur;
  (void)ref;
  (void)st;
  (void)flat;
  (void)skip;
#endif
}

void BlockTests::PrepareBlockStats() {
  BlockStat* st = ScratchStats();
  uint8_t* skip = skip_.get() + macroblock_ * kSkipStride;
  blockStatsReady_[macroblock_] = true;
  scratchMacroblock_ = macroblock_;
  // 512-bit instructions lower the processor's clock for all the code
  // around them: only worth it where the motion search uses them anyway.
  if (simd_ >= Simd::kAvx512 && params_.mode >= 2) {
    PrepareAllAvx512(cur_ + mbOffset_, ref_ + mbOffset_, st, flat_.get() + mbSlot_, skip);
    return;
  }
  std::memset(static_cast<void*>(flat_.get() + mbSlot_), 0, sizeof(FlatEntry) * kBlocksPerMacroblock);
  if (simd_ >= Simd::kAvx2) {
    PrepareAllAvx2(cur_ + mbOffset_, ref_ + mbOffset_, st, flat_.get() + mbSlot_, skip);
    return;
  }
  BlockStat pixels[64];
  for (int r = 0; r < 8; ++r) {
    const uint8_t* c = cur_ + mbOffset_ + kRowBytes24 * r;
    const uint8_t* f = ref_ + mbOffset_ + kRowBytes24 * r;
    // The row's 24 bytes and each pixel's largest channel difference.
    alignas(16) uint8_t bytes[32] = {}, diffs[8];
    std::memcpy(bytes, c, 24);
#if defined(__SSE2__)
    if (simd_ != Simd::kNone) {
      auto largest = [](const uint8_t* a, const uint8_t* b) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i d = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
        // Byte 3k: the largest of bytes 3k..3k+2.
        return _mm_max_epu8(d, _mm_max_epu8(_mm_srli_si128(d, 1), _mm_srli_si128(d, 2)));
      };
      alignas(16) uint8_t m[32];
      _mm_store_si128(reinterpret_cast<__m128i*>(m), largest(c, f));
      _mm_store_si128(reinterpret_cast<__m128i*>(m + 16), largest(c + 8, f + 8));
      for (int x = 0; x < 4; ++x) diffs[x] = m[3 * x];
      for (int x = 4; x < 8; ++x) diffs[x] = m[16 + 3 * x - 8];
      const __m128i low3 = _mm_cvtsi32_si128(0xFFFFFF);
      for (int x = 0; x < 8; ++x) {
        // Bytes: blue, green, red, then 255 minus each, then the difference;
        // sums as 16-bit lanes.
        const __m128i v = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 3 * x)), low3);
        __m128i maxes = _mm_or_si128(v, _mm_slli_epi64(_mm_xor_si128(v, low3), 24));
        maxes = _mm_insert_epi16(maxes, diffs[x], 3);
        const __m128i sums = _mm_unpacklo_epi8(v, _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&pixels[8 * r + x]), _mm_unpacklo_epi64(sums, maxes));
      }
      continue;
    }
#endif
    for (int x = 0; x < 8; ++x) {
      int d = 0;
      for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(c[3 * x + k] - f[3 * x + k]));
      diffs[x] = uint8_t(d);
    }
    for (int x = 0; x < 8; ++x) {
      uint32_t v;
      std::memcpy(&v, bytes + 3 * x, 4);
      v &= 0xFFFFFF;
      BlockStat& px = pixels[8 * r + x];
      px.sums = (v & 0xFF) | (v & 0xFF00) << 8 | uint64_t(v & 0xFF0000) << 16;
      // Bytes: blue, green, red, then 255 minus each, then the difference.
      px.maxes = v | uint64_t(v ^ 0xFFFFFF) << 24 | uint64_t(diffs[x]) << 48;
    }
  }
  const HalfTable& halves = Halves();
  auto combineAll = [&](bool vector) {
    for (int slot = kBlocksPerMacroblock - 1; slot >= kShapes[kShape1x2].firstSlot; --slot)
      Combine(pixels[halves.first[slot]], pixels[halves.second[slot]], st[slot], vector);
    for (int slot = kShapes[kShape1x2].firstSlot - 1; slot >= 0; --slot)
      Combine(st[halves.first[slot]], st[halves.second[slot]], st[slot], vector);
  };
  // Two copies of the loops, so neither tests the level per block.
  if (simd_ != Simd::kNone)
    combineAll(true);
  else
    combineAll(false);
  for (int slot = 0; slot < kBlocksPerMacroblock; ++slot) skip[slot] = uint8_t(st[slot].maxes >> 48);
}

BlockTests::BlockStat BlockTests::StatOf(int shape, int slot) const {
  if (scratchMacroblock_ == macroblock_) return ScratchStats()[slot];
  return StatFromPixels(shape, slot - kShapes[shape].firstSlot);
}

BlockTests::BlockStat BlockTests::StatFromPixels(int shape, int index) const {
  const BlockPos p = ShapePosition(shape, index);
  const int w = kShapes[shape].w, h = kShapes[shape].h;
  BlockStat st;
#if defined(__SSE2__)
  if (simd_ >= Simd::kAvx2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&st),
                     BlockStatAvx2(cur_ + mbOffset_ + kRowBytes24 * p.y, h,
                                   kPlanarShuffles.m[Log2(w)][p.x]));
    return st;
  }
#endif
  int sum[3] = {}, hi[3] = {}, lo[3] = {255, 255, 255};
  for (int r = 0; r < h; ++r) {
    const uint8_t* q = cur_ + BlockOffset(shape, index) + kRowBytes24 * r;
    for (int x = 0; x < 3 * w; x += 3)
      for (int c = 0; c < 3; ++c) {
        sum[c] += q[x + c];
        hi[c] = std::max<int>(hi[c], q[x + c]);
        lo[c] = std::min<int>(lo[c], q[x + c]);
      }
  }
  st.sums = 0;
  st.maxes = 0;
  for (int c = 0; c < 3; ++c) {
    st.sums |= uint64_t(sum[c]) << (16 * c);
    st.maxes |= uint64_t(hi[c]) << (8 * c) | uint64_t(255 - lo[c]) << (8 * (c + 3));
  }
  return st;
}

int BlockTests::ComputeFlatAt(int slot) {
  FlatEntry& e = mbFlat_[slot];
  ComputeFlat(e, kTree.node[slot].shape, slot);
  return e.bin;
}

int BlockTests::FlatSlow(int slot) {
  const TreeNode& n = kTree.node[slot];
  uint16_t colour;
  return FlatAt(n.shape, slot, n.sizeClass, &colour) ? 1 : 2;
}

void BlockTests::ComputeFlat(FlatEntry& e, int shape, int slot) {
  const BlockStat st = StatOf(shape, slot);
  const int shift = kMeanShift.shift[shape];
#if defined(__SSE2__)
  if (simd_ != Simd::kNone) {
    // 16-bit lanes 0..2: the means, the largest channel values and 255
    // minus the smallest.
    const __m128i zero = _mm_setzero_si128();
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&st));
    const __m128i means = _mm_srl_epi16(_mm_unpacklo_epi64(x, zero), _mm_cvtsi32_si128(shift));
    const __m128i top = _mm_unpackhi_epi8(x, zero);
    const __m128i fromHigh = _mm_subs_epu16(top, means);
    const __m128i fromLow = _mm_subs_epu16(_mm_add_epi16(means, _mm_srli_si128(top, 6)), _mm_set1_epi16(255));
    __m128i dev = _mm_and_si128(_mm_max_epi16(fromHigh, fromLow), _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0));
    dev = _mm_max_epi16(dev, _mm_srli_si128(dev, 2));
    dev = _mm_max_epi16(dev, _mm_srli_si128(dev, 4));
    const int maxDev = _mm_cvtsi128_si32(dev) & 0xFFFF;
    // 5-bit channels weighted into place: blue * 1024 + green * 32 in the
    // first 32 bits, red in the second.
    const __m128i packed = _mm_madd_epi16(_mm_srli_epi16(means, 3), _mm_setr_epi16(1024, 32, 1, 0, 0, 0, 0, 0));
    e.colour = uint16_t(_mm_cvtsi128_si32(packed) + _mm_extract_epi16(packed, 2));
    e.bin = uint8_t(std::min(maxDev >> 3, 7) + 1);
    e.state = 0;
    return;
  }
#endif
  int mean[3], maxDev = 0;
  for (int c = 0; c < 3; ++c) {
    mean[c] = int((st.sums >> (16 * c)) & 0xFFFF) >> shift;
    const int hi = int(st.maxes >> (8 * c)) & 0xFF;
    const int lo = 255 - (int(st.maxes >> (8 * (c + 3))) & 0xFF);
    maxDev = std::max({maxDev, hi - mean[c], mean[c] - lo});
  }
  e.colour = PackColour(uint8_t(mean[0]), uint8_t(mean[1]), uint8_t(mean[2]));
  e.bin = uint8_t(std::min(maxDev >> 3, 7) + 1);
  e.state = 0;
}

// Deviations of 48 or more (bins 6 and 7) in more than half the block make
// it hopeless for a flat fill while the pass allows giving up. Whether that
// rule holds depends on the pass of the computation in use: the first one
// of the frame, or the second one when a pass above 5 redoes it. Only the
// answer of the pixel count is kept, it does not depend on the pass.
bool BlockTests::FlatLargeDeviation(FlatEntry& e, int shape, int index) {
  const int p = params_.pass;
  const int count = e.state & kFlatCountMask;
  if (count == 0 || (p > 5 && count == 1))
    e.state = uint8_t((e.state & ~(kFlatCountMask | kFlatWithRule)) | (count + 1) | (p < 5 ? kFlatWithRule : 0));
  const bool accepted = shape >= firstOutright_ || e.bin <= flatPass_[kShapes[shape].sizeClass];
  if (!accepted || !(e.state & kFlatWithRule)) return accepted;
  if (!(e.state & kFlatAnswerKnown))
    e.state |= uint8_t(kFlatAnswerKnown | (Abandoned(shape, index) ? kFlatAbandoned : 0));
  return !(e.state & kFlatAbandoned);
}

bool BlockTests::Abandoned(int shape, int index) const {
  const BlockStat st = StatOf(shape, kShapes[shape].firstSlot + index);
  const int w = kShapes[shape].w, h = kShapes[shape].h, n = w * h;
  const int shift = Log2(n);
  const int offset = BlockOffset(shape, index);
  const int w3 = 3 * w, limit = n / 2 + 1;
  // A byte below lo or above hi deviates by 48 or more.
  alignas(16) uint8_t lo[24], hi[24];
  for (int c = 0; c < 3; ++c) {
    const int mean = int((st.sums >> (16 * c)) & 0xFFFF) >> shift;
    lo[c] = uint8_t(std::max(mean - 48, -1) + 1);
    hi[c] = uint8_t(std::min(mean + 48, 256) - 1);
  }
  for (int i = 3; i < 24; i *= 2) {
    std::memcpy(lo + i, lo, size_t(std::min(i, 24 - i)));
    std::memcpy(hi + i, hi, size_t(std::min(i, 24 - i)));
  }
  int large = 0, left = 3 * n;
  for (int r = 0; r < h; ++r) {
    large += CountOutside(cur_ + offset + r * kRowBytes24, w3, lo, hi);
    left -= w3;
    // Decided either way once the rest of the block cannot change it.
    if (large > limit || large + left <= limit) break;
  }
  return large > limit;
}

void BlockTests::MeanColour(int shape, int index, uint8_t bgr[3]) {
  const int w = kShapes[shape].w, h = kShapes[shape].h, n = w * h;
  const int offset = BlockOffset(shape, index);
  int sum[3] = {0, 0, 0};
  for (int r = 0; r < h; ++r) {
    const uint8_t* p = cur_ + offset + r * kRowBytes24;
    for (int x = 0; x < w; ++x, p += 3)
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
  }
  for (int c = 0; c < 3; ++c) bgr[c] = uint8_t(sum[c] / n);
}


#if defined(__SSE2__)
#define QVF_AVX512_STATS __attribute__((target("avx512f,avx512bw")))
// GCC 12 takes the undefined pass-through lanes of several intrinsics for
// uninitialised variables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
namespace {

QVF_AVX512_STATS inline __m512i TwoHalves(__m256i low, __m256i high) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

QVF_AVX512_STATS inline __m512i CombineAvx512(__m512i x, __m512i y) {
  // Per 128-bit lane: the sums in the low 64 bits, the maxima in the high.
  return _mm512_mask_max_epu8(_mm512_add_epi16(x, y), __mmask64(0xFF00FF00FF00FF00ull), x, y);
}

// 128-bit lanes a0, a1 of x, then b0, b1 of y.
template <int a0, int a1, int b0, int b1>
QVF_AVX512_STATS inline __m512i Lanes(__m512i x, __m512i y) {
  return _mm512_shuffle_i64x2(x, y, a0 | a1 << 2 | b0 << 4 | b1 << 6);
}

// ComputeFlat's arithmetic for four blocks, one per 128-bit lane; shifts
// holds each block's mean shift in its 16-bit lanes 0..2 and 16 elsewhere.
// Each lane's first 32 bits become the flat entry: bin, state 0, colour.
QVF_AVX512_STATS inline __m512i FlatQuadAvx512(__m512i x, __m512i shifts) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i means = _mm512_srlv_epi16(x, shifts);
  const __m512i top = _mm512_unpackhi_epi8(x, zero);
  const __m512i fromHigh = _mm512_subs_epu16(top, means);
  const __m512i fromLow =
      _mm512_subs_epu16(_mm512_add_epi16(means, _mm512_bsrli_epi128(top, 6)), _mm512_set1_epi16(255));
  __m512i dev = _mm512_maskz_max_epu16(0x07070707u, fromHigh, fromLow);
  dev = _mm512_max_epu16(dev, _mm512_bsrli_epi128(dev, 2));
  dev = _mm512_max_epu16(dev, _mm512_bsrli_epi128(dev, 4));
  const __m512i bin =
      _mm512_add_epi16(_mm512_min_epu16(_mm512_srli_epi16(dev, 3), _mm512_set1_epi16(7)), _mm512_set1_epi16(1));
  __m512i colour = _mm512_madd_epi16(_mm512_srli_epi16(means, 3), _mm512_broadcast_i32x4(_mm_setr_epi16(1024, 32, 1, 0, 0, 0, 0, 0)));
  colour = _mm512_add_epi32(colour, _mm512_bsrli_epi128(colour, 4));
  // (bin & 0xFF) | colour << 16
  return _mm512_ternarylogic_epi32(bin, _mm512_slli_epi32(colour, 16), _mm512_set1_epi32(0xFF), 0xEC);
}

QVF_AVX512_STATS inline __m512i MeanShifts(int s0, int s1, int s2, int s3) {
  auto lane = [](int s) { return _mm_setr_epi16(short(s), short(s), short(s), 16, 16, 16, 16, 16); };
  return TwoHalves(_mm256_inserti128_si256(_mm256_castsi128_si256(lane(s0)), lane(s1), 1),
                   _mm256_inserti128_si256(_mm256_castsi128_si256(lane(s2)), lane(s3), 1));
}

QVF_AVX512_STATS inline __m512i BroadcastAvx512(const uint8_t* m) {
  return _mm512_broadcast_i64x4(_mm256_load_si256(reinterpret_cast<const __m256i*>(m)));
}

QVF_AVX512_STATS inline void StoreAvx512(void* p, __m512i v) { _mm512_storeu_si512(p, v); }

// The flat entries of the 16 blocks in a..d (as FlatQuadAvx512 gives them),
// to out[0..15].
template <typename Entry>
QVF_AVX512_STATS inline void FlatEntries16Avx512(__m512i a, __m512i b, __m512i c, __m512i d, Entry* out) {
  static_assert(sizeof(Entry) == 4);
  const __m512i first = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
  _mm512_storeu_si512(out, Lanes<0, 1, 0, 1>(_mm512_permutex2var_epi32(a, first, b), _mm512_permutex2var_epi32(c, first, d)));
}

// The skip differences of the 16 statistics in a..d, to skip[0..15].
QVF_AVX512_STATS inline void SkipBytesAvx512(__m512i a, __m512i b, __m512i c, __m512i d, uint8_t* skip) {
  const __m512i odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  const __m128i low = _mm512_cvtepi64_epi8(_mm512_srli_epi64(_mm512_permutex2var_epi64(a, odd, b), 48));
  const __m128i high = _mm512_cvtepi64_epi8(_mm512_srli_epi64(_mm512_permutex2var_epi64(c, odd, d), 48));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(skip), _mm_unpacklo_epi64(low, high));
}

}  // namespace
#endif

QVF_AVX512_STATS void BlockTests::PrepareAllAvx512(const uint8_t* cur, const uint8_t* ref, BlockStat* st,
                                                   FlatEntry* flat, uint8_t* skip) {
#if defined(__SSE2__)
  // Pixel entries, two rows per step: e[k] holds pixels k and k + 4 of both
  // rows, turned into r[row][h], pixels 4h .. 4h + 3 of a row.
  __m512i r[8][2];
  const __m512i ones = _mm512_set1_epi8(-1);
  for (int p = 0; p < 4; ++p) {
    const uint8_t* cp = cur + 2 * p * kRowBytes24;
    const uint8_t* fp = ref + 2 * p * kRowBytes24;
    const __m512i c = TwoHalves(LoadRowAvx2(cp), LoadRowAvx2(cp + kRowBytes24));
    const __m512i f = TwoHalves(LoadRowAvx2(fp), LoadRowAvx2(fp + kRowBytes24));
    __m512i d = _mm512_or_si512(_mm512_subs_epu8(c, f), _mm512_subs_epu8(f, c));
    // Byte o: the largest of bytes o..o+2.
    d = _mm512_max_epu8(d, _mm512_max_epu8(_mm512_bsrli_epi128(d, 1), _mm512_bsrli_epi128(d, 2)));
    const __m512i n = _mm512_xor_si512(c, ones);
    __m512i e[4];
    for (int k = 0; k < 4; ++k)
      e[k] = _mm512_ternarylogic_epi32(_mm512_shuffle_epi8(c, BroadcastAvx512(kPixelShuffles.channels[k])),
                                       _mm512_shuffle_epi8(n, BroadcastAvx512(kPixelShuffles.complement[k])),
                                       _mm512_shuffle_epi8(d, BroadcastAvx512(kPixelShuffles.difference[k])), 0xFE);
    const __m512i even = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13), odd = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    const __m512i p01 = _mm512_permutex2var_epi64(e[0], even, e[1]), p23 = _mm512_permutex2var_epi64(e[2], even, e[3]);
    const __m512i p45 = _mm512_permutex2var_epi64(e[0], odd, e[1]), p67 = _mm512_permutex2var_epi64(e[2], odd, e[3]);
    r[2 * p][0] = Lanes<0, 1, 0, 1>(p01, p23);
    r[2 * p + 1][0] = Lanes<2, 3, 2, 3>(p01, p23);
    r[2 * p][1] = Lanes<0, 1, 0, 1>(p45, p67);
    r[2 * p + 1][1] = Lanes<2, 3, 2, 3>(p45, p67);
  }
  // Each register below holds four blocks of consecutive slots, stored as
  // a whole; the comments give the shape and the order of its blocks.
  __m512i v2[4][2], v4[2][2], h2[8], f[4];
  for (int j = 0; j < 4; ++j)
    for (int h = 0; h < 2; ++h) StoreAvx512(st + kShapes[kShape1x2].firstSlot + 8 * j + 4 * h, v2[j][h] = CombineAvx512(r[2 * j][h], r[2 * j + 1][h]));
  for (int y = 0; y < 8; ++y)
    StoreAvx512(st + kShapes[kShape2x1].firstSlot + 4 * y,
          h2[y] = CombineAvx512(Lanes<0, 2, 0, 2>(r[y][0], r[y][1]), Lanes<1, 3, 1, 3>(r[y][0], r[y][1])));
  for (int k = 0; k < 2; ++k)
    for (int h = 0; h < 2; ++h) StoreAvx512(st + kShapes[kShape1x4].firstSlot + 8 * k + 4 * h, v4[k][h] = CombineAvx512(v2[2 * k][h], v2[2 * k + 1][h]));
  const __m512i v8a = CombineAvx512(v4[0][0], v4[1][0]), v8b = CombineAvx512(v4[0][1], v4[1][1]);  // 1x8
  StoreAvx512(st + kShapes[kShape1x8].firstSlot, v8a);
  StoreAvx512(st + kShapes[kShape1x8].firstSlot + 4, v8b);
  __m512i q22[4];
  for (int j = 0; j < 4; ++j) StoreAvx512(st + kShapes[kShape2x2].firstSlot + 4 * j, q22[j] = CombineAvx512(h2[2 * j], h2[2 * j + 1]));
  const __m512i q24a = CombineAvx512(q22[0], q22[1]), q24b = CombineAvx512(q22[2], q22[3]);  // 2x4
  StoreAvx512(st + kShapes[kShape2x4].firstSlot, q24a);
  StoreAvx512(st + kShapes[kShape2x4].firstSlot + 4, q24b);
  const __m512i q28 = CombineAvx512(q24a, q24b);  // 2x8
  StoreAvx512(st + kShapes[kShape2x8].firstSlot, q28);
  // 4x1: rows 2q, 2q + 1, left and right halves.
  for (int q = 0; q < 4; ++q)
    StoreAvx512(st + kShapes[kShape4x1].firstSlot + 4 * q,
          f[q] = CombineAvx512(Lanes<0, 2, 0, 2>(h2[2 * q], h2[2 * q + 1]), Lanes<1, 3, 1, 3>(h2[2 * q], h2[2 * q + 1])));
  // 4x2: pairs of rows 2p, 2p + 1, left and right.
  const __m512i g0 = CombineAvx512(Lanes<0, 1, 0, 1>(f[0], f[1]), Lanes<2, 3, 2, 3>(f[0], f[1]));
  const __m512i g1 = CombineAvx512(Lanes<0, 1, 0, 1>(f[2], f[3]), Lanes<2, 3, 2, 3>(f[2], f[3]));
  StoreAvx512(st + kShapes[kShape4x2].firstSlot, g0);
  StoreAvx512(st + kShapes[kShape4x2].firstSlot + 4, g1);
  const __m512i q44 = CombineAvx512(Lanes<0, 1, 0, 1>(g0, g1), Lanes<2, 3, 2, 3>(g0, g1));  // 4x4
  StoreAvx512(st + kShapes[kShape4x4].firstSlot, q44);
  // 8x1 rows 0..3 and 4..7.
  const __m512i e81a = CombineAvx512(Lanes<0, 2, 0, 2>(f[0], f[1]), Lanes<1, 3, 1, 3>(f[0], f[1]));
  const __m512i e81b = CombineAvx512(Lanes<0, 2, 0, 2>(f[2], f[3]), Lanes<1, 3, 1, 3>(f[2], f[3]));
  StoreAvx512(st + kShapes[kShape8x1].firstSlot, e81a);
  StoreAvx512(st + kShapes[kShape8x1].firstSlot + 4, e81b);
  const __m512i e82 = CombineAvx512(Lanes<0, 2, 0, 2>(e81a, e81b), Lanes<1, 3, 1, 3>(e81a, e81b));  // 8x2
  StoreAvx512(st + kShapes[kShape8x2].firstSlot, e82);
  // Slots 1..4: 4x8 from the 4x4 above and below, 8x4 from pairs of 8x2.
  const __m512i big = CombineAvx512(Lanes<0, 1, 0, 2>(q44, e82), Lanes<2, 3, 1, 3>(q44, e82));
  StoreAvx512(st + kShapes[kShape4x8].firstSlot, big);
  const __m128i whole = _mm_add_epi16(_mm512_extracti32x4_epi32(big, 2), _mm512_extracti32x4_epi32(big, 3));
  const __m128i wholeMax = _mm_max_epu8(_mm512_extracti32x4_epi32(big, 2), _mm512_extracti32x4_epi32(big, 3));
  const __m128i all = _mm_unpackhi_epi64(_mm_unpacklo_epi64(whole, whole), wholeMax);  // 8x8
  _mm_storeu_si128(reinterpret_cast<__m128i*>(st), all);

  skip[0] = uint8_t(_mm_extract_epi8(all, 14));
  SkipBytesAvx512(big, q28, e82, q44, skip + 1);
  SkipBytesAvx512(v8a, v8b, e81a, e81b, skip + 17);
  SkipBytesAvx512(q24a, q24b, g0, g1, skip + 33);
  SkipBytesAvx512(v4[0][0], v4[0][1], v4[1][0], v4[1][1], skip + 49);
  SkipBytesAvx512(f[0], f[1], f[2], f[3], skip + 65);
  SkipBytesAvx512(q22[0], q22[1], q22[2], q22[3], skip + 81);
  SkipBytesAvx512(v2[0][0], v2[0][1], v2[1][0], v2[1][1], skip + 97);
  SkipBytesAvx512(v2[2][0], v2[2][1], v2[3][0], v2[3][1], skip + 113);
  SkipBytesAvx512(h2[0], h2[1], h2[2], h2[3], skip + 129);
  SkipBytesAvx512(h2[4], h2[5], h2[6], h2[7], skip + 145);

  // Flat entries of the blocks of 4 pixels and more (the 2-pixel ones are
  // seldom asked), the rest cleared.
  static_assert(sizeof(FlatEntry) == 4);
  const int first = _mm_cvtsi128_si32(
      _mm512_castsi512_si128(FlatQuadAvx512(_mm512_zextsi128_si512(all), MeanShifts(6, 16, 16, 16))));
  std::memcpy(flat, &first, 4);
  const __m512i by32 = MeanShifts(5, 5, 5, 5), by16 = MeanShifts(4, 4, 4, 4), by8 = MeanShifts(3, 3, 3, 3),
                by4 = MeanShifts(2, 2, 2, 2);
  FlatEntries16Avx512(FlatQuadAvx512(big, by32), FlatQuadAvx512(q28, by16), FlatQuadAvx512(e82, by16),
                      FlatQuadAvx512(q44, by16), flat + 1);
  FlatEntries16Avx512(FlatQuadAvx512(v8a, by8), FlatQuadAvx512(v8b, by8), FlatQuadAvx512(e81a, by8),
                      FlatQuadAvx512(e81b, by8), flat + 17);
  FlatEntries16Avx512(FlatQuadAvx512(q24a, by8), FlatQuadAvx512(q24b, by8), FlatQuadAvx512(g0, by8),
                      FlatQuadAvx512(g1, by8), flat + 33);
  FlatEntries16Avx512(FlatQuadAvx512(v4[0][0], by4), FlatQuadAvx512(v4[0][1], by4),
                      FlatQuadAvx512(v4[1][0], by4), FlatQuadAvx512(v4[1][1], by4), flat + 49);
  FlatEntries16Avx512(FlatQuadAvx512(f[0], by4), FlatQuadAvx512(f[1], by4), FlatQuadAvx512(f[2], by4),
                      FlatQuadAvx512(f[3], by4), flat + 65);
  FlatEntries16Avx512(FlatQuadAvx512(q22[0], by4), FlatQuadAvx512(q22[1], by4), FlatQuadAvx512(q22[2], by4),
                      FlatQuadAvx512(q22[3], by4), flat + 81);
  const __m512i zero = _mm512_setzero_si512();
  static_assert(kBlocksPerMacroblock == 97 + 64);
  _mm512_storeu_si512(flat + 97, zero);
  _mm512_storeu_si512(flat + 113, zero);
  _mm512_storeu_si512(flat + 129, zero);
  _mm512_storeu_si512(flat + 145, zero);
#else
  (void)cur;
  (void)ref;
  (void)st;
  (void)flat;
  (void)skip;
#endif
}

#if defined(__SSE2__)
#pragma GCC diagnostic pop
#endif


}  // namespace qvf
