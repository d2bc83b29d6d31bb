// The still counter's costs and block tree, shared by its versions.
#pragma once

#include <cstdint>

#include "codec/block_tree.h"

namespace qvf {

// Per block, the cost of coding it as the walk would: code bits in the low
// byte (a macroblock has at most 189), colours in the next seven bits, and
// the top bit set when neither skip nor flat accepts it (what the split
// look-ahead asks).
inline constexpr uint16_t kStillNeither = 0x8000;
inline constexpr uint16_t kStillSkipCost = 2;
inline constexpr uint16_t kStillFlatCost = 3 | 1 << 8;
inline constexpr uint16_t kStillRawCost = 3 | 2 << 8 | kStillNeither;

inline constexpr int kStillGroups = (kBlocksPerMacroblock + 15) / 16;

struct StillCountTables {
  // Per shape that splits, per orientation: the first slot of the halves'
  // shape, and per block index the two halves' slots relative to it.
  alignas(32) int16_t half[kShapeCount][2][2][16];
  uint8_t halfFirst[kShapeCount][2];
  // Per slot, its cost while only "neither" is known: raw for 2-pixel
  // blocks, to be replaced by the split's for the others.
  alignas(32) uint16_t neither[kStillGroups * 16];

  constexpr StillCountTables() : half{}, halfFirst{}, neither{} {
    for (int slot = 0; slot < kStillGroups * 16; ++slot)
      neither[slot] = slot < kBlocksPerMacroblock && kTree.node[slot].twoPixel ? kStillRawCost : kStillNeither;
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
inline constexpr StillCountTables kStillCount;

}  // namespace qvf
