// The size of a macroblock coded without motion, for all its blocks at
// once: a half-budget attempt only needs the sizes, and the tree walk that
// finds them spends its time on unpredictable branches.
#include <cstring>

#include "encoder/codec/block_tests.h"
#include "encoder/codec/block_tree.h"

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
  // Per slot, the blocks whose split asks it: the parent's slot, and
  // whether it is a half of the parent's other orientation (asked only when
  // neither preferred half is accepted). 255: none.
  uint8_t parent[kBlocksPerMacroblock][2];
  bool otherHalf[kBlocksPerMacroblock][2];

  constexpr CountTables() : half{}, halfFirst{}, neither{}, parent{}, otherHalf{} {
    for (int slot = 0; slot < kGroups * 16; ++slot)
      neither[slot] = slot < kBlocksPerMacroblock && kTree.node[slot].twoPixel ? kRawCost : kNeither;
    for (int slot = 0; slot < kBlocksPerMacroblock; ++slot) parent[slot][0] = parent[slot][1] = 255;
    for (int slot = 0; slot < kBlocksPerMacroblock; ++slot) {
      const TreeNode& n = kTree.node[slot];
      if (n.twoPixel) continue;
      for (int k = 0; k < (n.twoOrientations ? 2 : 1); ++k) {
        const int first = kShapes[kTree.node[n.half[k][0]].shape].firstSlot;
        halfFirst[n.shape][k] = uint8_t(first);
        for (int j = 0; j < 2; ++j) {
          const int child = n.half[k][j];
          half[n.shape][k][j][n.index] = int16_t(child - first);
          const int p = parent[child][0] == 255 ? 0 : 1;
          parent[child][p] = uint8_t(slot);
          otherHalf[child][p] = k == 1;
        }
      }
    }
  }
};
constexpr CountTables kCount;

}  // namespace

#if defined(__SSE2__)

#define QVF_AVX512VL __attribute__((target("avx512f,avx512bw,avx512vl")))

namespace {
// The low byte of each 32-bit lane. The zero-masked form: the plain one
// trips this compiler's uninitialised-value warning.
QVF_AVX512VL inline __m128i Bytes(__m256i x) { return _mm256_maskz_cvtepi32_epi8(0xFF, x); }
}  // namespace

QVF_AVX512VL void BlockTests::StillAnswers::Count(int* bits, int* colours) const {
  alignas(32) uint16_t cost[kGroups * 16 + 32];
  // Slots rejected by skip, whose flat entries have bins 7 and 8 and have
  // not been computed before: asking them notes their first computation.
  uint16_t noted[kGroups] = {};
  bool anyNoted = false;
  for (int g = 0; g < kGroups; ++g) {
    const int base = 16 * g;
    const __mmask16 valid = g == kGroups - 1 ? __mmask16((1u << (kBlocksPerMacroblock - base)) - 1) : 0xFFFF;
    const __mmask16 skipped =
        _mm_mask_cmplt_epu8_mask(valid, _mm_maskz_loadu_epi8(valid, skip_ + base), _mm_maskz_loadu_epi8(valid, skipBelow_ + base));
    const __mmask16 asked = __mmask16(valid & ~skipped);
    static_assert(sizeof(FlatEntry) == 4);
    __m256i e0 = _mm256_maskz_loadu_epi32(__mmask8(asked), flat_ + base);
    __m256i e1 = _mm256_maskz_loadu_epi32(__mmask8(asked >> 8), flat_ + base + 8);
    __m128i bins = _mm_unpacklo_epi64(Bytes(e0), Bytes(e1));
    // Entries not computed yet (bin 0): computing one is all asking does
    // to it besides the noting below, so it may be done for blocks the walk
    // would not ask.
    if (const unsigned missing = _mm_mask_cmpeq_epi8_mask(asked, bins, _mm_setzero_si128())) {
      for (unsigned todo = missing; todo != 0; todo &= todo - 1) tests_->ComputeFlatAt(base + __builtin_ctz(todo));
      e0 = _mm256_maskz_loadu_epi32(__mmask8(asked), flat_ + base);
      e1 = _mm256_maskz_loadu_epi32(__mmask8(asked >> 8), flat_ + base + 8);
      bins = _mm_unpacklo_epi64(Bytes(e0), Bytes(e1));
    }
    const __mmask16 flat = _mm_mask_cmple_epu8_mask(asked, bins, _mm_maskz_loadu_epi8(valid, flatLimit_ + base));
    const __m128i counts = _mm_unpacklo_epi64(Bytes(_mm256_srli_epi32(e0, 8)),
                                              Bytes(_mm256_srli_epi32(e1, 8)));
    noted[g] = _mm_mask_cmpgt_epu8_mask(asked, bins, _mm_set1_epi8(6)) &
               _mm_mask_testn_epi8_mask(asked, counts, _mm_set1_epi8(kFlatCountMask));
    anyNoted |= noted[g] != 0;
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
    const uint16_t* h0 = cost + kCount.halfFirst[shape][0];
    const __m256i lo0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0));
    const __m256i hi0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0 + 16));
    const __m256i a0 = _mm256_permutex2var_epi16(
        lo0, _mm256_load_si256(reinterpret_cast<const __m256i*>(kCount.half[shape][0][0])), hi0);
    const __m256i b0 = _mm256_permutex2var_epi16(
        lo0, _mm256_load_si256(reinterpret_cast<const __m256i*>(kCount.half[shape][0][1])), hi0);
    __m256i split = _mm256_add_epi16(_mm256_and_si256(a0, costBits), _mm256_and_si256(b0, costBits));
    if (HasTwoOrientations(shape)) {
      const uint16_t* h1 = cost + kCount.halfFirst[shape][1];
      const __m256i lo1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1));
      const __m256i hi1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + 16));
      const __m256i a1 = _mm256_permutex2var_epi16(
          lo1, _mm256_load_si256(reinterpret_cast<const __m256i*>(kCount.half[shape][1][0])), hi1);
      const __m256i b1 = _mm256_permutex2var_epi16(
          lo1, _mm256_load_si256(reinterpret_cast<const __m256i*>(kCount.half[shape][1][1])), hi1);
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
  if (anyNoted) NoteAsked(noted, cost);
}

#undef QVF_AVX512VL

#endif

// Notes the first computation of the flat entries among `candidates` that
// the walk asks. It codes the root, and below a block no test accepts the
// halves of the split it chooses: the preferred one unless neither of its
// halves is accepted. It also asks both preferred halves of a block with two
// orientations: the look-ahead asks the first, and the second too when the
// first is not accepted (else that split is coded).
void BlockTests::StillAnswers::NoteAsked(const uint16_t* candidates, const uint16_t* cost) const {
  uint64_t known[3] = {}, coded[3] = {};
  auto unaccepted = [cost](int slot) { return (cost[slot] & kNeither) != 0; };
  auto bothUnaccepted = [&](const TreeNode& n) {
    return n.twoOrientations && unaccepted(n.half[0][0]) && unaccepted(n.half[0][1]);
  };
  // Whether the block is coded, or with `lookAhead` only asked.
  auto reached = [&](auto& self, int slot, bool lookAhead) -> bool {
    if (slot == 0) return true;
    const uint64_t bit = uint64_t(1) << (slot & 63);
    if (!lookAhead && (known[slot >> 6] & bit)) return coded[slot >> 6] & bit;
    bool result = false;
    for (int p = 0; p < 2 && !result; ++p) {
      const int parent = kCount.parent[slot][p];
      if (parent == 255) break;
      const TreeNode& n = kTree.node[parent];
      const bool other = kCount.otherHalf[slot][p];
      const bool chosen = other == bothUnaccepted(n);
      result = unaccepted(parent) && (chosen || (lookAhead && !other)) && self(self, parent, false);
    }
    if (!lookAhead) {
      known[slot >> 6] |= bit;
      if (result) coded[slot >> 6] |= bit;
    }
    return result;
  };
  for (int g = 0; g < kGroups; ++g)
    for (unsigned todo = candidates[g]; todo != 0; todo &= todo - 1) {
      const int slot = 16 * g + __builtin_ctz(todo);
      if (reached(reached, slot, true)) flat_[slot].state = firstState_;
    }
}

bool BlockTests::StillAnswers::Countable() const {
  if (redo_) return false;
  for (int slot = 0; slot < kBlocksPerMacroblock; ++slot)
    if (flatLimit_[slot] > 6) return false;
  return true;
}

}  // namespace qvf
