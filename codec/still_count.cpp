// The size of a macroblock coded without motion, for all its blocks at
// once: a half-budget attempt only needs the sizes, and the tree walk that
// finds them spends its time on unpredictable branches.
#include "codec/block_tests.h"
#include "codec/block_tree.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qvf {
namespace {

// Per block, the cost of coding it as the walk would: code bits in the low
// byte (a macroblock has at most 189), colours in the next seven bits, and
// the top bit set when neither skip nor flat accepts it (what the split
// look-ahead asks).
constexpr uint16_t kNeither = 0x8000;
constexpr uint16_t kSkipCost = 2;
constexpr uint16_t kFlatCost = 3 | 1 << 8;
constexpr uint16_t kRawCost = 3 | 2 << 8 | kNeither;

constexpr int kGroups = (kBlocksPerMacroblock + 15) / 16;

struct CountTables {
  // Per shape that splits, per orientation: the first slot of the halves'
  // shape, and per block index the two halves' slots relative to it.
  alignas(32) int16_t half[kShapeCount][2][2][16];
  uint8_t halfFirst[kShapeCount][2];
  // Per slot, its cost while only "neither" is known: raw for 2-pixel
  // blocks, to be replaced by the split's for the others.
  alignas(32) uint16_t neither[kGroups * 16];

  constexpr CountTables() : half{}, halfFirst{}, neither{} {
    for (int slot = 0; slot < kGroups * 16; ++slot)
      neither[slot] = slot < kBlocksPerMacroblock && kTree.node[slot].twoPixel ? kRawCost : kNeither;
    for (int slot = 0; slot < kBlocksPerMacroblock; ++slot) {
      const TreeNode& n = kTree.node[slot];
      if (n.twoPixel) continue;
      for (int k = 0; k < (n.twoOrientations ? 2 : 1); ++k) {
        const int first = kShapes[kTree.node[n.half[k][0]].shape].firstSlot;
        halfFirst[n.shape][k] = uint8_t(first);
        for (int j = 0; j < 2; ++j) half[n.shape][k][j][n.index] = int16_t(n.half[k][j] - first);
      }
    }
  }
};
constexpr CountTables kCount;

}  // namespace

#if defined(__SSE2__)



namespace {
// The costs of the first and second halves of each block of the shape, split
// in orientation k, lane by lane.
QVF_TARGET_AVX512 inline void Halves(const uint16_t* cost, int shape, int k, __m256i* first, __m256i* second) {
  const uint16_t* h = cost + kCount.halfFirst[shape][k];
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 16));
  *first = _mm256_permutex2var_epi16(lo, _mm256_load_si256(reinterpret_cast<const __m256i*>(kCount.half[shape][k][0])), hi);
  *second = _mm256_permutex2var_epi16(lo, _mm256_load_si256(reinterpret_cast<const __m256i*>(kCount.half[shape][k][1])), hi);
}
}  // namespace

QVF_TARGET_AVX512 void BlockTests::StillAnswers::Count(int* bits, int* colours) const {
  alignas(32) uint16_t cost[kGroups * 16 + 32];
  for (int g = 0; g < kGroups; ++g) {
    const int base = 16 * g;
    const __mmask16 valid = g == kGroups - 1 ? __mmask16((1u << (kBlocksPerMacroblock - base)) - 1) : 0xFFFF;
    const __mmask16 skipped =
        _mm_mask_cmplt_epu8_mask(valid, _mm_maskz_loadu_epi8(valid, skip_ + base), _mm_maskz_loadu_epi8(valid, skipBelow_ + base));
    const __mmask16 asked = __mmask16(valid & ~skipped);
    static_assert(sizeof(FlatEntry) == 2);
    // Each entry's bin is its low byte.
    const __m128i bins = _mm256_maskz_cvtepi16_epi8(0xFFFF, _mm256_maskz_loadu_epi16(asked, flat_ + base));
    const __mmask16 flat = _mm_mask_cmple_epu8_mask(asked, bins, _mm_maskz_loadu_epi8(valid, flatLimit_ + base));
    __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(kCount.neither + base));
    v = _mm256_mask_mov_epi16(v, skipped, _mm256_set1_epi16(kSkipCost));
    v = _mm256_mask_mov_epi16(v, flat, _mm256_set1_epi16(kFlatCost));
    _mm256_store_si256(reinterpret_cast<__m256i*>(cost + base), v);
    // A macroblock skipped or flat as a whole needs nothing more.
    if (g == 0 && ((skipped | flat) & 1)) {
      *bits += cost[0] & 0xFF;
      *colours += cost[0] >> 8;
      return;
    }
  }
  // Larger shapes after smaller: every shape's halves come after it.
  const __m256i neither = _mm256_set1_epi16(short(kNeither)), costBits = _mm256_set1_epi16(0x7FFF);
  for (int shape = kShape2x2; shape >= 0; --shape) {
    const ShapeInfo& info = kShapes[shape];
    __m256i a0, b0, a1, b1;
    Halves(cost, shape, 0, &a0, &b0);
    __m256i split = _mm256_add_epi16(_mm256_and_si256(a0, costBits), _mm256_and_si256(b0, costBits));
    if (HasTwoOrientations(shape)) {
      Halves(cost, shape, 1, &a1, &b1);
      const __mmask16 other = _mm256_test_epi16_mask(_mm256_and_si256(a0, b0), neither);
      split = _mm256_mask_add_epi16(split, other, _mm256_and_si256(a1, costBits), _mm256_and_si256(b1, costBits));
      split = _mm256_add_epi16(split, _mm256_set1_epi16(3));
    } else {
      split = _mm256_add_epi16(split, _mm256_set1_epi16(2));
    }
    uint16_t* const own = cost + info.firstSlot;
    const __m256i leaf = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(own));
    const __mmask16 unanswered = _mm256_test_epi16_mask(leaf, neither);
    _mm256_mask_storeu_epi16(own, __mmask16(unanswered & ((1u << info.count) - 1)), _mm256_or_si256(split, neither));
  }
  *bits += cost[0] & 0xFF;
  *colours += (cost[0] >> 8) & 0x7F;
}


#endif

void BlockTests::StillAnswers::CountPortable(int* bits, int* colours) const {
  uint16_t cost[kBlocksPerMacroblock];
  for (int slot = 0; slot < kBlocksPerMacroblock; ++slot) {
    if (skip_[slot] < skipBelow_[slot])
      cost[slot] = kSkipCost;
    else if (flat_[slot].bin <= flatLimit_[slot])
      cost[slot] = kFlatCost;
    else
      cost[slot] = kCount.neither[slot];
  }
  // Larger shapes after smaller: every shape's halves come after it. A
  // block answered skip or flat keeps its cost; the others get their
  // split's, which takes the other orientation when neither preferred half
  // is answered.
  if (!(cost[0] & kNeither)) {
    *bits += cost[0] & 0xFF;
    *colours += cost[0] >> 8;
    return;
  }
  for (int shape = kShape2x2; shape >= 0; --shape) {
    const ShapeInfo& info = kShapes[shape];
    for (int index = 0; index < info.count; ++index) {
      uint16_t& own = cost[info.firstSlot + index];
      if (!(own & kNeither)) continue;
      auto half = [&](int k, int j) { return cost[kCount.halfFirst[shape][k] + kCount.half[shape][k][j][index]]; };
      int k = 0;
      if (HasTwoOrientations(shape) && (half(0, 0) & half(0, 1) & kNeither)) k = 1;
      const int split = (half(k, 0) & 0x7FFF) + (half(k, 1) & 0x7FFF) + (HasTwoOrientations(shape) ? 3 : 2);
      own = uint16_t(split | kNeither);
    }
  }
  *bits += cost[0] & 0xFF;
  *colours += (cost[0] >> 8) & 0x7F;
}

bool BlockTests::StillAnswers::Countable() const {
  if (redo_) return false;
  for (int slot = 0; slot < kBlocksPerMacroblock; ++slot)
    if (flatLimit_[slot] > 6) return false;
  return true;
}

}  // namespace qvf
