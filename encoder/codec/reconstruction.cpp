#include "encoder/codec/reconstruction.h"

namespace qvf {
namespace {

inline void ExpandRow(const uint16_t* in, uint8_t* out) {
  for (int x = 0; x < kFrameWidth; ++x, out += 3) {
    const uint16_t v = in[x];
    out[0] = uint8_t(((v >> 10) & 31) << 3);
    out[1] = uint8_t(((v >> 5) & 31) << 3);
    out[2] = uint8_t((v & 31) << 3);
  }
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
