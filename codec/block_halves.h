// Which blocks of a macroblock make up each block, for statistics that are
// built bottom-up from halves.
#pragma once

#include <cstdint>

#include "codec/block_shape.h"

namespace qvf {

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

inline const HalfTable& Halves() {
  static const HalfTable table;
  return table;
}

}  // namespace qvf
