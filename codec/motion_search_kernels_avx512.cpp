// The motion search with AVX-512: per macroblock the row segments of 2
// pixels and more, four rows of candidates to a vector; per block the sums
// from those, from the 4x4 quadrants or, one pixel wide, from its column.
#include <algorithm>

#include "codec/motion_search_kernels.h"

#if defined(QVF_X86)
#include <immintrin.h>

#include "codec/vector_target.h"

// See reconstruction_kernels_ssse3.cpp for why the target is set after the headers.
QVF_VECTOR_BEGIN("avx512f,avx512bw,avx512vl")

namespace qvf {
namespace {

inline void StoreStatAvx512(uint8_t* o, int segment, __m512i sum, __m512i max) {
  _mm512_store_si512(o + 128 * (segment - 8), sum);
  _mm512_store_si512(o + 128 * (segment - 8) + 64, max);
}

// |r - p| & 0xF8, the difference rounded down to its bin's lower end, with
// the or and the and in one ternary operation.
inline __m512i BinFloorAvx512(__m512i r, __m512i p, __m512i lowBits) {
  return _mm512_ternarylogic_epi32(_mm512_subs_epu8(r, p), _mm512_subs_epu8(p, r), lowBits, 0xA8);
}

// PixelStatsAvx2 with four rows of candidates per vector, the bin sum left
// eight times too large: sums of wider segments are then means of two
// narrower ones (exact, both being even), each level half the scale of the
// one below, all below 256: 8 times the bin sum for a pixel, 4 for a pair,
// 2 for a half row, 1 for a whole row.
template <int x>
inline void PixelStatsAvx512(const __m512i (&a)[3], const __m512i (&b)[3], const __m512i (&px)[3],
                                        __m512i* sum, __m512i* max) {
  const __m512i lowBits = _mm512_set1_epi8(char(0xF8));
  const __m512i e0 = BinFloorAvx512(_mm512_alignr_epi8(b[0], a[0], x), px[0], lowBits);
  const __m512i e1 = BinFloorAvx512(_mm512_alignr_epi8(b[1], a[1], x), px[1], lowBits);
  const __m512i e2 = BinFloorAvx512(_mm512_alignr_epi8(b[2], a[2], x), px[2], lowBits);
  *sum = _mm512_add_epi8(_mm512_add_epi8(e0, e1), e2);
  *max = _mm512_max_epu8(_mm512_max_epu8(e0, e1), e2);
}

// Pixels x0..x0+3 of a row against four rows of candidates: their pairs and
// the half they make. Single pixels are not stored: few blocks are one
// pixel wide, ColumnStatsAvx512 builds theirs when asked.
template <int x0>
inline void RowHalfAvx512(const __m512i (&a)[3], const __m512i (&b)[3], const __m512i (&px)[4][3],
                                     uint8_t* o, __m512i* sum, __m512i* max) {
  __m512i s0, m0, s1, m1, s2, m2, s3, m3;
  PixelStatsAvx512<x0>(a, b, px[0], &s0, &m0);
  PixelStatsAvx512<x0 + 1>(a, b, px[1], &s1, &m1);
  const __m512i q0 = _mm512_avg_epu8(s0, s1), n0 = _mm512_max_epu8(m0, m1);
  StoreStatAvx512(o, 8 + x0 / 2, q0, n0);
  PixelStatsAvx512<x0 + 2>(a, b, px[2], &s2, &m2);
  PixelStatsAvx512<x0 + 3>(a, b, px[3], &s3, &m3);
  const __m512i q1 = _mm512_avg_epu8(s2, s3), n1 = _mm512_max_epu8(m2, m3);
  StoreStatAvx512(o, 9 + x0 / 2, q1, n1);
  *sum = _mm512_avg_epu8(q0, q1);
  *max = _mm512_max_epu8(n0, n1);
  StoreStatAvx512(o, 12 + x0 / 4, *sum, *max);
}

inline __m512i Splat(uint8_t v) { return _mm512_set1_epi8(char(v)); }

// Each byte of 16 repeated four times, for a table of broadcasts: lane L of
// the result holds bytes 4L..4L+3 of the source (lo), or bytes 8 + 4L..
// (hi, lanes 0 and 1 only).
struct SplatIndex {
  alignas(64) int8_t lo[64];
  alignas(64) int8_t hi[64];
  constexpr SplatIndex() : lo(), hi() {
    for (int i = 0; i < 64; ++i) {
      lo[i] = int8_t(4 * (i / 16) + i % 16 / 4);
      hi[i] = int8_t((8 + 4 * (i / 16) + i % 16 / 4) & 15);
    }
  }
};
constexpr SplatIndex kSplatIndex;

// Per pixel row of the macroblock, each channel byte of its 8 pixels as a
// 32-bit word of four copies: broadcasting one is then a plain load.
inline void SplatTableAvx512(const uint8_t* curPx, uint32_t (*splat)[32]) {
  const __m512i lo = _mm512_load_si512(kSplatIndex.lo), hi = _mm512_load_si512(kSplatIndex.hi);
  for (int y = 0; y < 8; ++y) {
    const uint8_t* const row = curPx + 3 * y * kFrameWidth;
    const __m512i first = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
    const __m512i last = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8)));
    _mm512_store_si512(splat[y], _mm512_shuffle_epi8(first, lo));
    _mm512_store_si512(splat[y] + 16, _mm512_shuffle_epi8(last, hi));
  }
}

template <int x>
inline void AlignColumnAvx512(const __m512i (&a)[3], const __m512i (&b)[3], __m512i (&c)[3]) {
  c[0] = _mm512_alignr_epi8(b[0], a[0], x);
  c[1] = _mm512_alignr_epi8(b[1], a[1], x);
  c[2] = _mm512_alignr_epi8(b[2], a[2], x);
}

// PixelStatsAvx512 against candidates already aligned, the pixel's channels
// from its broadcast table entry.
inline void AlignedPixelStatsAvx512(const __m512i (&c)[3], const uint32_t* px, __m512i* sum,
                                               __m512i* max) {
  const __m512i lowBits = _mm512_set1_epi8(char(0xF8));
  const __m512i e0 = BinFloorAvx512(c[0], _mm512_set1_epi32(int(px[0])), lowBits);
  const __m512i e1 = BinFloorAvx512(c[1], _mm512_set1_epi32(int(px[1])), lowBits);
  const __m512i e2 = BinFloorAvx512(c[2], _mm512_set1_epi32(int(px[2])), lowBits);
  *sum = _mm512_add_epi8(_mm512_add_epi8(e0, e1), e2);
  *max = _mm512_max_epu8(_mm512_max_epu8(e0, e1), e2);
}

// One pixel row's half: pixels x0..x0+3 (their statistics in s, m), the
// pairs and the half they make, and with the right half the whole row
// (from the stored left half).
template <int x0>
inline void StoreHalfAvx512(uint8_t* o, const __m512i (&s)[4], const __m512i (&m)[4]) {
  const __m512i q0 = _mm512_avg_epu8(s[0], s[1]), n0 = _mm512_max_epu8(m[0], m[1]);
  StoreStatAvx512(o, 8 + x0 / 2, q0, n0);
  const __m512i q1 = _mm512_avg_epu8(s[2], s[3]), n1 = _mm512_max_epu8(m[2], m[3]);
  StoreStatAvx512(o, 9 + x0 / 2, q1, n1);
  const __m512i sum = _mm512_avg_epu8(q0, q1), max = _mm512_max_epu8(n0, n1);
  StoreStatAvx512(o, 12 + x0 / 4, sum, max);
  if (x0 == 4)
    StoreStatAvx512(o, 14, _mm512_avg_epu8(sum, _mm512_load_si512(o + 128 * (12 - 8))),
                    _mm512_max_epu8(max, _mm512_load_si512(o + 128 * (12 - 8) + 64)));
}

// Window rows g..g+3, aligned once per pixel column for the two pixel rows
// that read them: y = g % 4 against candidate rows 4 * (g / 4) - 8.. (when
// `upper`), and y + 4 against the group before (when `lower`).
template <int x0, bool upper, bool lower>
inline void WindowRowsAvx512(const Window& w, int g, const uint32_t (*splat)[32], uint8_t* segments) {
  const __m512i a[3] = {_mm512_loadu_si512(w.A(0, g)), _mm512_loadu_si512(w.A(1, g)),
                        _mm512_loadu_si512(w.A(2, g))};
  const __m512i b[3] = {_mm512_loadu_si512(w.B(0, g)), _mm512_loadu_si512(w.B(1, g)),
                        _mm512_loadu_si512(w.B(2, g))};
  const int y = g & 3;
  const uint32_t* const p1 = splat[y] + 3 * x0;
  const uint32_t* const p2 = splat[y + 4] + 3 * x0;
  __m512i c[3], s1[4], m1[4], s2[4], m2[4];
  AlignColumnAvx512<x0>(a, b, c);
  if (upper) AlignedPixelStatsAvx512(c, p1, &s1[0], &m1[0]);
  if (lower) AlignedPixelStatsAvx512(c, p2, &s2[0], &m2[0]);
  AlignColumnAvx512<x0 + 1>(a, b, c);
  if (upper) AlignedPixelStatsAvx512(c, p1 + 3, &s1[1], &m1[1]);
  if (lower) AlignedPixelStatsAvx512(c, p2 + 3, &s2[1], &m2[1]);
  AlignColumnAvx512<x0 + 2>(a, b, c);
  if (upper) AlignedPixelStatsAvx512(c, p1 + 6, &s1[2], &m1[2]);
  if (lower) AlignedPixelStatsAvx512(c, p2 + 6, &s2[2], &m2[2]);
  AlignColumnAvx512<x0 + 3>(a, b, c);
  if (upper) AlignedPixelStatsAvx512(c, p1 + 9, &s1[3], &m1[3]);
  if (lower) AlignedPixelStatsAvx512(c, p2 + 9, &s2[3], &m2[3]);
  if (upper) StoreHalfAvx512<x0>(segments + (g >> 2) * kWideQuadBytes + y * kWideRowBytes, s1, m1);
  if (lower) StoreHalfAvx512<x0>(segments + ((g >> 2) - 1) * kWideQuadBytes + (y + 4) * kWideRowBytes, s2, m2);
}

void PrepareStatsAvx512(const uint8_t* curPx, const Window& w, uint8_t* segments) {
  alignas(64) uint32_t splat[8][32];
  SplatTableAvx512(curPx, splat);
  for (int g = 0; g < 4; ++g) {
    WindowRowsAvx512<0, true, false>(w, g, splat, segments);
    WindowRowsAvx512<4, true, false>(w, g, splat, segments);
  }
  for (int g = 4; g < 16; ++g) {
    WindowRowsAvx512<0, true, true>(w, g, splat, segments);
    WindowRowsAvx512<4, true, true>(w, g, splat, segments);
  }
  for (int g = 16; g < 20; ++g) {
    WindowRowsAvx512<0, false, true>(w, g, splat, segments);
    WindowRowsAvx512<4, false, true>(w, g, splat, segments);
  }
}

// Column statistics of a 1-pixel-wide block: [group of four candidate
// rows][pixel row][sums, maxima], 64 bytes each.
constexpr int kColumnRowBytes = 128;
constexpr int kColumnQuadBytes = 8 * kColumnRowBytes;

// Pixel column x, rows y0..y0+h-1 of the macroblock at curPx.
template <int x>
void ColumnStatsAvx512(const uint8_t* curPx, const Window& w, int y0, int h, uint8_t* out) {
  for (int y = y0; y < y0 + h; ++y) {
    const uint8_t* const p = curPx + 3 * (y * kFrameWidth + x);
    const __m512i cur[3] = {Splat(p[0]), Splat(p[1]), Splat(p[2])};
    for (int quad = 0; quad < 4; ++quad) {
      const int r = y + 4 * quad;
      const __m512i a[3] = {_mm512_loadu_si512(w.A(0, r)), _mm512_loadu_si512(w.A(1, r)),
                            _mm512_loadu_si512(w.A(2, r))};
      const __m512i b[3] = {_mm512_loadu_si512(w.B(0, r)), _mm512_loadu_si512(w.B(1, r)),
                            _mm512_loadu_si512(w.B(2, r))};
      __m512i sum, max;
      PixelStatsAvx512<x>(a, b, cur, &sum, &max);
      uint8_t* const o = out + quad * kColumnQuadBytes + (y - y0) * kColumnRowBytes;
      _mm512_store_si512(o, sum);
      _mm512_store_si512(o + 64, max);
    }
  }
}

using ColumnStatsFn = void (*)(const uint8_t* curPx, const Window& w, int y0, int h, uint8_t* out);
constexpr ColumnStatsFn kColumnStatsAvx512[8] = {
    ColumnStatsAvx512<0>, ColumnStatsAvx512<1>, ColumnStatsAvx512<2>, ColumnStatsAvx512<3>,
    ColumnStatsAvx512<4>, ColumnStatsAvx512<5>, ColumnStatsAvx512<6>, ColumnStatsAvx512<7>};

inline __m512i LoadAvx512(const uint8_t* p) { return _mm512_load_si512(p); }

inline int HorizontalMinU16Avx512(__m512i v) {
  // The zero-masked forms: the plain ones trip this compiler's
  // uninitialised-value warning.
  const __m256i m = _mm256_min_epu16(_mm512_maskz_extracti64x4_epi64(0xF, v, 0),
                                     _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
  const __m128i x = _mm_min_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  return _mm_extract_epi16(_mm_minpos_epu16(x), 0);
}

// The bin sums of `count` rows of segments from p as their mean, exact for
// up to as many rows as the segments' scale (8 / width).
template <int count, int rowBytes>
inline __m512i RowGroupAvx512(const uint8_t* p) {
  if constexpr (count == 1)
    return LoadAvx512(p);
  else
    return _mm512_avg_epu8(RowGroupAvx512<count / 2, rowBytes>(p),
                           RowGroupAvx512<count / 2, rowBytes>(p + count / 2 * rowBytes));
}

// Candidates of rows 4 * quad - 8 .. 4 * quad - 5 (16 lanes each) of the
// block at `pixel` that start before the picture or end at or after its
// last pixel.
template <int w, int h>
inline uint64_t OutsideLanes(int pixel, int quad) {
  uint64_t admissible = 0;
  for (int k = 0; k < 4; ++k) {
    const int base = pixel + kFrameWidth * (4 * quad + k - 8);
    const int from = std::clamp(-base, -8, 8) + 8;
    const int to = std::clamp(kPixels - 1 - (base + kFrameWidth * (h - 1) + w), -9, 7) + 8;
    // Lanes from..to of this row.
    const uint64_t bits = to < from ? 0 : ((uint64_t(2) << to) - 1) & ~((uint64_t(1) << from) - 1);
    admissible |= (bits & 0xFFFF) << (16 * k);
  }
  return ~admissible;
}

// The first candidate in the search order among those whose 16-bit sum,
// lanes ordered as unpacked from bytes, is the least one `key`.
inline int FirstWithSumAvx512(const __m512i (&lo)[4], const __m512i (&hi)[4], int key) {
  const PriorityTable& prio = Priorities();
  const __m512i target = _mm512_set1_epi16(int16_t(key));
  __m512i first = _mm512_set1_epi16(-1), second = first;
#pragma GCC unroll 4
  for (int quad = 0; quad < 4; ++quad) {
    first = _mm512_mask_min_epu16(first, _mm512_cmpeq_epi16_mask(lo[quad], target), first,
                                  _mm512_load_si512(prio.rankWords[quad][0]));
    second = _mm512_mask_min_epu16(second, _mm512_cmpeq_epi16_mask(hi[quad], target), second,
                                   _mm512_load_si512(prio.rankWords[quad][1]));
  }
  return prio.byRank[HorizontalMinU16Avx512(_mm512_min_epu16(first, second))];
}

// BestCandidateAvx2 with four rows of candidates at a time, minimising the
// bin sum instead of maximising the score. Blocks whose sums fit in bytes
// pick by a 16-bit key of sum and rank; the others find the least sum, then
// the first rank among the candidates that have it.
template <int w, int h, int rowBytes = kWideRowBytes, int quadBytes = kWideQuadBytes>
int BestCandidateAvx512(const uint8_t* seg, int pixel, uint8_t (*maxes)[16]) {
  constexpr int group = std::min(h, 8 / w);  // rows per byte mean
  const __m512i zero = _mm512_setzero_si512();
  const __m512i highBits = _mm512_set1_epi8(char(0xC0));
  const bool inside = pixel - 8 * kFrameWidth - 8 >= 0 &&
                      pixel + kFrameWidth * (h - 1 + 7) + w + 7 <= kPixels - 1;
  const PriorityTable& prio = Priorities();
  __m512i lo[4], hi[4];
  __m512i least = _mm512_set1_epi16(-1);
#pragma GCC unroll 4
  for (int quad = 0; quad < 4; ++quad) {
    const uint8_t* const p = seg + quad * quadBytes;
    __m512i mx = LoadAvx512(p + 64);
    for (int r = 1; r < h; ++r) mx = _mm512_max_epu8(mx, LoadAvx512(p + r * rowBytes + 64));
    _mm512_storeu_si512(maxes[4 * quad], mx);
    // A difference of 64 or more, or a place outside the picture.
    __mmask64 out = _mm512_test_epi8_mask(mx, highBits);
    if (!inside) out |= OutsideLanes<w, h>(pixel, quad);
    if constexpr (group == h) {
      const __m512i sum = _mm512_mask_mov_epi8(RowGroupAvx512<h, rowBytes>(p), out, _mm512_set1_epi8(-1));
      const __m512i rank = _mm512_load_si512(prio.rankBytes[quad]);
      least = _mm512_min_epu16(least,
                               _mm512_min_epu16(_mm512_unpacklo_epi8(rank, sum), _mm512_unpackhi_epi8(rank, sum)));
    } else {
      // Saturating sums from 0xFFFF for the discarded candidates.
      const __m512i poison = _mm512_movm_epi8(out);
      __m512i l = _mm512_unpacklo_epi8(poison, poison), u = _mm512_unpackhi_epi8(poison, poison);
      for (int r = 0; r < h; r += group) {
        const __m512i sum = RowGroupAvx512<group, rowBytes>(p + r * rowBytes);
        l = _mm512_adds_epu16(l, _mm512_unpacklo_epi8(sum, zero));
        u = _mm512_adds_epu16(u, _mm512_unpackhi_epi8(sum, zero));
      }
      lo[quad] = l;
      hi[quad] = u;
      least = _mm512_min_epu16(least, _mm512_min_epu16(l, u));
    }
  }
  const int key = HorizontalMinU16Avx512(least);
  if constexpr (group == h) {
    if (key >= 0xFF00) return -1;
    return prio.byRank[key & 0xFF];
  } else {
    if (key == 0xFFFF) return -1;
    return FirstWithSumAvx512(lo, hi, key);
  }
}

// The statistics of a 4x4 quadrant from the half-row segments at seg.
void QuadrantStatsAvx512(const uint8_t* seg, uint16_t (*sums)[2][32], uint8_t* maxes) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i highBits = _mm512_set1_epi8(char(0xC0));
#pragma GCC unroll 4
  for (int quad = 0; quad < 4; ++quad) {
    const uint8_t* const p = seg + quad * kWideQuadBytes;
    const __m512i mx = _mm512_max_epu8(
        _mm512_max_epu8(LoadAvx512(p + 64), LoadAvx512(p + kWideRowBytes + 64)),
        _mm512_max_epu8(LoadAvx512(p + 2 * kWideRowBytes + 64), LoadAvx512(p + 3 * kWideRowBytes + 64)));
    _mm512_store_si512(maxes + 64 * quad, mx);
    const __m512i poison = _mm512_movm_epi8(_mm512_test_epi8_mask(mx, highBits));
    const __m512i top = RowGroupAvx512<2, kWideRowBytes>(p);
    const __m512i bottom = RowGroupAvx512<2, kWideRowBytes>(p + 2 * kWideRowBytes);
    const __m512i lo = _mm512_adds_epu16(_mm512_unpacklo_epi8(poison, poison),
                                         _mm512_add_epi16(_mm512_unpacklo_epi8(top, zero),
                                                          _mm512_unpacklo_epi8(bottom, zero)));
    const __m512i hi = _mm512_adds_epu16(_mm512_unpackhi_epi8(poison, poison),
                                         _mm512_add_epi16(_mm512_unpackhi_epi8(top, zero),
                                                          _mm512_unpackhi_epi8(bottom, zero)));
    _mm512_store_si512(sums[quad][0], lo);
    _mm512_store_si512(sums[quad][1], hi);
  }
}

// The best candidate of a block made of `count` quadrants, every candidate
// inside the picture.
template <int count>
int BestFromQuadrantsAvx512(const uint16_t (*const (&q)[4])[2][32]) {
  __m512i lo[4], hi[4];
  __m512i least = _mm512_set1_epi16(-1);
#pragma GCC unroll 4
  for (int quad = 0; quad < 4; ++quad) {
    __m512i l = _mm512_load_si512(q[0][quad][0]), u = _mm512_load_si512(q[0][quad][1]);
    for (int k = 1; k < count; ++k) {
      l = _mm512_adds_epu16(l, _mm512_load_si512(q[k][quad][0]));
      u = _mm512_adds_epu16(u, _mm512_load_si512(q[k][quad][1]));
    }
    lo[quad] = l;
    hi[quad] = u;
    least = _mm512_min_epu16(least, _mm512_min_epu16(l, u));
  }
  const int key = HorizontalMinU16Avx512(least);
  if (key == 0xFFFF) return -1;
  return FirstWithSumAvx512(lo, hi, key);
}

// The pick for each shape, its size known at compile time so the row loops
// unroll.
using BestCandidateFn = int (*)(const uint8_t* seg, int pixel, uint8_t (*maxes)[16]);
constexpr BestCandidateFn kBestAvx512[kShapeCount] = {
    BestCandidateAvx512<8, 8>, BestCandidateAvx512<4, 8>, BestCandidateAvx512<8, 4>, BestCandidateAvx512<2, 8>,
    BestCandidateAvx512<8, 2>, BestCandidateAvx512<4, 4>, BestCandidateAvx512<1, 8>, BestCandidateAvx512<8, 1>,
    BestCandidateAvx512<2, 4>, BestCandidateAvx512<4, 2>, BestCandidateAvx512<1, 4>, BestCandidateAvx512<4, 1>,
    BestCandidateAvx512<2, 2>, BestCandidateAvx512<1, 2>, BestCandidateAvx512<2, 1>};
// For 1-pixel-wide blocks from column statistics, by height 2, 4, 8.
constexpr BestCandidateFn kBestColumnAvx512[3] = {BestCandidateAvx512<1, 2, kColumnRowBytes, kColumnQuadBytes>,
                                                  BestCandidateAvx512<1, 4, kColumnRowBytes, kColumnQuadBytes>,
                                                  BestCandidateAvx512<1, 8, kColumnRowBytes, kColumnQuadBytes>};

void PrepareMacroblockAvx512(MotionWork& work) {
  PointMotionWindow(work);
  PrepareStatsAvx512(work.cur + 3 * work.mbPixel, work.window, work.segments[0].v);
}

MotionEntry SearchBlockAvx512(MotionWork& work, int shape, int index) {
  const int slot = kShapes[shape].firstSlot + index;
  const int pixel = work.mbPixel + kMotionSlots.pixel[slot];
  alignas(64) uint8_t maxes[16][16];
  int v;
  if (kShapes[shape].w == 1) {
    const int h = kShapes[shape].h;
    const int x = kMotionSlots.pixel[slot] % kFrameWidth, y = kMotionSlots.pixel[slot] / kFrameWidth;
    alignas(64) uint8_t column[4 * kColumnQuadBytes];
    kColumnStatsAvx512[x](work.cur + 3 * work.mbPixel, work.window, y, h, column);
    v = kBestColumnAvx512[h == 2 ? 0 : h == 4 ? 1 : 2](column, pixel, maxes);
  } else {
    const int w = kShapes[shape].w, h = kShapes[shape].h;
    const int quadrants = kMotionSlots.quadrants[slot];
    if (quadrants && pixel - 8 * kFrameWidth - 8 >= 0 && pixel + kFrameWidth * (h - 1 + 7) + w + 7 <= kPixels - 1) {
      // From the quadrants' sums; only their maxima are needed, for the
      // best candidate.
      const uint16_t(*q[4])[2][32] = {};
      const uint8_t* qMax[4] = {};
      int count = 0;
      for (int k = 0; k < 4; ++k)
        if (quadrants & (1 << k)) {
          if (!(work.quadrantsReady & (1 << k))) {
            QuadrantStatsAvx512(work.segments[0].v + WideSegmentOffset(4 * (k >> 1), 12 + (k & 1)),
                                work.quadrantSums[k], work.quadrantMaxes[k]);
            work.quadrantsReady = uint8_t(work.quadrantsReady | 1 << k);
          }
          q[count] = work.quadrantSums[k];
          qMax[count++] = work.quadrantMaxes[k];
        }
      v = count == 1 ? BestFromQuadrantsAvx512<1>(q) : count == 2 ? BestFromQuadrantsAvx512<2>(q)
                                                                  : BestFromQuadrantsAvx512<4>(q);
      if (v < 0) return MotionEntry{8, Priorities().code[0]};
      uint8_t mx = 0;
      for (int k = 0; k < count; ++k) mx = std::max(mx, qMax[k][v]);
      return MotionEntry{uint8_t((mx >> 3) + 1), uint8_t(v)};
    }
    v = kBestAvx512[shape](work.segments[0].v + kMotionSlots.wide[slot], pixel, maxes);
  }
  if (v < 0) return MotionEntry{8, Priorities().code[0]};
  return MotionEntry{uint8_t((maxes[v >> 4][v & 15] >> 3) + 1), uint8_t(v)};
}

}  // namespace

void AddMotionKernelsAvx512(MotionKernels& k) {
  k.prepareMacroblock = PrepareMacroblockAvx512;
  k.searchBlock = SearchBlockAvx512;
}

}  // namespace qvf
QVF_VECTOR_END
#else
namespace qvf {
void AddMotionKernelsAvx512(MotionKernels&) {}
}  // namespace qvf
#endif
