// The motion search with AVX2: the reference cut into strips, per
// macroblock the row segments of two rows of candidates to a vector, per
// block their sums and the pick.
#include <algorithm>
#include <cstring>

#include "codec/motion_search_kernels.h"

#if defined(QVF_X86)
#include <immintrin.h>

#include "codec/vector_target.h"

// See reconstruction_kernels_ssse3.cpp for why the target is set after the headers.
QVF_VECTOR_BEGIN("avx2")

namespace qvf {
namespace {

// Sixteen pixels at a time: each of the three 16-byte pieces holds some
// bytes of each channel.
void SplitChannels(const uint8_t* bgr, uint8_t* p0, uint8_t* p1, uint8_t* p2) {
  __m128i pick[3][3];
  for (int c = 0; c < 3; ++c)
    for (int piece = 0; piece < 3; ++piece) {
      alignas(16) int8_t idx[16];
      for (int i = 0; i < 16; ++i) {
        const int at = 3 * i + c - 16 * piece;
        idx[i] = at >= 0 && at < 16 ? int8_t(at) : int8_t(-1);
      }
      pick[c][piece] = _mm_load_si128(reinterpret_cast<const __m128i*>(idx));
    }
  uint8_t* const out[3] = {p0, p1, p2};
  for (int i = 0; i < kPixels; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * i + 16));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * i + 32));
    for (int c = 0; c < 3; ++c)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[c] + i),
                       _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, pick[c][0]), _mm_shuffle_epi8(b, pick[c][1])),
                                    _mm_shuffle_epi8(d, pick[c][2])));
  }
}

void PreparePlanesAvx2(MotionWork& work) {
  uint8_t* const planes = work.planes;
  uint8_t* const strips = work.strips;
  SplitChannels(work.ref, planes + kPlanePad, planes + kPlaneStride + kPlanePad, planes + 2 * kPlaneStride + kPlanePad);
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < kStripCount; ++j) {
      const uint8_t* from = planes + c * kPlaneStride + kPlanePad - 8 * kFrameWidth + 8 * j - 8;
      uint8_t* to = strips + c * kStripChannelBytes + j * kStripBytes;
      for (int r = 0; r < kStripRows; ++r) std::memcpy(to + 16 * r, from + r * kFrameWidth, 16);
    }
}

inline __m256i AbsDiffAvx2(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

// Pixel column x of one pixel row against two rows of candidates: the sum
// of its three bins and its largest difference, both from the differences
// rounded down to their bin (d & 0xF8). Those keep the bin and the d < 64
// test, and three of them add up without overflow (3 * 56 < 256) before
// one shift; lanes with a difference of 64 or more may wrap, their maximum
// discards them anyway.
template <int x>
inline void PixelStatsAvx2(const __m256i (&a)[3], const __m256i (&b)[3],
                                                           const uint8_t* px, __m256i* sum, __m256i* max) {
  const __m256i binMask = _mm256_set1_epi8(0x1F), lowBits = _mm256_set1_epi8(char(0xF8));
  const __m256i e0 = _mm256_and_si256(
      AbsDiffAvx2(_mm256_alignr_epi8(b[0], a[0], x), _mm256_set1_epi8(char(px[3 * x]))), lowBits);
  const __m256i e1 = _mm256_and_si256(
      AbsDiffAvx2(_mm256_alignr_epi8(b[1], a[1], x), _mm256_set1_epi8(char(px[3 * x + 1]))), lowBits);
  const __m256i e2 = _mm256_and_si256(
      AbsDiffAvx2(_mm256_alignr_epi8(b[2], a[2], x), _mm256_set1_epi8(char(px[3 * x + 2]))), lowBits);
  *sum = _mm256_and_si256(_mm256_srli_epi16(_mm256_add_epi8(_mm256_add_epi8(e0, e1), e2), 3), binMask);
  *max = _mm256_max_epu8(_mm256_max_epu8(e0, e1), e2);
}

struct Stat {
  __m256i sum, max;
};

inline void StoreStatAvx2(uint8_t* o, int segment, Stat s) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(o + 128 * segment), s.sum);
  _mm256_store_si256(reinterpret_cast<__m256i*>(o + 128 * segment + 64), s.max);
}

inline Stat AddStatAvx2(Stat a, Stat b) {
  return Stat{_mm256_add_epi8(a.sum, b.sum), _mm256_max_epu8(a.max, b.max)};
}

template <int x>
inline Stat PixelAvx2(const __m256i (&a)[3], const __m256i (&b)[3],
                                                      const uint8_t* px, uint8_t* o) {
  Stat s;
  PixelStatsAvx2<x>(a, b, px, &s.sum, &s.max);
  StoreStatAvx2(o, x, s);
  return s;
}

// Pixels x0..x0+3 of a row, their two pairs and the half they make, stored
// as they are made so few vectors stay live.
template <int x0>
inline Stat RowHalfAvx2(const __m256i (&a)[3], const __m256i (&b)[3],
                                                        const uint8_t* px, uint8_t* o) {
  const Stat p0 = PixelAvx2<x0>(a, b, px, o);
  const Stat p1 = PixelAvx2<x0 + 1>(a, b, px, o);
  const Stat q0 = AddStatAvx2(p0, p1);
  StoreStatAvx2(o, 8 + x0 / 2, q0);
  const Stat p2 = PixelAvx2<x0 + 2>(a, b, px, o);
  const Stat p3 = PixelAvx2<x0 + 3>(a, b, px, o);
  const Stat q1 = AddStatAvx2(p2, p3);
  StoreStatAvx2(o, 9 + x0 / 2, q1);
  const Stat half = AddStatAvx2(q0, q1);
  StoreStatAvx2(o, 12 + x0 / 4, half);
  return half;
}

// Byte sums of up to 8 pixels stay below 256 for every candidate without a
// difference of 64; the others are discarded by their maximum anyway.
void PrepareStatsAvx2(const uint8_t* curPx, const Window& w, uint8_t* segments) {
  for (int y = 0; y < 8; ++y) {
    const uint8_t* const px = curPx + 3 * y * kFrameWidth;
    for (int pair = 0; pair < 8; ++pair) {
      // Lane k of half h is the candidate (k - 8, 2 * pair + h - 8).
      __m256i a[3], b[3];
      for (int c = 0; c < 3; ++c) {
        a[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.A(c, y + 2 * pair)));
        b[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.B(c, y + 2 * pair)));
      }
      uint8_t* const o = segments + 16 * SegmentIndex(2 * pair, y, 0, 0);
      const Stat left = RowHalfAvx2<0>(a, b, px, o);
      const Stat right = RowHalfAvx2<4>(a, b, px, o);
      StoreStatAvx2(o, 14, Stat{_mm256_add_epi8(left.sum, right.sum), _mm256_max_epu8(left.max, right.max)});
    }
  }
}

inline __m256i LoadAvx2(const uint8_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

inline int HorizontalMax16Avx2(__m256i v) {
  __m128i x = _mm_max_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_max_epi16(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_max_epi16(x, _mm_shuffle_epi32(x, 0xB1));
  x = _mm_max_epi16(x, _mm_shufflelo_epi16(x, 0xB1));
  return int16_t(_mm_extract_epi16(x, 0));
}

// The best candidate of a block, its sums built from the h row segments at
// seg, two rows of candidates at a time. `pixel` is the block's first
// pixel; returns the rank-first code among the best scores (-1: none
// survives) and writes each candidate's largest difference to maxes.
template <int w, int h>
int BestCandidateAvx2(const uint8_t* seg, int pixel, uint8_t (*maxes)[16]) {
  const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6,
                                        7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i fullScore = _mm256_set1_epi16(int16_t(24 * w * h + 1));
  const __m256i minusOne = _mm256_set1_epi16(-1);
  const __m256i bigDiff = _mm256_set1_epi8(63);
  // Away from the top and bottom of the picture every candidate is admissible.
  const bool inside = pixel - 8 * kFrameWidth - 8 >= 0 &&
                      pixel + kFrameWidth * (h - 1 + 7) + w + 7 <= kPixels - 1;
  const int n = w * h;
  __m256i scores[8][2];
  __m256i best = minusOne;
  for (int pair = 0; pair < 8; ++pair) {
    const uint8_t* const p = seg + (pair >> 1) * kSegmentQuadBytes + 32 * (pair & 1);
    __m256i mx = LoadAvx2(p + 64), lo, hi;
    for (int r = 1; r < h; ++r) mx = _mm256_max_epu8(mx, LoadAvx2(p + r * kSegmentRowBytes + 64));
    if (n <= 8) {
      __m256i sum = LoadAvx2(p);
      for (int r = 1; r < h; ++r) sum = _mm256_add_epi8(sum, LoadAvx2(p + r * kSegmentRowBytes));
      lo = _mm256_unpacklo_epi8(sum, zero);
      hi = _mm256_unpackhi_epi8(sum, zero);
    } else {
      // Up to 8 pixels per byte sum, then 16 bits.
      const int step = w == 8 ? 1 : 2;
      lo = hi = zero;
      for (int r = 0; r < h; r += step) {
        const __m256i row = LoadAvx2(p + r * kSegmentRowBytes);
        const __m256i sum = step == 1 ? row : _mm256_add_epi8(row, LoadAvx2(p + (r + 1) * kSegmentRowBytes));
        lo = _mm256_add_epi16(lo, _mm256_unpacklo_epi8(sum, zero));
        hi = _mm256_add_epi16(hi, _mm256_unpackhi_epi8(sum, zero));
      }
    }
    __m256i ok = _mm256_cmpeq_epi8(_mm256_subs_epu8(mx, bigDiff), zero);
    if (!inside) {
      int dxLo[2], dxHi[2];
      for (int k = 0; k < 2; ++k) {
        const int base = pixel + kFrameWidth * (2 * pair + k - 8);
        dxLo[k] = std::clamp(-base, -8, 8);
        dxHi[k] = std::clamp(kPixels - 1 - (base + kFrameWidth * (h - 1) + w), -9, 7);
      }
      const __m256i from =
          _mm256_set_m128i(_mm_set1_epi8(char(dxLo[1] + 8 - 1)), _mm_set1_epi8(char(dxLo[0] + 8 - 1)));
      const __m256i to = _mm256_set_m128i(_mm_set1_epi8(char(dxHi[1] + 8 + 1)), _mm_set1_epi8(char(dxHi[0] + 8 + 1)));
      ok = _mm256_and_si256(ok, _mm256_and_si256(_mm256_cmpgt_epi8(lane, from), _mm256_cmpgt_epi8(to, lane)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(maxes[2 * pair]), mx);
    // Score + 1 for live candidates, 0 for the others, then minus one.
    const __m256i okLo = _mm256_unpacklo_epi8(ok, ok), okHi = _mm256_unpackhi_epi8(ok, ok);
    const __m256i sLo = _mm256_add_epi16(_mm256_and_si256(okLo, _mm256_sub_epi16(fullScore, lo)), minusOne);
    const __m256i sHi = _mm256_add_epi16(_mm256_and_si256(okHi, _mm256_sub_epi16(fullScore, hi)), minusOne);
    scores[pair][0] = sLo;
    scores[pair][1] = sHi;
    best = _mm256_max_epi16(best, _mm256_max_epi16(sLo, sHi));
  }
  const int bestScore = HorizontalMax16Avx2(best);
  if (bestScore < 0) return -1;
  const __m256i target = _mm256_set1_epi16(int16_t(bestScore));
  const PriorityTable& prio = Priorities();
  __m256i top = zero;
  for (int pair = 0; pair < 8; ++pair)
    for (int k = 0; k < 2; ++k) {
      const __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(prio.paired[pair][k]));
      top = _mm256_max_epi16(top, _mm256_and_si256(_mm256_cmpeq_epi16(scores[pair][k], target), p));
    }
  return prio.code[HorizontalMax16Avx2(top)];
}

// The pick for each shape, its size known at compile time so the row loops
// unroll.
using BestCandidateFn = int (*)(const uint8_t* seg, int pixel, uint8_t (*maxes)[16]);
constexpr BestCandidateFn kBestAvx2[kShapeCount] = {
    BestCandidateAvx2<8, 8>, BestCandidateAvx2<4, 8>, BestCandidateAvx2<8, 4>, BestCandidateAvx2<2, 8>,
    BestCandidateAvx2<8, 2>, BestCandidateAvx2<4, 4>, BestCandidateAvx2<1, 8>, BestCandidateAvx2<8, 1>,
    BestCandidateAvx2<2, 4>, BestCandidateAvx2<4, 2>, BestCandidateAvx2<1, 4>, BestCandidateAvx2<4, 1>,
    BestCandidateAvx2<2, 2>, BestCandidateAvx2<1, 2>, BestCandidateAvx2<2, 1>};

void PrepareMacroblockAvx2(MotionWork& work) {
  PointMotionWindow(work);
  PrepareStatsAvx2(work.cur + 3 * work.mbPixel, work.window, work.segments[0].v);
}

MotionEntry SearchBlockAvx2(MotionWork& work, int shape, int index) {
  const int slot = kShapes[shape].firstSlot + index;
  alignas(64) uint8_t maxes[16][16];
  const int v = kBestAvx2[shape](work.segments[kMotionSlots.segment[slot]].v, work.mbPixel + kMotionSlots.pixel[slot],
                                 maxes);
  if (v < 0) return MotionEntry{8, Priorities().code[0]};
  return MotionEntry{uint8_t((maxes[v >> 4][v & 15] >> 3) + 1), uint8_t(v)};
}

}  // namespace

void AddMotionKernelsAvx2(MotionKernels& k) {
  k.preparePlanes = PreparePlanesAvx2;
  k.prepareMacroblock = PrepareMacroblockAvx2;
  k.searchBlock = SearchBlockAvx2;
}

}  // namespace qvf
QVF_VECTOR_END
#else
namespace qvf {
void AddMotionKernelsAvx2(MotionKernels&) {}
}  // namespace qvf
#endif
