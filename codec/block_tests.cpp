#include "codec/block_tests.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "codec/block_halves.h"
#include "codec/block_tree.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qvf {
namespace {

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

BlockTests::BlockTests(CpuLevel level)
    : simd_(UsableCpuLevel(level)),
      answers_(new Answers[kMacroblocks]),
      blockStatsReady_(new bool[kMacroblocks]),
      search_(NewMotionSearch()) {
  ClearCaches();
}

BlockTests::~BlockTests() = default;

void BlockTests::SetFrames(const WorkingFrame* current, const ReferenceFrame* reference) {
  cur_ = current->data();
  ref_ = reference->data();
}

void BlockTests::ClearCaches() {
  // The answers are made macroblock by macroblock as they are selected
  // (PrepareBlockStats), while those lines are about to be used.
  std::fill_n(blockStatsReady_.get(), kMacroblocks, false);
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
  Answers& a = answers_[m];
  mbSkip_ = a.skip + kSlotBase;
  mbFlat_ = a.flat + kSlotBase;
  mbColour_ = a.colour + kSlotBase;
  if (!blockStatsReady_[m]) PrepareBlockStats();
}

namespace {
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

#if defined(__SSE2__)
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
  QVF_TARGET_AVX2 static __m256i Op(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  // Per 128-bit half: the neighbouring pairs of a, then those of b.
  QVF_TARGET_AVX2 static __m256i Pairs(__m256i a, __m256i b) { return _mm256_hadd_epi16(a, b); }
};

struct MaxOp {
  QVF_TARGET_AVX2 static __m256i Op(__m256i a, __m256i b) { return _mm256_max_epu8(a, b); }
  QVF_TARGET_AVX2 static __m256i Pairs(__m256i a, __m256i b) {
    const __m256i evenOdd = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,  //
                                             0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    const __m256i x = _mm256_shuffle_epi8(a, evenOdd), y = _mm256_shuffle_epi8(b, evenOdd);
    return _mm256_max_epu8(_mm256_unpacklo_epi64(x, y), _mm256_unpackhi_epi64(x, y));
  }
};

QVF_TARGET_AVX2 inline __m256i LowHalves(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x20); }
QVF_TARGET_AVX2 inline __m256i HighHalves(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x31); }

// Every group of one quantity from its pixels: p[0] holds rows 0 and 2
// (128-bit halves, pixel x in lane x), p[1] rows 1 and 3, p[2] rows 4 and 6,
// p[3] rows 5 and 7. Each shape comes from the one whose layout pairs
// straight into its slot order.
template <class O>
QVF_TARGET_AVX2 inline void ReduceAvx2(const __m256i* p, __m256i* g) {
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
        const int shift = Log2(kShapes[shape].w * kShapes[shape].h);
        mean[g][lane] = uint16_t(1 << (16 - shift));
        top5[g][lane] = uint16_t(1 << (13 - shift));
      }
  }
};
constexpr MeanMultipliers kMeanMultipliers;

// The flat entries (bin in the low byte, state 0) and colours of a group.
QVF_TARGET_AVX2 inline void FlatGroupAvx2(const __m256i* sums, const __m256i* extremes, int g, __m256i& entry,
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
QVF_TARGET_AVX2 inline __m256i RowsYAndY2Avx2(const uint8_t* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * kRowBytes24)), 1);
}
QVF_TARGET_AVX2 inline void PlanarRowsAvx2(const uint8_t* p, __m256i& bg, __m256i& r) {
  const __m256i x = _mm256_shuffle_epi8(RowsYAndY2Avx2(p), _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kRowShuffles))));
  const __m256i y = _mm256_shuffle_epi8(RowsYAndY2Avx2(p + 8), _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kRowShuffles + 16))));
  bg = _mm256_unpacklo_epi32(x, y);
  r = _mm256_unpackhi_epi32(x, y);
}

QVF_TARGET_AVX2 inline __m256i AbsDiffAvx2(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

}  // namespace
#endif

QVF_TARGET_AVX2 void BlockTests::PrepareAllAvx2(const uint8_t* cur, const uint8_t* ref, Answers& out) {
#if defined(__SSE2__)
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
  auto flatAt = [&out](int slot) { return reinterpret_cast<__m256i*>(out.flat + kSlotBase + slot); };
  auto colourAt = [&out](int slot) { return reinterpret_cast<__m256i*>(out.colour + kSlotBase + slot); };
#pragma GCC unroll 11
  for (int g = 0; g < kGroups; ++g) {
    const __m256i sums[3] = {groups[0][g], groups[1][g], groups[2][g]};
    const __m256i extremes[3] = {groups[3][g], groups[4][g], groups[5][g]};
    __m256i entry, colour;
    FlatGroupAvx2(sums, extremes, g, entry, colour);
    if (g == 0) {
      out.flat[kSlotBase] = FlatEntry{uint8_t(_mm256_extract_epi16(entry, 0)), 0};
      out.colour[kSlotBase] = uint16_t(_mm256_extract_epi16(colour, 0));
      out.skip[kSlotBase] = uint8_t(_mm256_extract_epi16(groups[6][0], 0));
      continue;
    }
    _mm256_store_si256(flatAt(16 * g - 15), entry);
    _mm256_store_si256(colourAt(16 * g - 15), colour);
    if (g % 2 == 0)
      _mm256_store_si256(reinterpret_cast<__m256i*>(out.skip + kSlotBase + 16 * g - 31),
                         _mm256_permute4x64_epi64(_mm256_packus_epi16(groups[6][g - 1], groups[6][g]), 0xD8));
  }
#else
  (void)cur;
  (void)ref;
  (void)out;
#endif
}

void BlockTests::PrepareBlockStats() {
  blockStatsReady_[macroblock_] = true;
  Answers& out = answers_[macroblock_];
  if (simd_ >= CpuLevel::kAvx2)
    PrepareAllAvx2(cur_ + mbOffset_, ref_ + mbOffset_, out);
  else
    PreparePortable(cur_ + mbOffset_, ref_ + mbOffset_, out);
}

// Per block from its halves: channel sums, maxima and minima, and the
// largest channel difference from the reference; then the flat entry
// (largest deviation from the channel means / 8 + 1, at most 8) and the
// colour of the means.
void BlockTests::PreparePortable(const uint8_t* cur, const uint8_t* ref, Answers& out) {
  struct Stat {
    int sum[3];
    uint8_t hi[3], lo[3], diff;
  };
  Stat pixels[64], st[kBlocksPerMacroblock];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t* c = cur + kRowBytes24 * y + 3 * x;
      const uint8_t* f = ref + kRowBytes24 * y + 3 * x;
      Stat& p = pixels[8 * y + x];
      p.diff = 0;
      for (int k = 0; k < 3; ++k) {
        p.sum[k] = p.hi[k] = p.lo[k] = c[k];
        p.diff = uint8_t(std::max(int(p.diff), std::abs(c[k] - f[k])));
      }
    }
  const HalfTable& halves = Halves();
  for (int slot = kBlocksPerMacroblock - 1; slot >= 0; --slot) {
    const bool fromPixels = slot >= kShapes[kShape1x2].firstSlot;
    const Stat& a = fromPixels ? pixels[halves.first[slot]] : st[halves.first[slot]];
    const Stat& b = fromPixels ? pixels[halves.second[slot]] : st[halves.second[slot]];
    Stat& s = st[slot];
    for (int k = 0; k < 3; ++k) {
      s.sum[k] = a.sum[k] + b.sum[k];
      s.hi[k] = std::max(a.hi[k], b.hi[k]);
      s.lo[k] = std::min(a.lo[k], b.lo[k]);
    }
    s.diff = std::max(a.diff, b.diff);
  }
  for (int slot = 0; slot < kBlocksPerMacroblock; ++slot) {
    const Stat& s = st[slot];
    const int shift = kMeanShift.shift[kTree.node[slot].shape];
    int mean[3], maxDev = 0;
    for (int k = 0; k < 3; ++k) {
      mean[k] = s.sum[k] >> shift;
      maxDev = std::max({maxDev, s.hi[k] - mean[k], mean[k] - s.lo[k]});
    }
    out.skip[kSlotBase + slot] = s.diff;
    out.flat[kSlotBase + slot] = FlatEntry{uint8_t(std::min(maxDev >> 3, 7) + 1), 0};
    out.colour[kSlotBase + slot] = PackColour(uint8_t(mean[0]), uint8_t(mean[1]), uint8_t(mean[2]));
  }
}

int BlockTests::FlatSlow(int slot) {
  return FlatAnswer(kTree.node[slot].shape, slot) ? 1 : 2;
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

// Rare (blocks of bins 6 and 7 that would pass): the means are recomputed
// from the pixels.
bool BlockTests::Abandoned(int shape, int index) const {
  const int w = kShapes[shape].w, h = kShapes[shape].h, n = w * h;
  const int offset = BlockOffset(shape, index);
  const int w3 = 3 * w, limit = n / 2 + 1;
  uint8_t means[3];
  MeanColour(shape, index, means);
  // A byte below lo or above hi deviates by 48 or more.
  alignas(16) uint8_t lo[24], hi[24];
  for (int c = 0; c < 3; ++c) {
    const int mean = means[c];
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

void BlockTests::MeanColour(int shape, int index, uint8_t bgr[3]) const {
  const int w = kShapes[shape].w, h = kShapes[shape].h, n = w * h;
  const int offset = BlockOffset(shape, index);
  int sum[3] = {0, 0, 0};
  for (int r = 0; r < h; ++r) {
    const uint8_t* p = cur_ + offset + r * kRowBytes24;
    for (int x = 0; x < w; ++x, p += 3)
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
  }
  // n is a power of two.
  for (int c = 0; c < 3; ++c) bgr[c] = uint8_t(sum[c] >> Log2(n));
}

}  // namespace qvf
