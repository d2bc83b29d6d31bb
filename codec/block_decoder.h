// The block decoder, shared by the decoder's level files: each includes it
// with its own block moves (after its instruction-set pragma, so the
// traversal is compiled for that level too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/bit_packing.h"
#include "codec/block_shape.h"
#include "codec/block_tree.h"
#include "codec/chunk_decoder.h"

namespace qvf {

// Moves: kOwn false for the plain moves by shape, else static Copy(o, s, w,
// h) and Fill(o, w, h, colour) for blocks of w x h pixels.
template <class Moves>
class BlockDecoder {
 public:
  BlockDecoder(const uint8_t* payload, size_t length, const DecodedPicture& ref, DecodedPicture& out,
               uint8_t* changed)
      : p_(payload), ref_(ref.data()), out_(out.data()), changed_(changed) {
    const uint32_t b = LoadLE16(payload), c = LoadLE16(payload + 2);
    codeEnd_ = 8 * size_t(b);
    colourPos_ = 4 + size_t(b);
    colourEnd_ = colourPos_ + c;
    motionPos_ = lastMotionPos_ = colourEnd_;
    motionEnd_ = length;
  }

  DecodeStatus Run() {
    for (int m = 0; m < kMacroblocks && status_ == DecodeStatus::kOk; ++m) {
      mbPixel_ = 8 * (m % kMacroblockColumns) + kFrameWidth * 8 * (m / kMacroblockColumns);
      const size_t bitsBefore = bitPos_;
      Node(0);
      // Two bits and no motion byte: the whole macroblock was skipped.
      if (changed_) changed_[m] = bitPos_ - bitsBefore != 2 || motionPos_ != lastMotionPos_;
      lastMotionPos_ = motionPos_;
    }
    return status_;
  }

 private:
  bool Fail(DecodeStatus s) {
    if (status_ == DecodeStatus::kOk) status_ = s;
    return false;
  }
  // Bits go most significant first through little-endian 32-bit words;
  // bits_ holds the next `held_` of them at the top. `n` is 1 or 2.
  bool Bits(int n, uint32_t* v) {
    if (bitPos_ + size_t(n) > codeEnd_) return Fail(DecodeStatus::kCodesExhausted);
    if (held_ < n) {
      // The code section is whole words, so the word holding these bits is there.
      bits_ |= uint64_t(LoadLE32(p_ + 4 + (bitPos_ + size_t(held_)) / 8)) << (32 - held_);
      held_ += 32;
    }
    *v = uint32_t(bits_ >> (64 - n));
    bits_ <<= n;
    held_ -= n;
    bitPos_ += size_t(n);
    return true;
  }
  bool Colour(uint16_t* c) {
    if (colourPos_ + 2 > colourEnd_) return Fail(DecodeStatus::kColoursExhausted);
    *c = uint16_t(LoadLE16(p_ + colourPos_));
    colourPos_ += 2;
    return true;
  }
  // Pixel index of the displaced block's start, checked to lie in the picture.
  bool MotionSource(int pixel, int w, int h, int* src) {
    if (motionPos_ >= motionEnd_) return Fail(DecodeStatus::kMotionExhausted);
    const uint8_t v = p_[motionPos_++];
    const int s = pixel + kFrameWidth * ((v >> 4) - 8) + ((v & 15) - 8);
    if (s < 0 || s + kFrameWidth * (h - 1) + w > kPixels) return Fail(DecodeStatus::kMotionOutside);
    *src = s;
    return true;
  }

  // Block sizes known at compile time: each row is one or two plain moves
  // and no loop is left.
  template <int W, int H>
  static void CopyBlock(uint16_t* o, const uint16_t* s) {
    for (int r = 0; r < H; ++r) std::memcpy(o + r * kFrameWidth, s + r * kFrameWidth, 2 * W);
  }
  template <int W, int H>
  static void FillBlock(uint16_t* o, uint16_t c) {
    const uint64_t four = c * 0x0001000100010001ull;
    const uint64_t row[2] = {four, four};
    for (int r = 0; r < H; ++r) std::memcpy(o + r * kFrameWidth, row, 2 * W);
  }
  template <int W, int H>
  static void CopyWithDeltaBlock(uint16_t* o, const uint16_t* s, uint16_t d) {
    for (int r = 0; r < H; ++r, o += kFrameWidth, s += kFrameWidth) {
      if (W == 1) {
        o[0] = uint16_t(s[0] + d);
        continue;
      }
      // Pixel pairs add as one 32-bit number: a carry enters the right pixel.
      for (int x = 0; x < W; x += 2) {
        const uint32_t pair = (uint32_t(s[x]) | uint32_t(s[x + 1]) << 16) + uint32_t(d) * 65537u;
        o[x] = uint16_t(pair);
        o[x + 1] = uint16_t(pair >> 16);
      }
    }
  }
  // A block's move at the size of its shape.
  enum class Move { kCopy, kFill, kDelta };
  template <Move M, int W, int H>
  static void Apply(uint16_t* o, const uint16_t* s, uint16_t c) {
    if constexpr (M == Move::kCopy) CopyBlock<W, H>(o, s);
    if constexpr (M == Move::kFill) FillBlock<W, H>(o, c);
    if constexpr (M == Move::kDelta) CopyWithDeltaBlock<W, H>(o, s, c);
  }
  template <Move M>
  static void Apply(int shape, uint16_t* o, const uint16_t* s, uint16_t c) {
    switch (shape) {
      case kShape8x8: return Apply<M, 8, 8>(o, s, c);
      case kShape4x8: return Apply<M, 4, 8>(o, s, c);
      case kShape8x4: return Apply<M, 8, 4>(o, s, c);
      case kShape2x8: return Apply<M, 2, 8>(o, s, c);
      case kShape8x2: return Apply<M, 8, 2>(o, s, c);
      case kShape4x4: return Apply<M, 4, 4>(o, s, c);
      case kShape1x8: return Apply<M, 1, 8>(o, s, c);
      case kShape8x1: return Apply<M, 8, 1>(o, s, c);
      case kShape2x4: return Apply<M, 2, 4>(o, s, c);
      case kShape4x2: return Apply<M, 4, 2>(o, s, c);
      case kShape1x4: return Apply<M, 1, 4>(o, s, c);
      case kShape4x1: return Apply<M, 4, 1>(o, s, c);
      case kShape2x2: return Apply<M, 2, 2>(o, s, c);
      case kShape1x2: return Apply<M, 1, 2>(o, s, c);
      default: return Apply<M, 2, 1>(o, s, c);
    }
  }

  // Copies and fills by the level's moves when it has its own.
  static void Copy(const TreeNode& n, uint16_t* o, const uint16_t* s) {
    if constexpr (Moves::kOwn) return Moves::Copy(o, s, n.w, n.h);
    Apply<Move::kCopy>(n.shape, o, s, 0);
  }
  static void Fill(const TreeNode& n, uint16_t* o, uint16_t c) {
    if constexpr (Moves::kOwn) return Moves::Fill(o, n.w, n.h, c);
    Apply<Move::kFill>(n.shape, o, nullptr, c);
  }

  void Node(int slot) {
    const TreeNode& info = kTree.node[slot];
    const int pixel = mbPixel_ + info.pixelOffset;
    const int w = info.w, h = info.h;
    uint32_t code, b2;
    int src;
    uint16_t c, c2;
    if (!Bits(2, &code)) return;
    if (code == 0b00) return Copy(info, out_ + pixel, ref_ + pixel);
    if (code == 0b01) {
      if (MotionSource(pixel, w, h, &src)) Copy(info, out_ + pixel, ref_ + src);
      return;
    }
    const bool twoPixel = info.twoPixel;
    if (code == 0b10) {
      if (twoPixel) {
        if (MotionSource(pixel, w, h, &src) && Colour(&c)) Apply<Move::kDelta>(info.shape, out_ + pixel, ref_ + src, c);
        return;
      }
      const uint8_t* halves = info.half[0];
      if (info.twoOrientations) {
        if (!Bits(1, &b2)) return;
        if (info.preferLeftRight != (b2 == 1)) halves = info.half[1];
      }
      Node(halves[0]);
      if (status_ == DecodeStatus::kOk) Node(halves[1]);
      return;
    }
    if (!Bits(1, &b2)) return;
    if (twoPixel) {
      if (b2 == 0) {
        if (Colour(&c)) Fill(info, out_ + pixel, c);
      } else if (Colour(&c) && Colour(&c2)) {
        out_[pixel] = c;
        out_[pixel + (info.shape == kShape2x1 ? 1 : kFrameWidth)] = c2;
      }
      return;
    }
    if (b2 == 0) {
      if (MotionSource(pixel, w, h, &src) && Colour(&c)) Apply<Move::kDelta>(info.shape, out_ + pixel, ref_ + src, c);
    } else if (Colour(&c)) {
      Fill(info, out_ + pixel, c);
    }
  }

  const uint8_t* p_;
  const uint16_t* ref_;
  uint16_t* out_;
  size_t bitPos_ = 0, codeEnd_ = 0;
  uint64_t bits_ = 0;
  int held_ = 0;
  size_t colourPos_ = 0, colourEnd_ = 0;
  size_t motionPos_ = 0, motionEnd_ = 0;
  size_t lastMotionPos_ = 0;
  uint8_t* changed_;
  int mbPixel_ = 0;
  DecodeStatus status_ = DecodeStatus::kOk;
};

}  // namespace qvf
