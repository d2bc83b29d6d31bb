// The coding tree of a macroblock by slot: every block with its place and
// the slots and codes of its two possible splits. The coder and the decoder
// walk the same table.
#pragma once

#include <cstdint>

#include "codec/block_shape.h"
#include "codec/frame_types.h"

namespace qvf {

struct TreeNode {
  uint8_t shape, index, sizeClass, w, h;
  bool twoPixel, twoOrientations, preferLeftRight;
  uint8_t half[2][2];   // [preferred, other split][first, second half]: slots
  uint8_t code[2];      // split codes: 3 bits, or 2 for thin shapes
  int16_t pixelOffset;  // pixels from the macroblock's top-left
  int16_t byteOffset;   // the same in a 24-bit frame
};

struct TreeTable {
  TreeNode node[kBlocksPerMacroblock];
  constexpr TreeTable() : node{} {
    for (int shape = 0; shape < kShapeCount; ++shape)
      for (int a = 0; a < kShapes[shape].count; ++a) {
        TreeNode& n = node[kShapes[shape].firstSlot + a];
        const BlockPos p = ShapePosition(shape, a);
        n.shape = uint8_t(shape);
        n.index = uint8_t(a);
        n.sizeClass = uint8_t(kShapes[shape].sizeClass);
        n.w = uint8_t(kShapes[shape].w);
        n.h = uint8_t(kShapes[shape].h);
        n.pixelOffset = int16_t(p.x + kFrameWidth * p.y);
        n.byteOffset = int16_t(3 * p.x + kRowBytes24 * p.y);
        n.twoPixel = shape >= kShape1x2;
        n.twoOrientations = HasTwoOrientations(shape);
        if (n.twoPixel) continue;
        const Split preferred = PreferredSplit(shape, a);
        n.preferLeftRight = preferred.leftRight;
        n.half[0][0] = uint8_t(kShapes[preferred.shape].firstSlot + preferred.first);
        n.half[0][1] = uint8_t(kShapes[preferred.shape].firstSlot + preferred.second);
        n.code[0] = n.twoOrientations ? (preferred.leftRight ? 0b101 : 0b100) : 0b10;
        if (!n.twoOrientations) continue;
        const Split other = OtherSplit(shape, a);
        n.half[1][0] = uint8_t(kShapes[other.shape].firstSlot + other.first);
        n.half[1][1] = uint8_t(kShapes[other.shape].firstSlot + other.second);
        n.code[1] = other.leftRight ? 0b101 : 0b100;
      }
  }
};
inline constexpr TreeTable kTree;

}  // namespace qvf
