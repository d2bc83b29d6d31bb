// The reconstruction's block fills with AVX-512 masked stores.
#include "codec/block_tree.h"
#include "codec/reconstruction_kernels.h"

#if defined(QVF_X86)
#include <immintrin.h>

#include "codec/vector_target.h"

// See reconstruction_kernels_ssse3.cpp for why the target is set after the headers.
QVF_VECTOR_BEGIN("avx512f,avx512bw,avx512vl")

namespace qvf {
namespace {

// One pixel: the picture value and its three expanded bytes.
inline void FillPixel(uint16_t* o, uint8_t* e, uint16_t c) {
  *o = c;
  e[0] = uint8_t(((c >> 10) & 31) << 3);
  e[1] = uint8_t(((c >> 5) & 31) << 3);
  e[2] = uint8_t((c & 31) << 3);
}

// Per slot, the picture lanes and expanded bytes each of the block's first
// four rows covers (none past its height).
struct LeafMasks {
  uint8_t pixels[kBlocksPerMacroblock][4] = {};
  uint32_t bytes[kBlocksPerMacroblock][4] = {};
  constexpr LeafMasks() {
    for (int slot = 0; slot < kBlocksPerMacroblock; ++slot)
      for (int r = 0; r < 4 && r < kTree.node[slot].h; ++r) {
        pixels[slot][r] = uint8_t((1u << kTree.node[slot].w) - 1);
        bytes[slot][r] = (1u << (3 * kTree.node[slot].w)) - 1;
      }
  }
};
constexpr LeafMasks kLeafMasks;

// Masked stores: the width and (up to four) the height need no branch, and
// rows past the block store nothing.
void FillLeavesAvx512(const BlockCoder::Leaves& leaves, uint16_t* picture, uint8_t* expanded) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0,  //
                                          1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1);
  const uint16_t* colour = leaves.colours;
  int i = 0;
  for (int m = 0; m < kMacroblocks; ++m) {
    const int end = leaves.end[m];
    if (i == end) continue;
    const int x = 8 * (m % kMacroblockColumns), y = 8 * (m / kMacroblockColumns);
    uint16_t* mb = picture + x + kFrameWidth * y;
    uint8_t* mbExpanded = expanded + 3 * x + kRowBytes24 * y;
    for (; i < end; ++i) {
      const uint16_t entry = leaves.slots[i];
      const int slot = entry & 0xFF;
      const TreeNode& n = kTree.node[slot];
      uint16_t* o = mb + n.pixelOffset;
      uint8_t* e = mbExpanded + n.byteOffset;
      if (entry & BlockCoder::kRawLeaf) {
        FillPixel(o, e, colour[0]);
        if (n.shape == kShape2x1)
          FillPixel(o + 1, e + 3, colour[1]);
        else
          FillPixel(o + kFrameWidth, e + kRowBytes24, colour[1]);
        colour += 2;
        continue;
      }
      const uint16_t c = *colour++;
      const uint32_t t = uint32_t(((c >> 10) & 31) << 3) | uint32_t(((c >> 5) & 31) << 3) << 8 |
                         uint32_t((c & 31) << 3) << 16;
      const __m128i pv = _mm_set1_epi16(short(c));
      const __m256i ev = _mm256_shuffle_epi8(_mm256_set1_epi32(int(t)), spread);
      const uint8_t* pm = kLeafMasks.pixels[slot];
      const uint32_t* bm = kLeafMasks.bytes[slot];
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r) {
        _mm_mask_storeu_epi16(o + r * kFrameWidth, pm[r], pv);
        _mm256_mask_storeu_epi8(e + r * kRowBytes24, bm[r], ev);
      }
      if (n.h == 8) {
#pragma GCC unroll 4
        for (int r = 4; r < 8; ++r) {
          _mm_mask_storeu_epi16(o + r * kFrameWidth, pm[0], pv);
          _mm256_mask_storeu_epi8(e + r * kRowBytes24, bm[0], ev);
        }
      }
    }
  }
}

}  // namespace

void AddReconstructionKernelsAvx512(ReconstructionKernels& k) { k.fillLeaves = FillLeavesAvx512; }

}  // namespace qvf
QVF_VECTOR_END
#else
namespace qvf {
void AddReconstructionKernelsAvx512(ReconstructionKernels&) {}
}  // namespace qvf
#endif
