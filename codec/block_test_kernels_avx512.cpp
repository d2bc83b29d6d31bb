// The still counter with AVX-512: a macroblock's costs sixteen blocks to a
// vector, and each shape's splits from its halves by permutes.
#include "codec/block_test_kernels.h"
#include "codec/still_cost.h"

#if defined(QVF_X86)
#include <immintrin.h>

#include "codec/vector_target.h"

// See reconstruction_kernels_ssse3.cpp for why the target is set after the headers.
QVF_VECTOR_BEGIN("avx512f,avx512bw,avx512vl")

namespace qvf {
namespace {
// The costs of the first and second halves of each block of the shape, split
// in orientation k, lane by lane.
inline void Halves(const uint16_t* cost, int shape, int k, __m256i* first, __m256i* second) {
  const uint16_t* h = cost + kStillCount.halfFirst[shape][k];
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 16));
  *first = _mm256_permutex2var_epi16(lo, _mm256_load_si256(reinterpret_cast<const __m256i*>(kStillCount.half[shape][k][0])), hi);
  *second = _mm256_permutex2var_epi16(lo, _mm256_load_si256(reinterpret_cast<const __m256i*>(kStillCount.half[shape][k][1])), hi);
}

void CountStillAvx512(const StillInputs& in, int* bits, int* colours) {
  alignas(32) uint16_t cost[kStillGroups * 16 + 32];
  for (int g = 0; g < kStillGroups; ++g) {
    const int base = 16 * g;
    const __mmask16 valid = g == kStillGroups - 1 ? __mmask16((1u << (kBlocksPerMacroblock - base)) - 1) : 0xFFFF;
    const __mmask16 skipped =
        _mm_mask_cmplt_epu8_mask(valid, _mm_maskz_loadu_epi8(valid, in.skip + base), _mm_maskz_loadu_epi8(valid, in.skipBelow + base));
    const __mmask16 asked = __mmask16(valid & ~skipped);
    // Each entry's bin is its low byte.
    const __m128i bins = _mm256_maskz_cvtepi16_epi8(0xFFFF, _mm256_maskz_loadu_epi16(asked, in.flat + base));
    const __mmask16 flat = _mm_mask_cmple_epu8_mask(asked, bins, _mm_maskz_loadu_epi8(valid, in.flatLimit + base));
    __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(kStillCount.neither + base));
    v = _mm256_mask_mov_epi16(v, skipped, _mm256_set1_epi16(kStillSkipCost));
    v = _mm256_mask_mov_epi16(v, flat, _mm256_set1_epi16(kStillFlatCost));
    _mm256_store_si256(reinterpret_cast<__m256i*>(cost + base), v);
    // A macroblock skipped or flat as a whole needs nothing more.
    if (g == 0 && ((skipped | flat) & 1)) {
      *bits += cost[0] & 0xFF;
      *colours += cost[0] >> 8;
      return;
    }
  }
  // Larger shapes after smaller: every shape's halves come after it.
  const __m256i neither = _mm256_set1_epi16(short(kStillNeither)), costBits = _mm256_set1_epi16(0x7FFF);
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

}  // namespace

void AddBlockTestKernelsAvx512(BlockTestKernels& k) { k.countStill = CountStillAvx512; }

}  // namespace qvf
QVF_VECTOR_END
#else
namespace qvf {
void AddBlockTestKernelsAvx512(BlockTestKernels&) {}
}  // namespace qvf
#endif
