// The motion test: for a block, the best of the 256 displaced candidates in
// the reference by score, and whether it is close enough.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/block_tests.h"
#include "codec/motion_search_order.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define QVF_SIMD_MOTION 1
#endif

namespace qvf {
namespace {

constexpr int kEntries = kMacroblocks * kBlocksPerMacroblock;
// Room around each plane for candidates that start before or end after it;
// those are never admissible, but their lanes are still loaded.
constexpr int kPlanePad = 9 * kFrameWidth;
constexpr int kPlaneStride = kPixels + 2 * kPlanePad;

// Row segments of a macroblock row: pixels 0-7, pixel pairs 8-11, halves
// 12-13, the whole row 14.
constexpr int SegmentOf(int w, int x) { return (w == 1 ? 0 : w == 2 ? 8 : w == 4 ? 12 : 14) + x / w; }
// Segment statistics in lanes of 16 candidates:
// [(dy + 8) / 4][pixel row][segment][bin sums, largest difference][(dy + 8) % 4],
// so consecutive vertical displacements are consecutive lanes. Rows and
// groups of four displacements are padded off power-of-two strides so that
// a block's rows do not all fall into the same few cache sets.
constexpr int kSegmentRowLanes = 15 * 8 + 4;
constexpr int kSegmentQuadLanes = 8 * kSegmentRowLanes + 20;
constexpr int SegmentIndex(int r, int y, int segment, int kind) {
  return (r >> 2) * kSegmentQuadLanes + y * kSegmentRowLanes + segment * 8 + kind * 4 + (r & 3);
}
constexpr int kSegmentLanes = 4 * kSegmentQuadLanes;
// Bytes from one pixel row's segment to the next row's, and from one group
// of four displacements to the next.
constexpr int kSegmentRowBytes = 16 * kSegmentRowLanes;
constexpr int kSegmentQuadBytes = 16 * kSegmentQuadLanes;
// The AVX-512 level keeps only the segments of 2 pixels and more, in lanes of
// 64 candidates, packed so that they stay in the first-level cache:
// [(dy + 8) / 4][pixel row][segment - 8][bin sums, largest difference][64].
constexpr int kWideRowBytes = 7 * 128;
constexpr int kWideQuadBytes = 8 * kWideRowBytes;
constexpr int WideSegmentOffset(int y, int segment) { return y * kWideRowBytes + (segment - 8) * 128; }

// Per vertical displacement (dy + 8) and lane (dx + 8): 256 minus the
// candidate's rank in the search order, so a larger value is searched first.
struct PriorityTable {
  alignas(16) int16_t p[16][16];
  // The same per pair of rows as the paired scores hold them: [pair][low
  // or high 8 lanes][row & 1][lane].
  alignas(32) int16_t paired[8][2][2][8];
  // And per four rows: [quad][low or high 8 lanes][row & 3][lane].
  alignas(64) int16_t quads[4][2][4][8];
  // Ranks in the order four rows of candidates are read: bytes [quad][row &
  // 3][lane], and as the low and high halves of each row unpack to 16 bits,
  // [quad][low or high 8 lanes][row & 3][lane].
  alignas(64) uint8_t rankBytes[4][64];
  alignas(64) uint16_t rankWords[4][2][32];
  // The code of each priority value, and of each rank.
  uint8_t code[257];
  uint8_t byRank[256];
  PriorityTable() {
    const auto& order = MotionSearchOrder();
    code[0] = order[0];
    for (int rank = 0; rank < 256; ++rank) code[256 - rank] = order[rank];
    for (int rank = 0; rank < 256; ++rank) p[order[rank] >> 4][order[rank] & 15] = int16_t(256 - rank);
    for (int rank = 0; rank < 256; ++rank) {
      const int r = order[rank] >> 4, k = order[rank] & 15;
      byRank[rank] = order[rank];
      rankBytes[r >> 2][16 * (r & 3) + k] = uint8_t(rank);
      rankWords[r >> 2][k >> 3][8 * (r & 3) + (k & 7)] = uint16_t(rank);
    }
    for (int r = 0; r < 16; ++r)
      for (int k = 0; k < 16; ++k) {
        paired[r >> 1][k >> 3][r & 1][k & 7] = p[r][k];
        quads[r >> 2][k >> 3][r & 3][k & 7] = p[r][k];
      }
  }
};
// Built at load time (the order is a function-local static) so that the
// searches read it without a guard or a call.
const PriorityTable kPriorityTable;
inline const PriorityTable& Priorities() { return kPriorityTable; }

int BlockByteOffset(int macroblock, int shape, int index) {
  const BlockPos p = ShapePosition(shape, index);
  return MacroblockOffset(macroblock) + 3 * p.x + kRowBytes24 * p.y;
}

// Per block of a macroblock: its first pixel from the macroblock's and its
// first row segment, so a search does no position arithmetic.
struct SlotTable {
  uint16_t pixel[kBlocksPerMacroblock];
  uint16_t segment[kBlocksPerMacroblock];
  uint16_t wide[kBlocksPerMacroblock];  // blocks 2 pixels wide and more
  // Blocks made of 4x4 quadrants (bit k: quadrant k, left to right, top to
  // bottom), 0 for the others.
  uint8_t quadrants[kBlocksPerMacroblock];
  SlotTable() {
    for (int shape = 0; shape < kShapeCount; ++shape)
      for (int a = 0; a < kShapes[shape].count; ++a) {
        const BlockPos p = ShapePosition(shape, a);
        pixel[kShapes[shape].firstSlot + a] = uint16_t(p.x + kFrameWidth * p.y);
        segment[kShapes[shape].firstSlot + a] = uint16_t(SegmentIndex(0, p.y, SegmentOf(kShapes[shape].w, p.x), 0));
        wide[kShapes[shape].firstSlot + a] =
            kShapes[shape].w == 1 ? 0 : uint16_t(WideSegmentOffset(p.y, SegmentOf(kShapes[shape].w, p.x)));
        uint8_t q = 0;
        if (kShapes[shape].w >= 4 && kShapes[shape].h >= 4)
          for (int qy = p.y / 4; qy < (p.y + kShapes[shape].h) / 4; ++qy)
            for (int qx = p.x / 4; qx < (p.x + kShapes[shape].w) / 4; ++qx) q = uint8_t(q | 1 << (2 * qy + qx));
        quadrants[kShapes[shape].firstSlot + a] = q;
      }
  }
};
const SlotTable kSlots;

}  // namespace

// The reference around a macroblock for the per-pixel statistics: per
// channel and row from dy = -8 on, the bytes at pixel columns -8..7 (a) and
// 8..23 (b) of the macroblock, rows of 16 bytes one after another so that a
// wide load takes consecutive vertical displacements. Aligning b:a by x
// bytes gives the 16 horizontal candidates of pixel column x.
struct Window {
  const uint8_t* a[3];
  const uint8_t* b[3];
  const uint8_t* A(int c, int r) const { return a[c] + 16 * r; }
  const uint8_t* B(int c, int r) const { return b[c] + 16 * r; }
};

// The reference cut once per frame into strips of 16 pixel columns starting
// at every multiple of 8 from -8 (linear pixel positions, so a strip wraps
// into the neighbouring row as the planes do), rows -8..167 one after
// another: every macroblock's window is two strips, read in place.
constexpr int kStripCount = kFrameWidth / 8 + 2;
constexpr int kStripRows = kFrameHeight + 16;
constexpr int kStripBytes = 16 * kStripRows;
// Channels off a multiple of 4 KB from each other, so the three rows a load
// group reads do not share cache sets.
constexpr int kStripChannelBytes = kStripCount * kStripBytes + 1344;

struct BlockTests::MotionSearch {
  struct Entry {
    uint8_t state;  // 0: not searched, else largest bin of the best candidate + 1
    uint8_t code;
  };

  // Set before each search.
  const uint8_t* cur = nullptr;
  const uint8_t* ref = nullptr;
  CpuLevel simd = CpuLevel::kPortable;
  int macroblock = 0;

  // One entry per block of every macroblock, cleared when the macroblock is
  // first searched in a frame.
  Entry entries[kEntries];
  bool entriesReady[kMacroblocks];

  Entry Search(int shape, int index);
  Entry SearchScalar(int shape, int offset) const;

  // The search works on all 16 horizontal displacements of one or more
  // vertical displacements at once: the reference split into one linear
  // plane per channel (so neighbouring candidates are neighbouring bytes),
  // and per macroblock, for every candidate and every row segment of 1, 2,
  // 4 or 8 pixels a block can be made of, the sum of the difference bins
  // and the largest byte difference. A block's statistics are then the sum
  // of its h segments, built when the block is searched.
  struct alignas(16) Lanes {
    uint8_t v[16];
  };
  void PreparePlanes();
  void PrepareMacroblockStats();
  // The block's statistics in the layout the SSE2 candidate pick reads:
  // [(dy + 8) / 2][sums low, sums high, max][(dy + 8) % 2]. The wider
  // levels sum the segments inside their pick.
  void BuildAggregate(int shape, int index, Lanes* out) const;
  alignas(32) uint8_t planes[3 * kPlaneStride] = {};
  bool planesReady = false;
  int statsMacroblock = -1;
  int mbPixel = 0;  // first pixel of statsMacroblock
  alignas(64) Lanes segments[kSegmentLanes];
  // AVX-512: per 4x4 quadrant of statsMacroblock, once asked, the 16-bit bin
  // sums of its candidates in the order they unpack from bytes ([quad][low,
  // high][32]), 0xFFFF for those with a difference of 64, and their largest
  // differences ([quad][row & 3][lane]); the blocks made of quadrants are
  // searched from them.
  alignas(64) uint16_t quadrantSums[4][4][2][32];
  alignas(64) uint8_t quadrantMaxes[4][256];
  uint8_t quadrantsReady = 0;
  // [channel][strip]: kStripBytes each (SIMD levels from AVX2 on).
  alignas(64) uint8_t strips[3 * kStripChannelBytes];
  Window window;  // of statsMacroblock
};

BlockTests::MotionSearch* BlockTests::NewMotionSearch() {
  Priorities();
  return new MotionSearch;
}

void BlockTests::MotionSearchDeleter::operator()(MotionSearch* search) const { delete search; }

void BlockTests::ClearMotionCaches() {
  MotionSearch& s = *search_;
  s.planesReady = false;
  s.statsMacroblock = -1;
  std::fill_n(s.entriesReady, kMacroblocks, false);
}

BlockTests::MotionSearch::Entry BlockTests::MotionSearch::SearchScalar(int shape, int offset) const {
  const int w3 = 3 * kShapes[shape].w, h = kShapes[shape].h;
  const int bytes = w3 * h;
  const int span = kRowBytes24 * (h - 1) + w3;
  const auto& order = MotionSearchOrder();
  int bestScore = -1, bestMaxBin = 7;
  uint8_t bestCode = order[0];
  for (const uint8_t v : order) {
    const int s = offset + 3 * (kFrameWidth * MotionDy(v) + MotionDx(v));
    if (s < 0 || s + span >= kFrameBytes24) continue;
    int score = 0, maxDiff = 0;
    int remaining = bytes;
    bool alive = true;
    for (int r = 0; r < h && alive; ++r) {
      const uint8_t* c = cur + offset + r * kRowBytes24;
      const uint8_t* f = ref + s + r * kRowBytes24;
      for (int i = 0; i < w3; ++i) {
        const int d = std::abs(c[i] - f[i]);
        if (d >= 64) {
          alive = false;
          break;
        }
        score += 8 - (d >> 3);
        maxDiff = std::max(maxDiff, d);
      }
      remaining -= w3;
      // An earlier candidate wins ties, so one that can at best equal the
      // leader is already out.
      if (score + 8 * remaining <= bestScore) alive = false;
    }
    if (!alive) continue;
    if (score > bestScore) {
      bestScore = score;
      bestMaxBin = maxDiff >> 3;
      bestCode = v;
    }
  }
  // No surviving candidate: all differences count as the largest bin.
  return Entry{uint8_t(bestMaxBin + 1), bestCode};
}

#if QVF_SIMD_MOTION
namespace {
// Sixteen pixels at a time: each of the three 16-byte pieces holds some
// bytes of each channel.
QVF_TARGET_SSSE3 void SplitChannelsSsse3(const uint8_t* bgr, uint8_t* p0, uint8_t* p1,
                                                         uint8_t* p2) {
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
}  // namespace
#endif

void BlockTests::MotionSearch::PreparePlanes() {
#if QVF_SIMD_MOTION
  if (simd >= CpuLevel::kAvx2) {
    SplitChannelsSsse3(ref, planes + kPlanePad, planes + kPlaneStride + kPlanePad,
                       planes + 2 * kPlaneStride + kPlanePad);
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < kStripCount; ++j) {
        const uint8_t* from = planes + c * kPlaneStride + kPlanePad - 8 * kFrameWidth + 8 * j - 8;
        uint8_t* to = strips + c * kStripChannelBytes + j * kStripBytes;
        for (int r = 0; r < kStripRows; ++r) std::memcpy(to + 16 * r, from + r * kFrameWidth, 16);
      }
    planesReady = true;
    return;
  }
#endif
  for (int c = 0; c < 3; ++c) {
    uint8_t* plane = planes + c * kPlaneStride + kPlanePad;
    for (int i = 0; i < kPixels; ++i) plane[i] = ref[3 * i + c];
  }
  planesReady = true;
}

#if QVF_SIMD_MOTION

namespace {

// BuildAggregate's layout: [row pair][sums low, sums high, max][row & 1].
inline int AggIndex(int r, int k) { return 6 * (r >> 1) + 2 * k + (r & 1); }

QVF_TARGET_AVX2 inline __m256i AbsDiffAvx2(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

// Pixel column x of one pixel row against two rows of candidates: the sum
// of its three bins and its largest difference, both from the differences
// rounded down to their bin (d & 0xF8). Those keep the bin and the d < 64
// test, and three of them add up without overflow (3 * 56 < 256) before
// one shift; lanes with a difference of 64 or more may wrap, their maximum
// discards them anyway.
template <int x>
QVF_TARGET_AVX2 inline void PixelStatsAvx2(const __m256i (&a)[3], const __m256i (&b)[3],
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

QVF_TARGET_AVX2 inline void StoreStatAvx2(uint8_t* o, int segment, Stat s) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(o + 128 * segment), s.sum);
  _mm256_store_si256(reinterpret_cast<__m256i*>(o + 128 * segment + 64), s.max);
}

QVF_TARGET_AVX2 inline Stat AddStatAvx2(Stat a, Stat b) {
  return Stat{_mm256_add_epi8(a.sum, b.sum), _mm256_max_epu8(a.max, b.max)};
}

template <int x>
QVF_TARGET_AVX2 inline Stat PixelAvx2(const __m256i (&a)[3], const __m256i (&b)[3],
                                                      const uint8_t* px, uint8_t* o) {
  Stat s;
  PixelStatsAvx2<x>(a, b, px, &s.sum, &s.max);
  StoreStatAvx2(o, x, s);
  return s;
}

// Pixels x0..x0+3 of a row, their two pairs and the half they make, stored
// as they are made so few vectors stay live.
template <int x0>
QVF_TARGET_AVX2 inline Stat RowHalfAvx2(const __m256i (&a)[3], const __m256i (&b)[3],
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
QVF_TARGET_AVX2 void PrepareStatsAvx2(const uint8_t* curPx, const Window& w, uint8_t* segments) {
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


QVF_TARGET_AVX512 inline void StoreStatAvx512(uint8_t* o, int segment, __m512i sum, __m512i max) {
  _mm512_store_si512(o + 128 * (segment - 8), sum);
  _mm512_store_si512(o + 128 * (segment - 8) + 64, max);
}

// |r - p| & 0xF8, the difference rounded down to its bin's lower end, with
// the or and the and in one ternary operation.
QVF_TARGET_AVX512 inline __m512i BinFloorAvx512(__m512i r, __m512i p, __m512i lowBits) {
  return _mm512_ternarylogic_epi32(_mm512_subs_epu8(r, p), _mm512_subs_epu8(p, r), lowBits, 0xA8);
}

// PixelStatsAvx2 with four rows of candidates per vector, the bin sum left
// eight times too large: sums of wider segments are then means of two
// narrower ones (exact, both being even), each level half the scale of the
// one below, all below 256: 8 times the bin sum for a pixel, 4 for a pair,
// 2 for a half row, 1 for a whole row.
template <int x>
QVF_TARGET_AVX512 inline void PixelStatsAvx512(const __m512i (&a)[3], const __m512i (&b)[3], const __m512i (&px)[3],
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
QVF_TARGET_AVX512 inline void RowHalfAvx512(const __m512i (&a)[3], const __m512i (&b)[3], const __m512i (&px)[4][3],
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

QVF_TARGET_AVX512 inline __m512i Splat(uint8_t v) { return _mm512_set1_epi8(char(v)); }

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
QVF_TARGET_AVX512 inline void SplatTableAvx512(const uint8_t* curPx, uint32_t (*splat)[32]) {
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
QVF_TARGET_AVX512 inline void AlignColumnAvx512(const __m512i (&a)[3], const __m512i (&b)[3], __m512i (&c)[3]) {
  c[0] = _mm512_alignr_epi8(b[0], a[0], x);
  c[1] = _mm512_alignr_epi8(b[1], a[1], x);
  c[2] = _mm512_alignr_epi8(b[2], a[2], x);
}

// PixelStatsAvx512 against candidates already aligned, the pixel's channels
// from its broadcast table entry.
QVF_TARGET_AVX512 inline void AlignedPixelStatsAvx512(const __m512i (&c)[3], const uint32_t* px, __m512i* sum,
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
QVF_TARGET_AVX512 inline void StoreHalfAvx512(uint8_t* o, const __m512i (&s)[4], const __m512i (&m)[4]) {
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
QVF_TARGET_AVX512 inline void WindowRowsAvx512(const Window& w, int g, const uint32_t (*splat)[32], uint8_t* segments) {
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

QVF_TARGET_AVX512 void PrepareStatsAvx512(const uint8_t* curPx, const Window& w, uint8_t* segments) {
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
QVF_TARGET_AVX512 void ColumnStatsAvx512(const uint8_t* curPx, const Window& w, int y0, int h, uint8_t* out) {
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

QVF_TARGET_AVX2 inline __m256i LoadAvx2(const uint8_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

QVF_TARGET_AVX2 inline int HorizontalMax16Avx2(__m256i v) {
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
QVF_TARGET_AVX2 int BestCandidateAvx2(const uint8_t* seg, int pixel, uint8_t (*maxes)[16]) {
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

QVF_TARGET_AVX512 inline __m512i LoadAvx512(const uint8_t* p) { return _mm512_load_si512(p); }

QVF_TARGET_AVX512 inline int HorizontalMinU16Avx512(__m512i v) {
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
QVF_TARGET_AVX512 inline __m512i RowGroupAvx512(const uint8_t* p) {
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
QVF_TARGET_AVX512 inline int FirstWithSumAvx512(const __m512i (&lo)[4], const __m512i (&hi)[4], int key) {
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
QVF_TARGET_AVX512 int BestCandidateAvx512(const uint8_t* seg, int pixel, uint8_t (*maxes)[16]) {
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
QVF_TARGET_AVX512 void QuadrantStatsAvx512(const uint8_t* seg, uint16_t (*sums)[2][32], uint8_t* maxes) {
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
QVF_TARGET_AVX512 int BestFromQuadrantsAvx512(const uint16_t (*const (&q)[4])[2][32]) {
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
#define QVF_SHAPES(F) \
  {F<8, 8>, F<4, 8>, F<8, 4>, F<2, 8>, F<8, 2>, F<4, 4>, F<1, 8>, F<8, 1>, F<2, 4>, F<4, 2>, F<1, 4>, F<4, 1>, F<2, 2>, F<1, 2>, F<2, 1>}
constexpr BestCandidateFn kBestAvx2[kShapeCount] = QVF_SHAPES(BestCandidateAvx2);
constexpr BestCandidateFn kBestAvx512[kShapeCount] = QVF_SHAPES(BestCandidateAvx512);
// For 1-pixel-wide blocks from column statistics, by height 2, 4, 8.
constexpr BestCandidateFn kBestColumnAvx512[3] = {BestCandidateAvx512<1, 2, kColumnRowBytes, kColumnQuadBytes>,
                                                  BestCandidateAvx512<1, 4, kColumnRowBytes, kColumnQuadBytes>,
                                                  BestCandidateAvx512<1, 8, kColumnRowBytes, kColumnQuadBytes>};
#undef QVF_SHAPES

}  // namespace

void BlockTests::MotionSearch::PrepareMacroblockStats() {
  if (!planesReady) PreparePlanes();
  const int first = 8 * (macroblock % kMacroblockColumns) + 8 * kFrameWidth * (macroblock / kMacroblockColumns);
  // Local pointers: the stores below may alias anything, members included.
  const uint8_t* const plane0 = planes + kPlanePad + first - 8;
  uint8_t* const out = segments[0].v;
  if (simd >= CpuLevel::kAvx2) {
    const int mbRow = macroblock / kMacroblockColumns, mbColumn = macroblock % kMacroblockColumns;
    for (int c = 0; c < 3; ++c) {
      const uint8_t* strip = strips + c * kStripChannelBytes + mbColumn * kStripBytes + 16 * 8 * mbRow;
      window.a[c] = strip;
      window.b[c] = strip + 2 * kStripBytes;
    }
    // The next macroblock's window, mostly asked next, loads while this one
    // is worked on.
    if (macroblock + 1 < kMacroblocks) {
      const int next = macroblock + 1;
      for (int c = 0; c < 3; ++c) {
        const uint8_t* strip = strips + c * kStripChannelBytes + (next % kMacroblockColumns) * kStripBytes +
                               16 * 8 * (next / kMacroblockColumns);
        for (int k = 0; k < 23 * 16; k += 64) {
          _mm_prefetch(reinterpret_cast<const char*>(strip + k), _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(strip + 2 * kStripBytes + k), _MM_HINT_T0);
        }
      }
    }
    if (simd == CpuLevel::kAvx512)
      PrepareStatsAvx512(cur + 3 * first, window, out);
    else
      PrepareStatsAvx2(cur + 3 * first, window, out);
  } else {
    const uint8_t* const plane1 = plane0 + kPlaneStride;
    const uint8_t* const plane2 = plane1 + kPlaneStride;
    const __m128i binMask = _mm_set1_epi8(0x1F);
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
          const __m128i b0 = _mm_and_si128(_mm_srli_epi16(d0, 3), binMask);
          const __m128i b1 = _mm_and_si128(_mm_srli_epi16(d1, 3), binMask);
          const __m128i b2 = _mm_and_si128(_mm_srli_epi16(d2, 3), binMask);
          sum[x] = _mm_add_epi8(_mm_add_epi8(b0, b1), b2);
          max[x] = _mm_max_epu8(_mm_max_epu8(d0, d1), d2);
        }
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
  statsMacroblock = macroblock;
  quadrantsReady = 0;
  mbPixel = first;
}

void BlockTests::MotionSearch::BuildAggregate(int shape, int index, Lanes* out) const {
  const int w = kShapes[shape].w, h = kShapes[shape].h;
  const BlockPos pos = ShapePosition(shape, index);
  const uint8_t* const seg = segments[SegmentIndex(0, pos.y, SegmentOf(w, pos.x), 0)].v;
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
    o[AggIndex(r, 0)] = lo;
    o[AggIndex(r, 1)] = hi;
    o[AggIndex(r, 2)] = max;
  }
}

namespace {
inline int HorizontalMax16(__m128i v) {
  v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0xB1));
  v = _mm_max_epi16(v, _mm_shufflelo_epi16(v, 0xB1));
  return int16_t(_mm_extract_epi16(v, 0));
}
}  // namespace

BlockTests::MotionSearch::Entry BlockTests::MotionSearch::Search(int shape, int index) {
  if (simd == CpuLevel::kPortable) return SearchScalar(shape, BlockByteOffset(macroblock, shape, index));
  if (statsMacroblock != macroblock) PrepareMacroblockStats();
  const int slot = kShapes[shape].firstSlot + index;
  const int pixel = mbPixel + kSlots.pixel[slot];
  if (simd >= CpuLevel::kAvx2) {
    alignas(64) uint8_t maxes[16][16];
    int v;
    if (simd == CpuLevel::kAvx512 && kShapes[shape].w == 1) {
      const int h = kShapes[shape].h, x = kSlots.pixel[slot] % kFrameWidth, y = kSlots.pixel[slot] / kFrameWidth;
      alignas(64) uint8_t column[4 * kColumnQuadBytes];
      kColumnStatsAvx512[x](cur + 3 * mbPixel, window, y, h, column);
      v = kBestColumnAvx512[h == 2 ? 0 : h == 4 ? 1 : 2](column, pixel, maxes);
    } else if (simd == CpuLevel::kAvx512) {
      const int w = kShapes[shape].w, h = kShapes[shape].h;
      const int quadrants = kSlots.quadrants[slot];
      if (quadrants && pixel - 8 * kFrameWidth - 8 >= 0 && pixel + kFrameWidth * (h - 1 + 7) + w + 7 <= kPixels - 1) {
        // From the quadrants' sums; only their maxima are needed, for the
        // best candidate.
        const uint16_t(*q[4])[2][32] = {};
        const uint8_t* qMax[4] = {};
        int count = 0;
        for (int k = 0; k < 4; ++k)
          if (quadrants & (1 << k)) {
            if (!(quadrantsReady & (1 << k))) {
              QuadrantStatsAvx512(segments[0].v + WideSegmentOffset(4 * (k >> 1), 12 + (k & 1)), quadrantSums[k],
                                  quadrantMaxes[k]);
              quadrantsReady = uint8_t(quadrantsReady | 1 << k);
            }
            q[count] = quadrantSums[k];
            qMax[count++] = quadrantMaxes[k];
          }
        v = count == 1 ? BestFromQuadrantsAvx512<1>(q) : count == 2 ? BestFromQuadrantsAvx512<2>(q)
                                                                    : BestFromQuadrantsAvx512<4>(q);
        if (v < 0) return Entry{8, Priorities().code[0]};
        uint8_t mx = 0;
        for (int k = 0; k < count; ++k) mx = std::max(mx, qMax[k][v]);
        return Entry{uint8_t((mx >> 3) + 1), uint8_t(v)};
      }
      v = kBestAvx512[shape](segments[0].v + kSlots.wide[slot], pixel, maxes);
    } else {
      v = kBestAvx2[shape](segments[kSlots.segment[slot]].v, pixel, maxes);
    }
    if (v < 0) return Entry{8, Priorities().code[0]};
    return Entry{uint8_t((maxes[v >> 4][v & 15] >> 3) + 1), uint8_t(v)};
  }
  const int w = kShapes[shape].w, h = kShapes[shape].h, n = w * h;
  const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i zero = _mm_setzero_si128();
  const __m128i fullScore = _mm_set1_epi16(int16_t(24 * n + 1));
  const __m128i minusOne = _mm_set1_epi16(-1);
  __m128i scores[16][2];
  Lanes maxes[16];
  __m128i best = minusOne;
  Lanes aggregate[48];
  BuildAggregate(shape, index, aggregate);
  const __m128i* const agg = reinterpret_cast<const __m128i*>(aggregate);
  for (int dy = -8; dy < 8; ++dy) {
    const int r = dy + 8;
    const __m128i lo = agg[AggIndex(r, 0)], hi = agg[AggIndex(r, 1)], mx = agg[AggIndex(r, 2)];
    // Admissible: the candidate starts in the picture and its last pixel
    // comes before the picture's last one.
    const int base = pixel + kFrameWidth * dy;
    const int dxLo = std::clamp(-base, -8, 8);
    const int dxHi = std::clamp(kPixels - 1 - (base + kFrameWidth * (h - 1) + w), -9, 7);
    __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(lane, _mm_set1_epi8(char(dxLo + 8 - 1))),
                               _mm_cmplt_epi8(lane, _mm_set1_epi8(char(dxHi + 8 + 1))));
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
  if (bestScore < 0) return Entry{8, order[0]};
  // Among the best scores, the candidate first in the search order.
  const __m128i target = _mm_set1_epi16(int16_t(bestScore));
  const PriorityTable& prio = Priorities();
  __m128i top = zero;
  for (int r = 0; r < 16; ++r) {
    const __m128i p0 = _mm_load_si128(reinterpret_cast<const __m128i*>(&prio.p[r][0]));
    const __m128i p1 = _mm_load_si128(reinterpret_cast<const __m128i*>(&prio.p[r][8]));
    top = _mm_max_epi16(top, _mm_and_si128(_mm_cmpeq_epi16(scores[r][0], target), p0));
    top = _mm_max_epi16(top, _mm_and_si128(_mm_cmpeq_epi16(scores[r][1], target), p1));
  }
  const uint8_t v = order[256 - HorizontalMax16(top)];
  return Entry{uint8_t((maxes[v >> 4].v[v & 15] >> 3) + 1), v};
}

#else

void BlockTests::MotionSearch::PrepareMacroblockStats() {}

BlockTests::MotionSearch::Entry BlockTests::MotionSearch::Search(int shape, int index) {
  return SearchScalar(shape, BlockByteOffset(macroblock, shape, index));
}

#endif

namespace {
// A macroblock's entries, in 16-byte stores (a call to memset costs
// more than the stores).
template <int bytes>
void ClearBytes(void* to) {
  uint8_t* const p = static_cast<uint8_t*>(to);
#if QVF_SIMD_MOTION
  __m128i zero = _mm_setzero_si128();
  asm("" : "+x"(zero));  // kept from being turned back into a memset call
  for (int i = 0; i + 16 <= bytes; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), zero);
  if (bytes % 16) std::memset(p + bytes / 16 * 16, 0, bytes % 16);
#else
  std::memset(p, 0, bytes);
#endif
}
}  // namespace

bool BlockTests::Motion(int shape, int index, uint8_t* code) {
  const int mode = params_.mode;
  if (mode == 0 || mode == 1 || (mode == 2 && params_.pass == 0)) return false;
  MotionSearch& s = *search_;
  if (!s.entriesReady[macroblock_]) {
    ClearBytes<sizeof(MotionSearch::Entry) * kBlocksPerMacroblock>(s.entries + mbSlot_);
    s.entriesReady[macroblock_] = true;
  }
  MotionSearch::Entry& e = s.entries[Slot(shape, index)];
  if (e.state == 0) {
    s.cur = cur_;
    s.ref = ref_;
    s.simd = simd_;
    s.macroblock = macroblock_;
    e = s.Search(shape, index);
  }
  *code = e.code;
  const int t = params_.tolerance[kShapes[shape].sizeClass];
  const int u = std::min(2 * t, 3);
  const int limit = u == 0 ? 2 : 2 * u;
  return e.state - 1 <= limit;
}

}  // namespace qvf
