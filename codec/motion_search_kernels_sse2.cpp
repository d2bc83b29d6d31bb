// The motion search with SSE2: per macroblock the row segments of 16
// candidates to a vector, per block their sums and the pick.
#include <algorithm>

#include "codec/motion_search_kernels.h"
#include "codec/motion_search_order.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace qvf {
namespace {

// Splits the interleaved three-byte reference pixels into three planes, channel c at c *
// kPlaneStride past the pad. One load then gives 16 neighbouring pixels of one channel.
void PreparePlanesSse2(MotionWork& work) {
  for (int c = 0; c < 3; ++c) {
    uint8_t* plane = work.planes + c * kPlaneStride + kPlanePad;
    for (int i = 0; i < kPixels; ++i) plane[i] = work.ref[3 * i + c];
  }
}

// Works through the macroblock's 8 rows and each vertical offset dy from -8 to 7. For each it
// stores row segments for runs of 1, 2, 4 and 8 pixels: byte sums of the channel differences
// divided by 8, and the largest channel difference. All 16 horizontal offsets sit in one vector.
void PrepareMacroblockSse2(MotionWork& work) {
  const int first = work.mbPixel;
  const uint8_t* const cur = work.cur;
  // Local pointers: the stores below may alias anything, the work included.
  const uint8_t* const plane0 = work.planes + kPlanePad + first - 8;
  uint8_t* const out = work.segments[0].v;
  const uint8_t* const plane1 = plane0 + kPlaneStride;
  const uint8_t* const plane2 = plane1 + kPlaneStride;
  const __m128i binMask = _mm_set1_epi8(0x1F);
  // Absolute difference of unsigned bytes: one of the two saturating subtractions is always zero.
  auto diff = [](__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); };
  for (int y = 0; y < 8; ++y) {
    __m128i cur0[8], cur1[8], cur2[8];
    for (int x = 0; x < 8; ++x) {
      const uint8_t* px = cur + 3 * (first + y * kFrameWidth + x);
      cur0[x] = _mm_set1_epi8(char(px[0]));
      cur1[x] = _mm_set1_epi8(char(px[1]));
      cur2[x] = _mm_set1_epi8(char(px[2]));
    }
    for (int dy = -8; dy < 8; ++dy) {
      __m128i sum[15], max[15];
      for (int x = 0; x < 8; ++x) {
        // Lane k is the candidate (k - 8, dy).
        const int at = kFrameWidth * (dy + y) + x;
        const __m128i d0 = diff(_mm_loadu_si128(reinterpret_cast<const __m128i*>(plane0 + at)), cur0[x]);
        const __m128i d1 = diff(_mm_loadu_si128(reinterpret_cast<const __m128i*>(plane1 + at)), cur1[x]);
        const __m128i d2 = diff(_mm_loadu_si128(reinterpret_cast<const __m128i*>(plane2 + at)), cur2[x]);
        // The 16-bit shift pulls bits from the neighbouring byte into the top three; the mask
        // drops them, leaving d / 8 in 0..31.
        const __m128i b0 = _mm_and_si128(_mm_srli_epi16(d0, 3), binMask);
        const __m128i b1 = _mm_and_si128(_mm_srli_epi16(d1, 3), binMask);
        const __m128i b2 = _mm_and_si128(_mm_srli_epi16(d2, 3), binMask);
        sum[x] = _mm_add_epi8(_mm_add_epi8(b0, b1), b2);
        max[x] = _mm_max_epu8(_mm_max_epu8(d0, d1), d2);
      }
      // Pairwise tree: entries 8..11 sum pixel pairs, 12..13 groups of four and 14 all eight.
      // These byte sums can wrap only for candidates with a channel difference above 63, which
      // SearchBlockSse2 rejects; otherwise a pixel adds at most 21 and eight pixels at most 168.
      for (int k = 0; k < 7; ++k) {
        sum[8 + k] = _mm_add_epi8(sum[2 * k], sum[2 * k + 1]);
        max[8 + k] = _mm_max_epu8(max[2 * k], max[2 * k + 1]);
      }
      for (int k = 0; k < 15; ++k) {
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 16 * SegmentIndex(dy + 8, y, k, 0)), sum[k]);
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 16 * SegmentIndex(dy + 8, y, k, 1)), max[k]);
      }
    }
  }
}

// BuildAggregate's layout: [row pair][sums low, sums high, max][row & 1].
inline int AggIndex(int r, int k) { return 6 * (r >> 1) + 2 * k + (r & 1); }

// The block's statistics in the layout the candidate pick reads:
// [(dy + 8) / 2][sums low, sums high, max][(dy + 8) % 2].
void BuildAggregate(const MotionWork& work, int shape, int index, MotionWork::Lanes* out) {
  const int w = kShapes[shape].w, h = kShapes[shape].h;
  const BlockPos pos = ShapePosition(shape, index);
  // The segment for this block's column run and top row; r then steps through the vertical
  // offsets.
  const uint8_t* const seg = work.segments[SegmentIndex(0, pos.y, SegmentOf(w, pos.x), 0)].v;
  const __m128i zero = _mm_setzero_si128();
  __m128i* const o = reinterpret_cast<__m128i*>(out);
  for (int r = 0; r < 16; ++r) {
    const uint8_t* const p = seg + 16 * SegmentIndex(r, 0, 0, 0);
    auto sumAt = [p](int y) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p + y * kSegmentRowBytes)); };
    auto maxAt = [p](int y) {
      return _mm_load_si128(reinterpret_cast<const __m128i*>(p + y * kSegmentRowBytes + 64));
    };
    __m128i max = maxAt(0), lo = zero, hi = zero;
    for (int y = 1; y < h; ++y) max = _mm_max_epu8(max, maxAt(y));
    // Up to 8 pixels per byte sum, then 16 bits.
    const int step = w * h <= 8 ? h : w == 8 ? 1 : 2;
    for (int y = 0; y < h; y += step) {
      __m128i sum = sumAt(y);
      for (int k = 1; k < step; ++k) sum = _mm_add_epi8(sum, sumAt(y + k));
      lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(sum, zero));
      hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(sum, zero));
    }
    // Example: r = 5 and k = 2 give 6 * 2 + 4 + 1 = 17; the 16 rows fill 48 vectors.
    o[AggIndex(r, 0)] = lo;
    o[AggIndex(r, 1)] = hi;
    o[AggIndex(r, 2)] = max;
  }
}

// Largest signed 16-bit lane: swapping the 64-bit halves, then the 32-bit pairs, then the low
// 16-bit pairs leaves the maximum in lane 0.
inline int HorizontalMax16(__m128i v) {
  v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0xB1));
  v = _mm_max_epi16(v, _mm_shufflelo_epi16(v, 0xB1));
  return int16_t(_mm_extract_epi16(v, 0));
}

// Scores every candidate of one block as 24 * n minus its summed differences, giving -1 to
// candidates outside the range or with a channel difference above 63. It returns the best one,
// ties going to the earliest in MotionSearchOrder, together with its largest channel difference /
// 8 + 1.
MotionEntry SearchBlockSse2(MotionWork& work, int shape, int index) {
  const int pixel = work.mbPixel + kMotionSlots.pixel[kShapes[shape].firstSlot + index];
  const int w = kShapes[shape].w, h = kShapes[shape].h, n = w * h;
  const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i zero = _mm_setzero_si128();
  // A live candidate sums to at most 21 per pixel, so its score of at least 3n stays apart from
  // the -1 of dead lanes.
  const __m128i fullScore = _mm_set1_epi16(int16_t(24 * n + 1));
  const __m128i minusOne = _mm_set1_epi16(-1);
  __m128i scores[16][2];
  MotionWork::Lanes maxes[16];
  __m128i best = minusOne;
  MotionWork::Lanes aggregate[48];
  BuildAggregate(work, shape, index, aggregate);
  const __m128i* const agg = reinterpret_cast<const __m128i*>(aggregate);
  for (int dy = -8; dy < 8; ++dy) {
    const int r = dy + 8;
    const __m128i lo = agg[AggIndex(r, 0)], hi = agg[AggIndex(r, 1)], mx = agg[AggIndex(r, 2)];
    // Admissible: the candidate starts in the picture and its last pixel
    // comes before the picture's last one.
    const int base = pixel + kFrameWidth * dy;
    // Lane k is kept when dxLo <= k - 8 <= dxHi. The clamps allow an empty range (dxLo 8 or dxHi
    // -9) while the bounds still fit a signed byte. Example: base = 3 gives dxLo = -3, so lanes
    // 0..4 are dropped.
    const int dxLo = std::clamp(-base, -8, 8);
    const int dxHi = std::clamp(kPixels - 1 - (base + kFrameWidth * (h - 1) + w), -9, 7);
    __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(lane, _mm_set1_epi8(char(dxLo + 8 - 1))),
                               _mm_cmplt_epi8(lane, _mm_set1_epi8(char(dxHi + 8 + 1))));
    // Also drops candidates whose largest channel difference over the block is above 63.
    ok = _mm_and_si128(ok, _mm_cmpeq_epi8(_mm_subs_epu8(mx, _mm_set1_epi8(63)), zero));
    _mm_store_si128(reinterpret_cast<__m128i*>(maxes[r].v), mx);
    // Score + 1 for live candidates, 0 for the others, then minus one.
    const __m128i okLo = _mm_unpacklo_epi8(ok, ok), okHi = _mm_unpackhi_epi8(ok, ok);
    const __m128i sLo = _mm_add_epi16(_mm_and_si128(okLo, _mm_sub_epi16(fullScore, lo)), minusOne);
    const __m128i sHi = _mm_add_epi16(_mm_and_si128(okHi, _mm_sub_epi16(fullScore, hi)), minusOne);
    scores[r][0] = sLo;
    scores[r][1] = sHi;
    best = _mm_max_epi16(best, _mm_max_epi16(sLo, sHi));
  }
  const int bestScore = HorizontalMax16(best);
  const auto& order = MotionSearchOrder();
  // With no admissible candidate, the result is order[0], which is MotionCode(0, 0), with the
  // largest first field, 8.
  if (bestScore < 0) return MotionEntry{8, order[0]};
  // Among the best scores, the candidate first in the search order.
  const __m128i target = _mm_set1_epi16(int16_t(bestScore));
  const PriorityTable& prio = Priorities();
  __m128i top = zero;
  for (int r = 0; r < 16; ++r) {
    const __m128i p0 = _mm_load_si128(reinterpret_cast<const __m128i*>(&prio.p[r][0]));
    const __m128i p1 = _mm_load_si128(reinterpret_cast<const __m128i*>(&prio.p[r][8]));
    // Lanes whose score is not the best contribute 0, so the max picks the tying candidate with
    // the highest priority.
    top = _mm_max_epi16(top, _mm_and_si128(_mm_cmpeq_epi16(scores[r][0], target), p0));
    top = _mm_max_epi16(top, _mm_and_si128(_mm_cmpeq_epi16(scores[r][1], target), p1));
  }
  // The priority is read back as the order position 256 - top, so earlier codes need higher
  // priorities. At least one lane matches bestScore, so top is never 0.
  const uint8_t v = order[256 - HorizontalMax16(top)];
  // v >> 4 is dy + 8 and v & 15 is dx + 8, the row and lane of the stored maximum. Admissible
  // maxima are at most 63, giving 1..8; for example, 45 gives 45 >> 3 = 5, plus one, 6.
  return MotionEntry{uint8_t((maxes[v >> 4].v[v & 15] >> 3) + 1), v};
}

}  // namespace

// Puts the SSE2 versions of the three motion kernels into the table; a build without SSE2 leaves
// the table unchanged.
void AddMotionKernelsSse2(MotionKernels& k) {
  k.preparePlanes = PreparePlanesSse2;
  k.prepareMacroblock = PrepareMacroblockSse2;
  k.searchBlock = SearchBlockSse2;
}

}  // namespace qvf
#else
namespace qvf {
void AddMotionKernelsSse2(MotionKernels&) {}
}  // namespace qvf
#endif
