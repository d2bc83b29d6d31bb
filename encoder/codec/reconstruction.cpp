#include "encoder/codec/reconstruction.h"

#include <bit>
#include <cstring>

namespace qvf {
namespace {

inline uint32_t Expand(uint16_t v) {
  // Blue, green, red in the low three bytes, each channel << 3.
  return (uint32_t(v) >> 7 & 0xF8) | (uint32_t(v) << 6 & 0xF800) | (uint32_t(v) << 19 & 0xF80000);
}

inline void ExpandRow(const uint16_t* in, uint8_t* out) {
  if constexpr (std::endian::native != std::endian::little) {
    for (int x = 0; x < kFrameWidth; ++x)
      for (int c = 0; c < 3; ++c) out[3 * x + c] = uint8_t(Expand(in[x]) >> (8 * c));
    return;
  }
  // Four bytes per store, each overwriting the spare byte of the one
  // before; the row's last pixel stays within the row.
  for (int x = 0; x < kFrameWidth - 1; ++x) {
    const uint32_t w = Expand(in[x]);
    std::memcpy(out + 3 * x, &w, 4);
  }
  const uint32_t w = Expand(in[kFrameWidth - 1]);
  std::memcpy(out + 3 * (kFrameWidth - 1), &w, 3);
}

}  // namespace

void ExpandToReference(const DecodedPicture& picture, ReferenceFrame& out) {
  for (int r = 0; r < kFrameHeight; ++r)
    ExpandRow(picture.data() + r * kFrameWidth, out.data() + r * kRowBytes24);
}

void ExpandToBottomUp(const DecodedPicture& picture, uint8_t* out) {
  for (int r = 0; r < kFrameHeight; ++r)
    ExpandRow(picture.data() + r * kFrameWidth, out + (kFrameHeight - 1 - r) * kRowBytes24);
}

void Reconstruction::Start() {
  decoded_.fill(0);
  reference_.fill(0);
}

DecodeStatus Reconstruction::AfterWrite(const uint8_t* payload, size_t length, uint32_t chunkCount,
                                        uint8_t* output) {
  if (chunkCount % kRefreshInterval == 0) {
    Start();
    return DecodeStatus::kOk;
  }
  const DecodeStatus status = DecodePayload(payload, length, decoded_, scratch_);
  if (status != DecodeStatus::kOk) return status;
  decoded_ = scratch_;
  if (output) ExpandToBottomUp(decoded_, output);
  ExpandToReference(decoded_, reference_);
  return status;
}

}  // namespace qvf
