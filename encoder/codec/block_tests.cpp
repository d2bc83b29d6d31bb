#include "encoder/codec/block_tests.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "encoder/codec/motion_search_order.h"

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

// Per vertical displacement (dy + 8) and lane (dx + 8): 256 minus the
// candidate's rank in the search order, so a larger value is searched first.
struct PriorityTable {
  alignas(16) int16_t p[16][16];
  // The same per pair of rows as the paired scores hold them: [pair][low
  // or high 8 lanes][row & 1][lane].
  alignas(32) int16_t paired[8][2][2][8];
  PriorityTable() {
    const auto& order = MotionSearchOrder();
    for (int rank = 0; rank < 256; ++rank) p[order[rank] >> 4][order[rank] & 15] = int16_t(256 - rank);
    for (int r = 0; r < 16; ++r)
      for (int k = 0; k < 16; ++k) paired[r >> 1][k >> 3][r & 1][k & 7] = p[r][k];
  }
};
const PriorityTable& Priorities() {
  static const PriorityTable table;
  return table;
}
constexpr uint8_t kSkipRejected = 0xFF;
// FlatEntry::state of the bins 6 and 7: computations this frame (as a
// count of 0..2, it decides whether the abandon rule holds), whether the
// computation in use had the rule, and the rule's answer once known.
constexpr uint8_t kFlatCountMask = 3;
constexpr uint8_t kFlatWithRule = 4;
constexpr uint8_t kFlatAnswerKnown = 8;
constexpr uint8_t kFlatAbandoned = 16;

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

BlockTests::Simd BlockTests::BestSimd() {
#if QVF_SIMD_MOTION
  static const Simd best = __builtin_cpu_supports("avx2") ? Simd::kAvx2 : Simd::kSse2;
  return best;
#else
  return Simd::kNone;
#endif
}

BlockTests::BlockTests(Simd simd)
    : simd_(std::min(simd, BestSimd())),
      skip_(new uint8_t[kEntries]),
      flat_(new FlatEntry[kEntries]),
      motion_(new MotionEntry[kEntries]),
      blockStats_(new BlockStat[kEntries]),
      blockStatsReady_(new bool[kMacroblocks]),
      planes_(new uint8_t[3 * kPlaneStride]()),
      binSums_(new Lanes[16 * 64]),
      maxDiffs_(new Lanes[16 * 64]),
      aggregates_(new Lanes[kBlocksPerMacroblock * 16 * 3]),
      aggregateReady_(new bool[kBlocksPerMacroblock]) {
  Priorities();
  ClearCaches();
}

BlockTests::~BlockTests() = default;

void BlockTests::SetFrames(const WorkingFrame* current, const ReferenceFrame* reference) {
  cur_ = current->data();
  ref_ = reference->data();
}

void BlockTests::ClearCaches() {
  // The answer caches are cleared macroblock by macroblock as they are
  // selected (PrepareBlockStats), while those lines are about to be used.
  planesReady_ = false;
  statsMacroblock_ = -1;
  std::fill_n(blockStatsReady_.get(), kMacroblocks, false);
}

void BlockTests::SetParams(const AttemptParams& params) {
  params_ = params;
  for (int c = 0; c < 5; ++c) {
    const int t = params.tolerance[c];
    const int limit = params.mode == 1 ? t : Limit(t);
    skipPass_[c] = uint8_t(limit + 1);
    flatPass_[c] = uint8_t(limit + 1);
  }
  firstOutright_ = params.mode == 1 ? kShapeCount : FirstOutrightShape(params.pass);
}

void BlockTests::SetMacroblock(int m) {
  macroblock_ = m;
  mbOffset_ = MacroblockOffset(m);
  mbSlot_ = m * kBlocksPerMacroblock;
  mbStats_ = blockStats_.get() + mbSlot_;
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
// Bits of the bytes of v outside [lo, hi].
inline unsigned OutsideBits(__m128i v, __m128i lo, __m128i hi) {
  const __m128i out = _mm_or_si128(_mm_subs_epu8(lo, v), _mm_subs_epu8(v, hi));
  return ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(out, _mm_setzero_si128()))) & 0xFFFF;
}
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
      const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
      const unsigned bits =
          OutsideBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), l, h) |
          (OutsideBits(tail, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo + 16)),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(hi + 16))) & 0xFF) << 16;
      return std::popcount(bits);
    }
    case 12: {
      uint32_t last;
      std::memcpy(&last, p + 8, 4);
      const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(int(last)));
      return std::popcount(OutsideBits(v, l, h) & 0xFFF);
    }
    default:
      std::memcpy(&head, p, size_t(w3));
      return std::popcount(OutsideBits(_mm_cvtsi64_si128(int64_t(head)), l, h) & ((1u << w3) - 1));
  }
#else
  int n = 0;
  for (int i = 0; i < w3; ++i) n += (p[i] < lo[i]) | (p[i] > hi[i]);
  return n;
#endif
}

// Block sizes are powers of two.
int Log2(int n) { return std::countr_zero(unsigned(n)); }

}  // namespace

// Slots of the two halves of every block, and the pixels of the 2-pixel
// blocks; halves always have larger slot numbers than their block.
struct HalfTable {
  uint8_t first[kBlocksPerMacroblock], second[kBlocksPerMacroblock];
  HalfTable() {
    for (int shape = kShape8x8; shape <= kShape2x2; ++shape)
      for (int a = 0; a < kShapes[shape].count; ++a) {
        const Split half = PreferredSplit(shape, a);
        first[kShapes[shape].firstSlot + a] = uint8_t(kShapes[half.shape].firstSlot + half.first);
        second[kShapes[shape].firstSlot + a] = uint8_t(kShapes[half.shape].firstSlot + half.second);
      }
    for (int shape : {kShape1x2, kShape2x1})
      for (int a = 0; a < 32; ++a) {
        const BlockPos p = ShapePosition(shape, a);
        first[kShapes[shape].firstSlot + a] = uint8_t(8 * p.y + p.x);
        second[kShapes[shape].firstSlot + a] = uint8_t(8 * p.y + p.x + (shape == kShape2x1 ? 1 : 8));
      }
  }
};
const HalfTable& Halves() {
  static const HalfTable table;
  return table;
}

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

// out[j][x] from in[2j][x] and in[2j + 1][x]; cols is even.
__attribute__((target("avx2"))) void CombineRowsAvx2(const void* in, void* out, int rows, int cols) {
  const __m256i* a = static_cast<const __m256i*>(in);
  __m256i* o = static_cast<__m256i*>(out);
  const int half = cols / 2;  // vectors per row
  for (int j = 0; j < rows; ++j, a += 2 * half, o += half)
    for (int k = 0; k < half; ++k)
      _mm256_storeu_si256(o + k, CombineAvx2(_mm256_loadu_si256(a + k), _mm256_loadu_si256(a + half + k)));
}

// out[i] from in[2i] and in[2i + 1]; n is even.
__attribute__((target("avx2"))) void CombineNeighboursAvx2(const void* in, void* out, int n) {
  const __m256i* a = static_cast<const __m256i*>(in);
  __m256i* o = static_cast<__m256i*>(out);
  for (int i = 0; i < n / 2; ++i) {
    const __m256i x = _mm256_loadu_si256(a + 2 * i), y = _mm256_loadu_si256(a + 2 * i + 1);
    _mm256_storeu_si256(o + i, CombineAvx2(_mm256_permute2x128_si256(x, y, 0x20),
                                           _mm256_permute2x128_si256(x, y, 0x31)));
  }
}

}  // namespace
#endif

void BlockTests::CombineAllAvx2(const BlockStat* pixels, BlockStat* st) {
#if defined(__SSE2__)
  auto at = [st](int shape) { return st + kShapes[shape].firstSlot; };
  CombineRowsAvx2(pixels, at(kShape1x2), 4, 8);
  CombineNeighboursAvx2(pixels, at(kShape2x1), 32);
  CombineRowsAvx2(at(kShape1x2), at(kShape1x4), 2, 8);
  CombineRowsAvx2(at(kShape1x4), at(kShape1x8), 1, 8);
  CombineRowsAvx2(at(kShape2x1), at(kShape2x2), 4, 4);
  CombineRowsAvx2(at(kShape2x2), at(kShape2x4), 2, 4);
  CombineRowsAvx2(at(kShape2x4), at(kShape2x8), 1, 4);
  CombineNeighboursAvx2(at(kShape2x1), at(kShape4x1), 16);
  CombineRowsAvx2(at(kShape4x1), at(kShape4x2), 4, 2);
  CombineRowsAvx2(at(kShape4x2), at(kShape4x4), 2, 2);
  CombineRowsAvx2(at(kShape4x4), at(kShape4x8), 1, 2);
  CombineNeighboursAvx2(at(kShape4x1), at(kShape8x1), 8);
  CombineNeighboursAvx2(at(kShape8x1), at(kShape8x2), 4);
  CombineNeighboursAvx2(at(kShape8x2), at(kShape8x4), 2);
  Combine(at(kShape8x4)[0], at(kShape8x4)[1], st[0], true);
#else
  (void)pixels;
  (void)st;
#endif
}

void BlockTests::PrepareBlockStats() {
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
  std::memset(skip_.get() + mbSlot_, 0, kBlocksPerMacroblock);
  std::memset(static_cast<void*>(flat_.get() + mbSlot_), 0, sizeof(FlatEntry) * kBlocksPerMacroblock);
  std::memset(static_cast<void*>(motion_.get() + mbSlot_), 0, sizeof(MotionEntry) * kBlocksPerMacroblock);
  BlockStat* st = blockStats_.get() + mbSlot_;
  const HalfTable& halves = Halves();
  auto combineAll = [&](bool vector) {
    for (int slot = kBlocksPerMacroblock - 1; slot >= kShapes[kShape1x2].firstSlot; --slot)
      Combine(pixels[halves.first[slot]], pixels[halves.second[slot]], st[slot], vector);
    for (int slot = kShapes[kShape1x2].firstSlot - 1; slot >= 0; --slot)
      Combine(st[halves.first[slot]], st[halves.second[slot]], st[slot], vector);
  };
  // Two copies of the loops, so neither tests the level per block.
  if (simd_ == Simd::kAvx2)
    CombineAllAvx2(pixels, st);
  else if (simd_ != Simd::kNone)
    combineAll(true);
  else
    combineAll(false);
  blockStatsReady_[macroblock_] = true;
}

uint8_t BlockTests::ComputeSkip(int shape, int index) {
  const int d = int(mbStats_[kShapes[shape].firstSlot + index].maxes >> 48) & 0xFF;
  // A difference of 64 or more rejects whatever the tolerance.
  return d >= 64 ? kSkipRejected : uint8_t((d >> 3) + 1);
}

void BlockTests::ComputeFlat(FlatEntry& e, int shape, int index) {
  const BlockStat& st = mbStats_[kShapes[shape].firstSlot + index];
  const int shift = Log2(kShapes[shape].w * kShapes[shape].h);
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
    const uint64_t m = uint64_t(_mm_cvtsi128_si64(means));
    e.colour = PackColour(uint8_t(m), uint8_t(m >> 16), uint8_t(m >> 32));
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
  const BlockStat& st = mbStats_[kShapes[shape].firstSlot + index];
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

BlockTests::MotionEntry BlockTests::SearchMotionScalar(int shape, int offset) const {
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
      const uint8_t* c = cur_ + offset + r * kRowBytes24;
      const uint8_t* f = ref_ + s + r * kRowBytes24;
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
  return MotionEntry{uint8_t(bestMaxBin + 1), bestCode};
}

void BlockTests::PreparePlanes() {
  for (int c = 0; c < 3; ++c) {
    uint8_t* plane = planes_.get() + c * kPlaneStride + kPlanePad;
    for (int i = 0; i < kPixels; ++i) plane[i] = ref_[3 * i + c];
  }
  planesReady_ = true;
}

#if QVF_SIMD_MOTION

namespace {

// Statistics rows are kept in pairs of vertical displacements, the two rows
// of a pair side by side, so wider vectors can take both at once.
// Per-pixel statistics: [row pair][pixel][row & 1].
inline int StatIndex(int r, int p) { return ((r >> 1) * 64 + p) * 2 + (r & 1); }
// Per-block aggregates: [row pair][sums low, sums high, max][row & 1].
inline int AggIndex(int r, int k) { return 6 * (r >> 1) + 2 * k + (r & 1); }

__attribute__((target("avx2"))) inline __m256i AbsDiffAvx2(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

// 16 bytes at p in the low half, the row below in the high half.
__attribute__((target("avx2"))) inline __m256i LoadRowPairAvx2(const uint8_t* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kFrameWidth)), 1);
}

__attribute__((target("avx2"))) void PrepareStatsAvx2(const uint8_t* curPx, const uint8_t* plane0, int stride,
                                                      uint8_t* sums, uint8_t* maxes) {
  const uint8_t* const plane1 = plane0 + stride;
  const uint8_t* const plane2 = plane1 + stride;
  const __m256i binMask = _mm256_set1_epi8(0x1F);
  for (int p = 0; p < 64; ++p) {
    const uint8_t* px = curPx + 3 * ((p >> 3) * kFrameWidth + (p & 7));
    const __m256i c0 = _mm256_set1_epi8(char(px[0]));
    const __m256i c1 = _mm256_set1_epi8(char(px[1]));
    const __m256i c2 = _mm256_set1_epi8(char(px[2]));
    const int pixelAt = (p >> 3) * kFrameWidth + (p & 7);
    for (int pair = 0; pair < 8; ++pair) {
      // Lane k of half h is the candidate (k - 8, 2 * pair + h - 8).
      const int at = kFrameWidth * (2 * pair - 8) + pixelAt;
      const __m256i d0 = AbsDiffAvx2(LoadRowPairAvx2(plane0 + at), c0);
      const __m256i d1 = AbsDiffAvx2(LoadRowPairAvx2(plane1 + at), c1);
      const __m256i d2 = AbsDiffAvx2(LoadRowPairAvx2(plane2 + at), c2);
      const __m256i b0 = _mm256_and_si256(_mm256_srli_epi16(d0, 3), binMask);
      const __m256i b1 = _mm256_and_si256(_mm256_srli_epi16(d1, 3), binMask);
      const __m256i b2 = _mm256_and_si256(_mm256_srli_epi16(d2, 3), binMask);
      const int o = 16 * StatIndex(2 * pair, p);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + o), _mm256_add_epi8(_mm256_add_epi8(b0, b1), b2));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(maxes + o), _mm256_max_epu8(_mm256_max_epu8(d0, d1), d2));
    }
  }
}

__attribute__((target("avx2"))) void CombinePixelsAvx2(const uint8_t* sums, const uint8_t* maxes, int a, int b,
                                                       uint8_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  for (int pair = 0; pair < 8; ++pair) {
    const int ia = 16 * StatIndex(2 * pair, a), ib = 16 * StatIndex(2 * pair, b);
    const __m256i sa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + ia));
    const __m256i sb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + ib));
    const __m256i ma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(maxes + ia));
    const __m256i mb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(maxes + ib));
    const __m256i sum = _mm256_add_epi8(sa, sb);
    __m256i* const o = reinterpret_cast<__m256i*>(out + 96 * pair);
    // Unpacking works within each row's half, as the layout wants.
    _mm256_storeu_si256(o, _mm256_unpacklo_epi8(sum, zero));
    _mm256_storeu_si256(o + 1, _mm256_unpackhi_epi8(sum, zero));
    _mm256_storeu_si256(o + 2, _mm256_max_epu8(ma, mb));
  }
}

__attribute__((target("avx2"))) void CombineHalvesAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out) {
  const __m256i* const x = reinterpret_cast<const __m256i*>(a);
  const __m256i* const y = reinterpret_cast<const __m256i*>(b);
  __m256i* const o = reinterpret_cast<__m256i*>(out);
  for (int k = 0; k < 24; k += 3) {
    _mm256_storeu_si256(o + k, _mm256_add_epi16(_mm256_loadu_si256(x + k), _mm256_loadu_si256(y + k)));
    _mm256_storeu_si256(o + k + 1, _mm256_add_epi16(_mm256_loadu_si256(x + k + 1), _mm256_loadu_si256(y + k + 1)));
    _mm256_storeu_si256(o + k + 2, _mm256_max_epu8(_mm256_loadu_si256(x + k + 2), _mm256_loadu_si256(y + k + 2)));
  }
}

__attribute__((target("avx2"))) inline int HorizontalMax16Avx2(__m256i v) {
  __m128i x = _mm_max_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_max_epi16(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_max_epi16(x, _mm_shuffle_epi32(x, 0xB1));
  x = _mm_max_epi16(x, _mm_shufflelo_epi16(x, 0xB1));
  return int16_t(_mm_extract_epi16(x, 0));
}

// The best candidate of a block from its aggregates: rows two at a time.
// `pixel` is the block's first pixel; returns the rank-first code among the
// best scores and writes each candidate's largest difference to maxes.
__attribute__((target("avx2"))) int BestCandidateAvx2(const uint8_t* agg, int pixel, int w, int h,
                                                      uint8_t (*maxes)[16]) {
  const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6,
                                        7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i fullScore = _mm256_set1_epi16(int16_t(24 * w * h + 1));
  const __m256i minusOne = _mm256_set1_epi16(-1);
  const __m256i bigDiff = _mm256_set1_epi8(63);
  __m256i scores[8][2];
  __m256i best = minusOne;
  const __m256i* const a = reinterpret_cast<const __m256i*>(agg);
  for (int pair = 0; pair < 8; ++pair) {
    const __m256i lo = _mm256_loadu_si256(a + 3 * pair), hi = _mm256_loadu_si256(a + 3 * pair + 1);
    const __m256i mx = _mm256_loadu_si256(a + 3 * pair + 2);
    int dxLo[2], dxHi[2];
    for (int k = 0; k < 2; ++k) {
      const int base = pixel + kFrameWidth * (2 * pair + k - 8);
      dxLo[k] = std::clamp(-base, -8, 8);
      dxHi[k] = std::clamp(kPixels - 1 - (base + kFrameWidth * (h - 1) + w), -9, 7);
    }
    const __m256i from = _mm256_set_m128i(_mm_set1_epi8(char(dxLo[1] + 8 - 1)), _mm_set1_epi8(char(dxLo[0] + 8 - 1)));
    const __m256i to = _mm256_set_m128i(_mm_set1_epi8(char(dxHi[1] + 8 + 1)), _mm_set1_epi8(char(dxHi[0] + 8 + 1)));
    __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi8(lane, from), _mm256_cmpgt_epi8(to, lane));
    ok = _mm256_and_si256(ok, _mm256_cmpeq_epi8(_mm256_subs_epu8(mx, bigDiff), zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(maxes[2 * pair]), mx);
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
  return MotionSearchOrder()[256 - HorizontalMax16Avx2(top)];
}

}  // namespace

void BlockTests::PrepareMacroblockStats() {
  if (!planesReady_) PreparePlanes();
  const int first = 8 * (macroblock_ % kMacroblockColumns) + 8 * kFrameWidth * (macroblock_ / kMacroblockColumns);
  // Local pointers: the stores below may alias anything, members included.
  const uint8_t* const plane0 = planes_.get() + kPlanePad + first - 8;
  if (simd_ == Simd::kAvx2) {
    PrepareStatsAvx2(cur_ + 3 * first, plane0, kPlaneStride, binSums_[0].v, maxDiffs_[0].v);
  } else {
    __m128i cur[64][3];
    for (int p = 0; p < 64; ++p) {
      const uint8_t* px = cur_ + 3 * (first + (p >> 3) * kFrameWidth + (p & 7));
      for (int c = 0; c < 3; ++c) cur[p][c] = _mm_set1_epi8(char(px[c]));
    }
    const uint8_t* const plane1 = plane0 + kPlaneStride;
    const uint8_t* const plane2 = plane1 + kPlaneStride;
    __m128i* const sums = reinterpret_cast<__m128i*>(binSums_.get());
    __m128i* const maxes = reinterpret_cast<__m128i*>(maxDiffs_.get());
    const __m128i binMask = _mm_set1_epi8(0x1F);
    auto diff = [](__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); };
    for (int dy = -8; dy < 8; ++dy) {
      const int rowAt = kFrameWidth * dy;
      for (int p = 0; p < 64; ++p) {
        // Lane k is the candidate (k - 8, dy).
        const int at = rowAt + (p >> 3) * kFrameWidth + (p & 7);
        const __m128i d0 = diff(_mm_loadu_si128(reinterpret_cast<const __m128i*>(plane0 + at)), cur[p][0]);
        const __m128i d1 = diff(_mm_loadu_si128(reinterpret_cast<const __m128i*>(plane1 + at)), cur[p][1]);
        const __m128i d2 = diff(_mm_loadu_si128(reinterpret_cast<const __m128i*>(plane2 + at)), cur[p][2]);
        const __m128i b0 = _mm_and_si128(_mm_srli_epi16(d0, 3), binMask);
        const __m128i b1 = _mm_and_si128(_mm_srli_epi16(d1, 3), binMask);
        const __m128i b2 = _mm_and_si128(_mm_srli_epi16(d2, 3), binMask);
        const int i = StatIndex(dy + 8, p);
        _mm_store_si128(sums + i, _mm_add_epi8(_mm_add_epi8(b0, b1), b2));
        _mm_store_si128(maxes + i, _mm_max_epu8(_mm_max_epu8(d0, d1), d2));
      }
    }
  }
  std::fill_n(aggregateReady_.get(), kBlocksPerMacroblock, false);
  statsMacroblock_ = macroblock_;
}

const BlockTests::Lanes* BlockTests::Aggregate(int slot) {
  Lanes* const out = aggregates_.get() + 48 * slot;
  if (aggregateReady_[slot]) return out;
  const HalfTable& halves = Halves();
  const bool avx2 = simd_ == Simd::kAvx2;
  if (slot >= kShapes[kShape1x2].firstSlot) {
    // Two pixels: their byte sums cannot overflow.
    const int a = halves.first[slot], b = halves.second[slot];
    if (avx2) {
      CombinePixelsAvx2(binSums_[0].v, maxDiffs_[0].v, a, b, out[0].v);
    } else {
      __m128i* const o = reinterpret_cast<__m128i*>(out);
      const __m128i zero = _mm_setzero_si128();
      const __m128i* const sums = reinterpret_cast<const __m128i*>(binSums_.get());
      const __m128i* const maxes = reinterpret_cast<const __m128i*>(maxDiffs_.get());
      for (int r = 0; r < 16; ++r) {
        const __m128i sum = _mm_add_epi8(sums[StatIndex(r, a)], sums[StatIndex(r, b)]);
        o[AggIndex(r, 0)] = _mm_unpacklo_epi8(sum, zero);
        o[AggIndex(r, 1)] = _mm_unpackhi_epi8(sum, zero);
        o[AggIndex(r, 2)] = _mm_max_epu8(maxes[StatIndex(r, a)], maxes[StatIndex(r, b)]);
      }
    }
  } else {
    const Lanes* const first = Aggregate(halves.first[slot]);
    const Lanes* const second = Aggregate(halves.second[slot]);
    if (avx2) {
      CombineHalvesAvx2(first[0].v, second[0].v, out[0].v);
    } else {
      __m128i* const o = reinterpret_cast<__m128i*>(out);
      const __m128i* const a = reinterpret_cast<const __m128i*>(first);
      const __m128i* const b = reinterpret_cast<const __m128i*>(second);
      for (int k = 0; k < 48; k += 6) {
        for (int j = 0; j < 4; ++j) o[k + j] = _mm_add_epi16(a[k + j], b[k + j]);
        o[k + 4] = _mm_max_epu8(a[k + 4], b[k + 4]);
        o[k + 5] = _mm_max_epu8(a[k + 5], b[k + 5]);
      }
    }
  }
  aggregateReady_[slot] = true;
  return out;
}

namespace {
inline int HorizontalMax16(__m128i v) {
  v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0xB1));
  v = _mm_max_epi16(v, _mm_shufflelo_epi16(v, 0xB1));
  return int16_t(_mm_extract_epi16(v, 0));
}
}  // namespace

BlockTests::MotionEntry BlockTests::SearchMotion(int shape, int index) {
  if (simd_ == Simd::kNone) return SearchMotionScalar(shape, BlockOffset(shape, index));
  if (statsMacroblock_ != macroblock_) PrepareMacroblockStats();
  const int w = kShapes[shape].w, h = kShapes[shape].h, n = w * h;
  const BlockPos pos = ShapePosition(shape, index);
  const int pixel = 8 * (macroblock_ % kMacroblockColumns) + 8 * kFrameWidth * (macroblock_ / kMacroblockColumns) +
                    pos.x + kFrameWidth * pos.y;
  if (simd_ == Simd::kAvx2) {
    alignas(32) uint8_t maxes[16][16];
    const uint8_t* agg = Aggregate(kShapes[shape].firstSlot + index)[0].v;
    const int v = BestCandidateAvx2(agg, pixel, w, h, maxes);
    if (v < 0) return MotionEntry{8, MotionSearchOrder()[0]};
    return MotionEntry{uint8_t((maxes[v >> 4][v & 15] >> 3) + 1), uint8_t(v)};
  }
  const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i zero = _mm_setzero_si128();
  const __m128i fullScore = _mm_set1_epi16(int16_t(24 * n + 1));
  const __m128i minusOne = _mm_set1_epi16(-1);
  __m128i scores[16][2];
  Lanes maxes[16];
  __m128i best = minusOne;
  const __m128i* const agg = reinterpret_cast<const __m128i*>(Aggregate(kShapes[shape].firstSlot + index));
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
  if (bestScore < 0) return MotionEntry{8, order[0]};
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
  return MotionEntry{uint8_t((maxes[v >> 4].v[v & 15] >> 3) + 1), v};
}

#else

void BlockTests::PrepareMacroblockStats() {}

BlockTests::MotionEntry BlockTests::SearchMotion(int shape, int index) {
  return SearchMotionScalar(shape, BlockOffset(shape, index));
}

#endif

bool BlockTests::Motion(int shape, int index, uint8_t* code) {
  const int mode = params_.mode;
  if (mode == 0 || mode == 1 || (mode == 2 && params_.pass == 0)) return false;
  MotionEntry& e = motion_[Slot(shape, index)];
  if (e.state == 0) e = SearchMotion(shape, index);
  *code = e.code;
  const int t = params_.tolerance[kShapes[shape].sizeClass];
  const int u = std::min(2 * t, 3);
  const int limit = u == 0 ? 2 : 2 * u;
  return e.state - 1 <= limit;
}

}  // namespace qvf
