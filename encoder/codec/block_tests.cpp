#include "encoder/codec/block_tests.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "encoder/codec/block_halves.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qvf {
namespace {

constexpr int kEntries = kMacroblocks * kBlocksPerMacroblock;
constexpr uint8_t kSkipRejected = 9;
constexpr uint8_t kAbandoned = 0xFF;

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
      skip_(new uint8_t[kEntries]),
      flat_(new FlatEntry[kEntries]),
      blockStats_(new BlockStat[kEntries]),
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
  // The answer caches are cleared macroblock by macroblock as they are
  // selected (PrepareBlockStats), while those lines are about to be used.
  std::fill_n(blockStatsReady_.get(), kMacroblocks, false);
  ClearMotionCaches();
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


void BlockTests::PrepareBlockStats() {
  BlockStat pixels[64];
  for (int r = 0; r < 8; ++r) {
    const uint8_t* c = cur_ + mbOffset_ + kRowBytes24 * r;
    const uint8_t* f = ref_ + mbOffset_ + kRowBytes24 * r;
    // The row's 24 bytes and each pixel's largest channel difference.
    alignas(16) uint8_t bytes[32] = {}, diffs[8];
#if defined(__SSE2__)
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
#else
    for (int x = 0; x < 8; ++x) {
      int d = 0;
      for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(c[3 * x + k] - f[3 * x + k]));
      diffs[x] = uint8_t(d);
    }
#endif
    std::memcpy(bytes, c, 24);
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
  BlockStat* st = blockStats_.get() + mbSlot_;
  const HalfTable& halves = Halves();
  for (int slot = kBlocksPerMacroblock - 1; slot >= kShapes[kShape1x2].firstSlot; --slot) {
    const BlockStat& a = pixels[halves.first[slot]];
    const BlockStat& b = pixels[halves.second[slot]];
    st[slot] = BlockStat{a.sums + b.sums, BytewiseMax(a.maxes, b.maxes)};
  }
  for (int slot = kShapes[kShape1x2].firstSlot - 1; slot >= 0; --slot) {
    const BlockStat& a = st[halves.first[slot]];
    const BlockStat& b = st[halves.second[slot]];
    st[slot] = BlockStat{a.sums + b.sums, BytewiseMax(a.maxes, b.maxes)};
  }
  blockStatsReady_[macroblock_] = true;
}

uint8_t BlockTests::ComputeSkip(int shape, int index) {
  const int d = int(mbStats_[kShapes[shape].firstSlot + index].maxes >> 48) & 0xFF;
  // A difference of 64 or more rejects whatever the tolerance.
  return d >= 64 ? kSkipRejected : uint8_t((d >> 3) + 1);
}

bool BlockTests::Skip(int shape, int index) {
  uint8_t& e = skip_[Slot(shape, index)];
  if (e == 0) e = ComputeSkip(shape, index);
  if (e == kSkipRejected) return false;
  const int t = params_.tolerance[kShapes[shape].sizeClass];
  const int maxBin = e - 1;
  return maxBin <= (params_.mode == 1 ? t : Limit(t));
}

BlockTests::FlatEntry BlockTests::ComputeFlat(int shape, int index, bool mayAbandon) {
  const BlockStat& st = mbStats_[kShapes[shape].firstSlot + index];
  const int w = kShapes[shape].w, h = kShapes[shape].h, n = w * h;
  const int shift = Log2(n);
  int mean[3], maxDev = 0;
  for (int c = 0; c < 3; ++c) {
    mean[c] = int((st.sums >> (16 * c)) & 0xFFFF) >> shift;
    const int hi = int(st.maxes >> (8 * c)) & 0xFF;
    const int lo = 255 - (int(st.maxes >> (8 * (c + 3))) & 0xFF);
    maxDev = std::max({maxDev, hi - mean[c], mean[c] - lo});
  }
  FlatEntry e{};
  e.colour = PackColour(uint8_t(mean[0]), uint8_t(mean[1]), uint8_t(mean[2]));
  e.maxBin = uint8_t(std::min(maxDev >> 3, 7));
  // Deviations of 48 or more (bins 6 and 7) in more than half the block
  // make it hopeless for a flat fill while the pass allows giving up. The
  // count only grows pixel by pixel, so the whole block decides.
  if (mayAbandon && maxDev >= 48) {
    const int offset = BlockOffset(shape, index);
    const int w3 = 3 * w, limit = n / 2 + 1;
    // A byte below lo or above hi deviates by 48 or more.
    alignas(16) uint8_t lo[24], hi[24];
    for (int c = 0; c < 3; ++c) {
      lo[c] = uint8_t(std::max(mean[c] - 48, -1) + 1);
      hi[c] = uint8_t(std::min(mean[c] + 48, 256) - 1);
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
    if (large > limit) e.maxBin = kAbandoned;
  }
  return e;
}

bool BlockTests::Flat(int shape, int index, uint16_t* colour) {
  FlatEntry& e = flat_[Slot(shape, index)];
  const int p = params_.pass;
  if (e.count == 0 || (p > 5 && e.count == 1)) {
    const uint8_t count = e.count;
    e = ComputeFlat(shape, index, p < 5);
    e.count = uint8_t(count + 1);
  }
  *colour = e.colour;
  if (e.maxBin == kAbandoned) return false;
  const int t = params_.tolerance[kShapes[shape].sizeClass];
  if (params_.mode == 1) return e.maxBin <= t;
  if (shape >= FirstOutrightShape(p)) return true;
  return e.maxBin <= Limit(t);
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


}  // namespace qvf
