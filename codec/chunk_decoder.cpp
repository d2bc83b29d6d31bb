/*
 * Rebuilds pictures from chunk payloads. DecodePayload checks the payload's size and its two
 * leading section lengths. It then either rebuilds a low-resolution frame here or passes the
 * blocks to the decoder kernel of an instruction-set level. ChunkDecoder holds two pictures and
 * swaps them after each good decode, so the last good picture becomes the next chunk's reference.
 */
#include "codec/chunk_decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "codec/bit_packing.h"
#include "codec/block_shape.h"
#include "codec/block_tree.h"
#include "codec/decoder_kernels.h"

namespace qvf {
namespace {

// Halves a + b with bits 5, 10 and 15 cleared, so the shift carries no bit into the 5-bit field
// below. It then takes bits 5 and 10 from c, which callers set to one of the two ends.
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
  // Reached only by a value outside the enumerators.
  return "unknown decode status";
}

void DecodeLowResFrame(const uint8_t* payload, DecodedPicture& out) {
  uint16_t* px = out.data();
  for (int j = 0; j < 10; ++j) {
    for (int i = 0; i < 15; ++i) {
      // Each 8-byte unit holds two 16-bit colours, then sixteen 2-bit palette indices, lowest bits
      // first.
      const uint8_t* unit = payload + 8 * (15 * j + i);
      const uint16_t c0 = uint16_t(LoadLE16(unit)), c1 = uint16_t(LoadLE16(unit + 2));
      const uint32_t index = LoadLE32(unit + 4);
      uint16_t palette[4] = {c0, c1, 0, 0};
      for (int shift = 0; shift <= 10; shift += 5) {
        const int x0 = (c0 >> shift) & 31, x1 = (c1 >> shift) & 31;
        // The middle colours blend each 5-bit field 2:1 and 1:2, rounded: fields 30 and 0 give 20
        // and 10.
        palette[2] = uint16_t(palette[2] | ((2 * x0 + x1 + 1) / 3) << shift);
        palette[3] = uint16_t(palette[3] | ((x0 + 2 * x1 + 1) / 3) << shift);
      }
      // Only every fourth pixel of every fourth row is set here; the passes below fill between
      // them.
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          px[(16 * j + 4 * sy) * kFrameWidth + 16 * i + 4 * sx] =
              palette[(index >> (2 * (4 * sy + sx))) & 3];
    }
  }
  // Between samples four apart go their midpoint and the midpoints on either side of it; columns
  // past 236 have no right sample and repeat column 236.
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
  // The same between set rows four apart, over the full width; rows past 156 repeat row 156.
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
                           DecodedPicture& out, uint8_t* changed, CpuLevel level) {
  if (length == size_t(kLowResPayloadBytes)) {
    DecodeLowResFrame(payload, out);
    if (changed) std::memset(changed, 1, kMacroblocks);
    return DecodeStatus::kOk;
  }
  if (length < 4) return DecodeStatus::kTooShort;
  const uint32_t b = LoadLE16(payload), c = LoadLE16(payload + 2);
  // The first length must be a multiple of 4 and the second even, and both sections with the 4
  // length bytes must fit in the payload.
  if (b % 4 != 0 || c % 2 != 0 || 4 + size_t(b) + c > length) return DecodeStatus::kBadSections;
  return DecoderKernelsAt(level).decodeBlocks(payload, length, reference, out, changed);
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
  // Blanks the reference before chunk 0 and every kRefreshInterval-th chunk after it. Counting
  // before decoding keeps failed chunks in the count.
  if (chunks_ % kRefreshInterval == 0) current_->fill(0);
  ++chunks_;
  const DecodeStatus status = DecodePayload(payload, length, *current_, *scratch_);
  // Only a good decode is swapped in; scratch_ is overwritten by the next call.
  if (status == DecodeStatus::kOk) std::swap(current_, scratch_);
  return status;
}

}  // namespace qvf
