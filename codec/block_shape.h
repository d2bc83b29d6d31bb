// The fifteen block shapes of a macroblock's coding tree and their indexing.
#pragma once

#include <array>
#include <cstdint>

namespace qvf {

// Numbered from the whole 8x8 macroblock down to the 2-pixel blocks.
enum BlockShape : uint8_t {
  kShape8x8 = 0, kShape4x8, kShape8x4, kShape2x8, kShape8x2, kShape4x4,
  kShape1x8, kShape8x1, kShape2x4, kShape4x2, kShape1x4, kShape4x1,
  kShape2x2, kShape1x2, kShape2x1,
};
inline constexpr int kShapeCount = 15;
// Blocks per macroblock over all shapes and indices.
inline constexpr int kBlocksPerMacroblock = 161;

struct ShapeInfo {
  uint8_t w, h;
  uint8_t count;       // indices 0..count-1
  uint8_t sizeClass;   // 0..4 = A..E, selects the tolerance level
  uint8_t firstSlot;   // slot of index 0 among the macroblock's 161 blocks
};

inline constexpr std::array<ShapeInfo, kShapeCount> kShapes = {{
    {8, 8, 1, 0, 0},    {4, 8, 2, 0, 1},    {8, 4, 2, 0, 3},
    {2, 8, 4, 1, 5},    {8, 2, 4, 1, 9},    {4, 4, 4, 1, 13},
    {1, 8, 8, 2, 17},   {8, 1, 8, 2, 25},   {2, 4, 8, 2, 33},
    {4, 2, 8, 2, 41},   {1, 4, 16, 3, 49},  {4, 1, 16, 3, 65},
    {2, 2, 16, 3, 81},  {1, 2, 32, 4, 97},  {2, 1, 32, 4, 129},
}};

struct BlockPos {
  uint8_t x, y;  // top-left pixel inside the macroblock
};

// Position of block `index` of `shape` inside its macroblock.
constexpr BlockPos ShapePosition(int shape, int a) {
  switch (shape) {
    case kShape8x8: return {0, 0};
    case kShape4x8: return {uint8_t(4 * a), 0};
    case kShape8x4: return {0, uint8_t(4 * a)};
    case kShape2x8: return {uint8_t(2 * a), 0};
    case kShape8x2: return {0, uint8_t(2 * a)};
    case kShape4x4: return {uint8_t(4 * (a % 2)), uint8_t(4 * (a / 2))};
    case kShape1x8: return {uint8_t(a), 0};
    case kShape8x1: return {0, uint8_t(a)};
    case kShape2x4: return {uint8_t(2 * (a % 4)), uint8_t(4 * (a / 4))};
    case kShape4x2: return {uint8_t(4 * (a % 2)), uint8_t(2 * (a / 2))};
    case kShape1x4: return {uint8_t(a % 8), uint8_t(4 * (a / 8))};
    case kShape4x1: return {uint8_t(4 * (a % 2)), uint8_t(a / 2)};
    case kShape2x2: return {uint8_t(2 * (a % 4)), uint8_t(2 * (a / 4))};
    case kShape1x2: return {uint8_t(a % 8), uint8_t(2 * (a / 8))};
    default:        return {uint8_t(2 * (a % 4)), uint8_t(a / 4)};  // 2x1
  }
}

// The two halves of a split block; `leftRight` tells the orientation.
struct Split {
  uint8_t shape;
  uint8_t first, second;  // indices of the left/upper and right/lower half
  bool leftRight;
};

// Halves in the preferred orientation (the only one for 1-pixel-thin shapes).
constexpr Split PreferredSplit(int shape, int a) {
  switch (shape) {
    case kShape8x8: return {kShape4x8, 0, 1, true};
    case kShape4x8: return {kShape4x4, uint8_t(a), uint8_t(a + 2), false};
    case kShape8x4: return {kShape4x4, uint8_t(2 * a), uint8_t(2 * a + 1), true};
    case kShape2x8: return {kShape2x4, uint8_t(a), uint8_t(a + 4), false};
    case kShape8x2: return {kShape4x2, uint8_t(2 * a), uint8_t(2 * a + 1), true};
    case kShape4x4: return {kShape2x4, uint8_t(2 * a), uint8_t(2 * a + 1), true};
    case kShape2x4: return {kShape1x4, uint8_t(2 * a), uint8_t(2 * a + 1), true};
    case kShape4x2: return {kShape2x2, uint8_t(2 * a), uint8_t(2 * a + 1), true};
    case kShape2x2: return {kShape1x2, uint8_t(2 * a), uint8_t(2 * a + 1), true};
    case kShape1x8: return {kShape1x4, uint8_t(a), uint8_t(a + 8), false};
    case kShape8x1: return {kShape4x1, uint8_t(2 * a), uint8_t(2 * a + 1), true};
    case kShape1x4: {
      const int k = 16 * (a / 8) + a % 8;
      return {kShape1x2, uint8_t(k), uint8_t(k + 8), false};
    }
    default: return {kShape2x1, uint8_t(2 * a), uint8_t(2 * a + 1), true};  // 4x1
  }
}

// Whether the shape can be split both ways (and so carries an orientation bit).
constexpr bool HasTwoOrientations(int shape) {
  return shape != kShape1x8 && shape != kShape8x1 && shape != kShape1x4 && shape != kShape4x1;
}

// Halves in the other orientation; only for shapes with two orientations.
constexpr Split OtherSplit(int shape, int a) {
  switch (shape) {
    case kShape8x8: return {kShape8x4, 0, 1, false};
    case kShape4x8: return {kShape2x8, uint8_t(2 * a), uint8_t(2 * a + 1), true};
    case kShape8x4: return {kShape8x2, uint8_t(2 * a), uint8_t(2 * a + 1), false};
    case kShape2x8: return {kShape1x8, uint8_t(2 * a), uint8_t(2 * a + 1), true};
    case kShape8x2: return {kShape8x1, uint8_t(2 * a), uint8_t(2 * a + 1), false};
    case kShape4x4: {
      const int k = 4 * (a / 2) + a % 2;
      return {kShape4x2, uint8_t(k), uint8_t(k + 2), false};
    }
    case kShape2x4: {
      const int k = 8 * (a / 4) + a % 4;
      return {kShape2x2, uint8_t(k), uint8_t(k + 4), false};
    }
    case kShape4x2: {
      const int k = 4 * (a / 2) + a % 2;
      return {kShape4x1, uint8_t(k), uint8_t(k + 2), false};
    }
    default: {  // 2x2
      const int k = 8 * (a / 4) + a % 4;
      return {kShape2x1, uint8_t(k), uint8_t(k + 4), false};
    }
  }
}

// Byte offset of macroblock m's top-left pixel in a 24-bit frame.
constexpr int MacroblockOffset(int m) { return 24 * (m % 30) + 5760 * (m / 30); }

}  // namespace qvf
