#include "codec/reconstruction_kernels.h"

#include <cstring>

#include "codec/block_tree.h"

namespace qvf {
namespace {

inline void ExpandRowPortable(const uint16_t* in, uint8_t* out, int pixels) {
  for (int x = 0; x < pixels; ++x, out += 3) {
    const uint16_t v = in[x];
    out[0] = uint8_t(((v >> 10) & 31) << 3);
    out[1] = uint8_t(((v >> 5) & 31) << 3);
    out[2] = uint8_t((v & 31) << 3);
  }
}

// One colour as picture pixels and as expanded bytes, ready to be stored a
// row at a time.
struct FillColour {
  uint64_t pixels[2];    // the 15-bit value four times in each
  uint64_t expanded[3];  // blue, green, red repeated over 24 bytes
  explicit FillColour(uint16_t c) {
    pixels[0] = pixels[1] = c * 0x0001000100010001ull;
    const uint64_t t = uint64_t(((c >> 10) & 31) << 3) | uint64_t(((c >> 5) & 31) << 3) << 8 |
                       uint64_t((c & 31) << 3) << 16;
    expanded[0] = t | t << 24 | t << 48;
    expanded[1] = t >> 16 | t << 8 | t << 32 | t << 56;
    expanded[2] = t >> 8 | t << 16 | t << 40;
  }
};

// A W x H block of the picture and of its expansion in one colour: sizes
// known here, so every row is a few plain stores and no loop is left.
template <int W, int H>
inline void FillBlock(uint16_t* o, uint8_t* e, const FillColour& c) {
  for (int r = 0; r < H; ++r) {
    std::memcpy(o + r * kFrameWidth, c.pixels, 2 * W);
    std::memcpy(e + r * kRowBytes24, c.expanded, 3 * W);
  }
}

inline void FillShape(int shape, uint16_t* o, uint8_t* e, uint16_t colour) {
  const FillColour c(colour);
  switch (shape) {
    case kShape8x8: return FillBlock<8, 8>(o, e, c);
    case kShape4x8: return FillBlock<4, 8>(o, e, c);
    case kShape8x4: return FillBlock<8, 4>(o, e, c);
    case kShape2x8: return FillBlock<2, 8>(o, e, c);
    case kShape8x2: return FillBlock<8, 2>(o, e, c);
    case kShape4x4: return FillBlock<4, 4>(o, e, c);
    case kShape1x8: return FillBlock<1, 8>(o, e, c);
    case kShape8x1: return FillBlock<8, 1>(o, e, c);
    case kShape2x4: return FillBlock<2, 4>(o, e, c);
    case kShape4x2: return FillBlock<4, 2>(o, e, c);
    case kShape1x4: return FillBlock<1, 4>(o, e, c);
    case kShape4x1: return FillBlock<4, 1>(o, e, c);
    case kShape2x2: return FillBlock<2, 2>(o, e, c);
    case kShape1x2: return FillBlock<1, 2>(o, e, c);
    default: return FillBlock<2, 1>(o, e, c);
  }
}

// One pixel: the picture value and its three expanded bytes.
inline void FillPixel(uint16_t* o, uint8_t* e, uint16_t c) {
  *o = c;
  e[0] = uint8_t(((c >> 10) & 31) << 3);
  e[1] = uint8_t(((c >> 5) & 31) << 3);
  e[2] = uint8_t((c & 31) << 3);
}

struct ReconstructionTables {
  ReconstructionKernels at[kCpuLevelCount];
  ReconstructionTables() {
    ReconstructionKernels k{ExpandRowsPortable, ExpandChangedPortable, FillLeavesPortable};
    void (*const add[kCpuLevelCount])(ReconstructionKernels&) = {
        nullptr, nullptr, AddReconstructionKernelsSsse3, AddReconstructionKernelsAvx2, AddReconstructionKernelsAvx512};
    FillKernelLevels(at, k, add);
  }
};

}  // namespace

void ExpandRowsPortable(const uint16_t* in, int inStride, uint8_t* out, int outStride, int rows, int pixels) {
  for (int y = 0; y < rows; ++y) ExpandRowPortable(in + y * inStride, out + y * outStride, pixels);
}

void ExpandChangedPortable(const uint16_t* picture, const uint8_t* changed, uint8_t* out) {
  for (int m = 0; m < kMacroblocks; ++m) {
    if (!changed[m]) continue;
    const int x = 8 * (m % kMacroblockColumns), y = 8 * (m / kMacroblockColumns);
    ExpandRowsPortable(picture + y * kFrameWidth + x, kFrameWidth, out + y * kRowBytes24 + 3 * x, kRowBytes24, 8, 8);
  }
}

void FillLeavesPortable(const BlockCoder::Leaves& leaves, uint16_t* picture, uint8_t* expanded) {
  // Skipped blocks keep their pixels, and no block reads another: the
  // filled ones are written in place, in both pictures.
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
      const TreeNode& n = kTree.node[entry & 0xFF];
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
      FillShape(n.shape, o, e, *colour++);
    }
  }
}

const ReconstructionKernels& ReconstructionKernelsAt(CpuLevel level) {
  static const ReconstructionTables tables;
  return tables.at[int(UsableCpuLevel(level))];
}

}  // namespace qvf
