#include "encoder/codec/chunk_decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "encoder/codec/bit_packing.h"
#include "encoder/codec/block_shape.h"
#include "encoder/codec/block_tree.h"

namespace qvf {
namespace {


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
  // word_ holds the current word's bits not yet read, at the top.
  bool Bit(int* bit) {
    if (bitPos_ >= codeEnd_) return Fail(DecodeStatus::kCodesExhausted);
    if ((bitPos_ & 31) == 0) word_ = LoadLE32(p_ + 4 + 4 * (bitPos_ >> 5));
    *bit = int(word_ >> 31);
    word_ <<= 1;
    ++bitPos_;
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

  // Rows of a block are 1, 2, 4 or 8 pixels: fixed-size moves, no calls.
  template <int W>
  static void CopyRows(uint16_t* o, const uint16_t* s, int h) {
    for (int r = 0; r < h; ++r) std::memcpy(o + r * kFrameWidth, s + r * kFrameWidth, 2 * W);
  }
  template <int W>
  static void FillRows(uint16_t* o, int h, uint16_t c) {
    uint16_t row[W];
    for (int x = 0; x < W; ++x) row[x] = c;
    for (int r = 0; r < h; ++r) std::memcpy(o + r * kFrameWidth, row, 2 * W);
  }
  void Copy(int dst, int src, int w, int h) {
    switch (w) {
      case 8: return CopyRows<8>(out_ + dst, ref_ + src, h);
      case 4: return CopyRows<4>(out_ + dst, ref_ + src, h);
      case 2: return CopyRows<2>(out_ + dst, ref_ + src, h);
      default: return CopyRows<1>(out_ + dst, ref_ + src, h);
    }
  }
  void Fill(int dst, int w, int h, uint16_t c) {
    switch (w) {
      case 8: return FillRows<8>(out_ + dst, h, c);
      case 4: return FillRows<4>(out_ + dst, h, c);
      case 2: return FillRows<2>(out_ + dst, h, c);
      default: return FillRows<1>(out_ + dst, h, c);
    }
  }
  void CopyWithDelta(int dst, int src, int w, int h, uint16_t d) {
    for (int r = 0; r < h; ++r) {
      const uint16_t* s = ref_ + src + r * kFrameWidth;
      uint16_t* o = out_ + dst + r * kFrameWidth;
      if (w == 1) {
        o[0] = uint16_t(s[0] + d);
        continue;
      }
      // Pixel pairs add as one 32-bit number: a carry enters the right pixel.
      for (int x = 0; x < w; x += 2) {
        const uint32_t pair = (uint32_t(s[x]) | uint32_t(s[x + 1]) << 16) + uint32_t(d) * 65537u;
        o[x] = uint16_t(pair);
        o[x + 1] = uint16_t(pair >> 16);
      }
    }
  }

  void Node(int slot) {
    const TreeNode& info = kTree.node[slot];
    const int pixel = mbPixel_ + info.pixelOffset;
    const int w = info.w, h = info.h;
    int b0, b1, b2, src;
    uint16_t c, c2;
    if (!Bit(&b0) || !Bit(&b1)) return;
    if (b0 == 0) {
      if (b1 == 0) {
        Copy(pixel, pixel, w, h);
      } else if (MotionSource(pixel, w, h, &src)) {
        Copy(pixel, src, w, h);
      }
      return;
    }
    const bool twoPixel = info.twoPixel;
    if (b1 == 0) {
      if (twoPixel) {
        if (MotionSource(pixel, w, h, &src) && Colour(&c)) CopyWithDelta(pixel, src, w, h, c);
        return;
      }
      const uint8_t* halves = info.half[0];
      if (info.twoOrientations) {
        if (!Bit(&b2)) return;
        if (info.preferLeftRight != (b2 == 1)) halves = info.half[1];
      }
      Node(halves[0]);
      if (status_ == DecodeStatus::kOk) Node(halves[1]);
      return;
    }
    if (!Bit(&b2)) return;
    if (twoPixel) {
      if (b2 == 0) {
        if (Colour(&c)) Fill(pixel, w, h, c);
      } else if (Colour(&c) && Colour(&c2)) {
        out_[pixel] = c;
        out_[pixel + (info.shape == kShape2x1 ? 1 : kFrameWidth)] = c2;
      }
      return;
    }
    if (b2 == 0) {
      if (MotionSource(pixel, w, h, &src) && Colour(&c)) CopyWithDelta(pixel, src, w, h, c);
    } else if (Colour(&c)) {
      Fill(pixel, w, h, c);
    }
  }

  const uint8_t* p_;
  const uint16_t* ref_;
  uint16_t* out_;
  size_t bitPos_ = 0, codeEnd_ = 0;
  uint32_t word_ = 0;
  size_t colourPos_ = 0, colourEnd_ = 0;
  size_t motionPos_ = 0, motionEnd_ = 0;
  size_t lastMotionPos_ = 0;
  uint8_t* changed_;
  int mbPixel_ = 0;
  DecodeStatus status_ = DecodeStatus::kOk;
};

uint16_t Avg(uint16_t a, uint16_t b, uint16_t c) {
  return uint16_t((((a & 0x7BDF) + (b & 0x7BDF)) >> 1) | (c & 0x0420));
}

}  // namespace

const char* DescribeDecodeStatus(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::kOk: return "ok";
    case DecodeStatus::kTooShort: return "payload shorter than its section lengths";
    case DecodeStatus::kBadSections: return "section lengths do not fit the payload";
    case DecodeStatus::kCodesExhausted: return "code bits end before the last macroblock";
    case DecodeStatus::kColoursExhausted: return "colour section too short for its codes";
    case DecodeStatus::kMotionExhausted: return "motion bytes too few for their codes";
    case DecodeStatus::kMotionOutside: return "motion reaches outside the picture";
  }
  return "unknown decode status";
}

void DecodeLowResFrame(const uint8_t* payload, DecodedPicture& out) {
  uint16_t* px = out.data();
  for (int j = 0; j < 10; ++j) {
    for (int i = 0; i < 15; ++i) {
      const uint8_t* unit = payload + 8 * (15 * j + i);
      const uint16_t c0 = uint16_t(LoadLE16(unit)), c1 = uint16_t(LoadLE16(unit + 2));
      const uint32_t index = LoadLE32(unit + 4);
      uint16_t palette[4] = {c0, c1, 0, 0};
      for (int shift = 0; shift <= 10; shift += 5) {
        const int x0 = (c0 >> shift) & 31, x1 = (c1 >> shift) & 31;
        palette[2] = uint16_t(palette[2] | ((2 * x0 + x1 + 1) / 3) << shift);
        palette[3] = uint16_t(palette[3] | ((x0 + 2 * x1 + 1) / 3) << shift);
      }
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          px[(16 * j + 4 * sy) * kFrameWidth + 16 * i + 4 * sx] =
              palette[(index >> (2 * (4 * sy + sx))) & 3];
    }
  }
  for (int y = 0; y < kFrameHeight - 3; y += 4) {
    uint16_t* row = px + y * kFrameWidth;
    for (int x = 0; x <= 232; x += 4) {
      const uint16_t a = row[x], b = row[x + 4];
      const uint16_t m = Avg(a, b, a);
      row[x + 2] = m;
      row[x + 1] = Avg(a, m, a);
      row[x + 3] = Avg(m, b, b);
    }
    row[237] = row[238] = row[239] = row[236];
  }
  for (int y = 0; y <= 152; y += 4) {
    const uint16_t* a = px + y * kFrameWidth;
    const uint16_t* e = a + 4 * kFrameWidth;
    uint16_t* r1 = px + (y + 1) * kFrameWidth;
    uint16_t* r2 = px + (y + 2) * kFrameWidth;
    uint16_t* r3 = px + (y + 3) * kFrameWidth;
    for (int x = 0; x < kFrameWidth; ++x) {
      const uint16_t m = Avg(a[x], e[x], a[x]);
      r2[x] = m;
      r1[x] = Avg(a[x], m, a[x]);
      r3[x] = Avg(m, e[x], e[x]);
    }
  }
  for (int y = 157; y < kFrameHeight; ++y)
    std::copy_n(px + 156 * kFrameWidth, kFrameWidth, px + y * kFrameWidth);
}

DecodeStatus DecodePayload(const uint8_t* payload, size_t length, const DecodedPicture& reference,
                           DecodedPicture& out, uint8_t* changed) {
  if (length == size_t(kLowResPayloadBytes)) {
    DecodeLowResFrame(payload, out);
    if (changed) std::memset(changed, 1, kMacroblocks);
    return DecodeStatus::kOk;
  }
  if (length < 4) return DecodeStatus::kTooShort;
  const uint32_t b = LoadLE16(payload), c = LoadLE16(payload + 2);
  if (b % 4 != 0 || c % 2 != 0 || 4 + size_t(b) + c > length) return DecodeStatus::kBadSections;
  return BlockDecoder(payload, length, reference, out, changed).Run();
}

ChunkDecoder::ChunkDecoder() : current_(&pictures_[0]), scratch_(&pictures_[1]) { Reset(); }

void ChunkDecoder::Reset() {
  pictures_[0].fill(0);
  pictures_[1].fill(0);
  chunks_ = 0;
}

DecodeStatus ChunkDecoder::Decode(const uint8_t* payload, size_t length) {
  if (chunks_ % kRefreshInterval == 0) current_->fill(0);
  ++chunks_;
  const DecodeStatus status = DecodePayload(payload, length, *current_, *scratch_);
  if (status == DecodeStatus::kOk) std::swap(current_, scratch_);
  return status;
}

}  // namespace qvf
