/*
 * Decodes one chunk payload into a 16-bit picture: either a low-resolution frame rebuilt from
 * colour-pair units and interpolated up, or a block-coded frame predicted from a reference
 * picture. A block-coded payload holds three sections consumed in step: two-bit tree codes, 16-bit
 * colours and motion bytes. BlockDecoder walks each macroblock's block tree, pulling from each
 * section as the codes demand, and stops at the first section that runs dry. ChunkDecoder keeps
 * two pictures, decodes into one against the other and swaps them on success.
 */
#include "encoder/codec/chunk_decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "encoder/codec/cpu_level.h"

#if defined(QVF_X86)
#include <immintrin.h>
#endif

#include "encoder/codec/bit_packing.h"
#include "encoder/codec/block_shape.h"
#include "encoder/codec/block_tree.h"

namespace qvf {
namespace {

#if defined(QVF_X86)
// Block copies and fills by masks: the width and (up to four) the height
// need no branch; rows past the block neither load nor store.
QVF_TARGET_AVX512 void CopyMasked(uint16_t* o, const uint16_t* s, int w, int h) {
  // One mask bit per 16-bit pixel: w = 4 gives 0b1111. Rows 0 to 3 are written where r < h, and
  // rows 4 to 7 only when h is 8.
  const __mmask8 k = __mmask8((1u << w) - 1);
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    // A zero mask makes both the load and the store touch no memory.
    const __mmask8 row = r < h ? k : 0;
    _mm_mask_storeu_epi16(o + r * kFrameWidth, row, _mm_maskz_loadu_epi16(row, s + r * kFrameWidth));
  }
  if (h == 8) {
#pragma GCC unroll 4
    for (int r = 4; r < 8; ++r)
      _mm_mask_storeu_epi16(o + r * kFrameWidth, k, _mm_maskz_loadu_epi16(k, s + r * kFrameWidth));
  }
}

QVF_TARGET_AVX512 void FillMasked(uint16_t* o, int w, int h, uint16_t c) {
  const __mmask8 k = __mmask8((1u << w) - 1);
  const __m128i v = _mm_set1_epi16(short(c));
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) _mm_mask_storeu_epi16(o + r * kFrameWidth, r < h ? k : 0, v);
  if (h == 8) {
#pragma GCC unroll 4
    for (int r = 4; r < 8; ++r) _mm_mask_storeu_epi16(o + r * kFrameWidth, k, v);
  }
}
#define QVF_DECODER_MASKED 1
#endif

// kMasked selects the AVX-512 copies and fills; the rest is shared. Read positions start at the
// section heads and only move forward, so one instance serves one Run.
template <bool kMasked>
class BlockDecoder {
 public:
  BlockDecoder(const uint8_t* payload, size_t length, const DecodedPicture& ref, DecodedPicture& out,
               uint8_t* changed)
      : p_(payload), ref_(ref.data()), out_(out.data()), changed_(changed) {
    // b is the code section's byte count and c the colour section's; the motion bytes fill the
    // rest up to length.
    const uint32_t b = LoadLE16(payload), c = LoadLE16(payload + 2);
    codeEnd_ = 8 * size_t(b);
    colourPos_ = 4 + size_t(b);
    colourEnd_ = colourPos_ + c;
    motionPos_ = lastMotionPos_ = colourEnd_;
    motionEnd_ = length;
  }

  DecodeStatus Run() {
    // The loop ends after the macroblock whose read failed; that macroblock's changed flag is
    // still written.
    for (int m = 0; m < kMacroblocks && status_ == DecodeStatus::kOk; ++m) {
      // Macroblocks are 8×8 in row-major order: m = kMacroblockColumns + 2 starts 16 pixels right
      // and 8 rows down.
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
    // held_ is 0 or 1 here, and bitPos_ + held_ stays a multiple of 32, so the next whole word is
    // loaded right under the held bits: held_ = 1 shifts it by 31 into bits 62 to 31.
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
    // High nibble minus 8 is the row offset and low nibble minus 8 the column offset, each from -8
    // to 7: 0x88 is no motion, 0x79 one row back and one column on.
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
        // d * 65537 puts d in both halves: s = {0xFFFF, 5} with d = 1 gives {0, 7}.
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
  // Any shape not listed is treated as 2×1.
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

  static void Copy(const TreeNode& n, uint16_t* o, const uint16_t* s) {
#if defined(QVF_DECODER_MASKED)
    if constexpr (kMasked) return CopyMasked(o, s, n.w, n.h);
#endif
    Apply<Move::kCopy>(n.shape, o, s, 0);
  }
  static void Fill(const TreeNode& n, uint16_t* o, uint16_t c) {
#if defined(QVF_DECODER_MASKED)
    if constexpr (kMasked) return FillMasked(o, n.w, n.h, c);
#endif
    Apply<Move::kFill>(n.shape, o, nullptr, c);
  }

  // Code 00 copies the reference in place, 01 copies it from a motion offset, 10 splits the block
  // (a two-pixel block instead takes a motion copy plus a colour), and 11 reads one more bit:
  // fill, or motion copy plus colour, or for two-pixel blocks one fill colour or two single
  // colours. A failed read leaves this block unwritten, apart from halves already decoded.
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
        // With preferLeftRight set, a 1 keeps half[0]; with it clear, a 0 does.
        if (info.preferLeftRight != (b2 == 1)) halves = info.half[1];
      }
      Node(halves[0]);
      // The second half runs only after a clean first one, so nothing is read past a failure.
      if (status_ == DecodeStatus::kOk) Node(halves[1]);
      return;
    }
    if (!Bits(1, &b2)) return;
    if (twoPixel) {
      if (b2 == 0) {
        if (Colour(&c)) Fill(info, out_ + pixel, c);
      } else if (Colour(&c) && Colour(&c2)) {
        out_[pixel] = c;
        // A 2×1 block's second pixel is to the right; other two-pixel shapes take the one below.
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
  // bits_ holds held_ bits at its top and zeros below them.
  uint64_t bits_ = 0;
  int held_ = 0;
  size_t colourPos_ = 0, colourEnd_ = 0;
  size_t motionPos_ = 0, motionEnd_ = 0;
  size_t lastMotionPos_ = 0;
  // Null, or one flag per macroblock.
  uint8_t* changed_;
  int mbPixel_ = 0;
  DecodeStatus status_ = DecodeStatus::kOk;
};

// The mask clears bits 5, 10 and 15, so each field's carry lands in a cleared bit and the shift
// halves the fields at bits 0, 5 and 10 without mixing them; bits 5 and 10 of c are then OR-ed in.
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

// 150 units of 8 bytes, 15 across and 10 down, each give a 4×4 grid of samples spaced 4 pixels
// apart; the sample rows are then interpolated across, and the rows between them down, with the
// last columns and rows repeating the nearest sample.
void DecodeLowResFrame(const uint8_t* payload, DecodedPicture& out) {
  uint16_t* px = out.data();
  for (int j = 0; j < 10; ++j) {
    for (int i = 0; i < 15; ++i) {
      const uint8_t* unit = payload + 8 * (15 * j + i);
      const uint16_t c0 = uint16_t(LoadLE16(unit)), c1 = uint16_t(LoadLE16(unit + 2));
      const uint32_t index = LoadLE32(unit + 4);
      uint16_t palette[4] = {c0, c1, 0, 0};
      // The inner palette entries sit a third and two thirds of the way from c0 to c1 in each
      // 5-bit field, rounded: 0 and 30 give 10 and 20.
      for (int shift = 0; shift <= 10; shift += 5) {
        const int x0 = (c0 >> shift) & 31, x1 = (c1 >> shift) & 31;
        palette[2] = uint16_t(palette[2] | ((2 * x0 + x1 + 1) / 3) << shift);
        palette[3] = uint16_t(palette[3] | ((x0 + 2 * x1 + 1) / 3) << shift);
      }
      // Sample (sx, sy) uses index bits 2 * (4 * sy + sx), lowest pair first.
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
      // a and b are samples 4 apart: their midpoint goes to x + 2 and the quarter points to x + 1
      // and x + 3.
      const uint16_t m = Avg(a, b, a);
      row[x + 2] = m;
      row[x + 1] = Avg(a, m, a);
      row[x + 3] = Avg(m, b, b);
    }
    // Column 236 is the last sample; 237 to 239 repeat it.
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
  // Row 156 is the last sample row; the rows after it repeat it.
  for (int y = 157; y < kFrameHeight; ++y)
    std::copy_n(px + 156 * kFrameWidth, kFrameWidth, px + y * kFrameWidth);
}

DecodeStatus DecodePayload(const uint8_t* payload, size_t length, const DecodedPicture& reference,
                           DecodedPicture& out, uint8_t* changed, CpuLevel level) {
  // A payload of exactly the low-res size is read as one whatever the reference, and marks every
  // macroblock changed.
  if (length == size_t(kLowResPayloadBytes)) {
    DecodeLowResFrame(payload, out);
    if (changed) std::memset(changed, 1, kMacroblocks);
    return DecodeStatus::kOk;
  }
  if (length < 4) return DecodeStatus::kTooShort;
  const uint32_t b = LoadLE16(payload), c = LoadLE16(payload + 2);
  // b must be whole 32-bit words since Bits loads the codes a word at a time, and c whole colours.
  if (b % 4 != 0 || c % 2 != 0 || 4 + size_t(b) + c > length) return DecodeStatus::kBadSections;
  if (UsableCpuLevel(level) == CpuLevel::kAvx512)
    return BlockDecoder<true>(payload, length, reference, out, changed).Run();
  return BlockDecoder<false>(payload, length, reference, out, changed).Run();
}

DecodeStatus DecodePayload(const uint8_t* payload, size_t length, const DecodedPicture& reference,
                           DecodedPicture& out, uint8_t* changed) {
  return DecodePayload(payload, length, reference, out, changed, BestCpuLevel());
}

ChunkDecoder::ChunkDecoder() : current_(&pictures_[0]), scratch_(&pictures_[1]) { Reset(); }

void ChunkDecoder::Reset() {
  pictures_[0].fill(0);
  pictures_[1].fill(0);
  chunks_ = 0;
}

DecodeStatus ChunkDecoder::Decode(const uint8_t* payload, size_t length) {
  // Every kRefreshInterval-th chunk, the first included, decodes against black; the clearing
  // stands even if that chunk fails.
  if (chunks_ % kRefreshInterval == 0) current_->fill(0);
  ++chunks_;
  const DecodeStatus status = DecodePayload(payload, length, *current_, *scratch_);
  // On failure current_ keeps the last good picture and scratch_ is left part-written.
  if (status == DecodeStatus::kOk) std::swap(current_, scratch_);
  return status;
}

}  // namespace qvf
