// Keeps the encoder's view of what the player shows: each written chunk is
// decoded back, so the next frame is coded against the viewer's picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/codec/chunk_decoder.h"
#include "encoder/codec/frame_types.h"

namespace qvf {

// 5-bit channels back to bytes (<< 3); bit 15 is ignored.
void ExpandToReference(const DecodedPicture& picture, ReferenceFrame& out);
// The same without vector instructions, the reference the vector one is
// held to.
void ExpandToReferencePortable(const DecodedPicture& picture, ReferenceFrame& out);
// The same expansion into a bottom-up 24-bit picture (last row first).
void ExpandToBottomUp(const DecodedPicture& picture, uint8_t* out);

class Reconstruction {
 public:
  Reconstruction() { Start(); }

  // Both references black, as at the start of a run.
  void Start();
  // Updates after a chunk was written; `chunkCount` counts that chunk. Every
  // 600th chunk is not decoded: both references go black and `output` keeps
  // its contents. Otherwise `output` (115,200 bytes, may be null) receives
  // the decoded picture bottom-up.
  DecodeStatus AfterWrite(const uint8_t* payload, size_t length, uint32_t chunkCount, uint8_t* output);

  const DecodedPicture& decoded() const { return decoded_; }
  const ReferenceFrame& reference() const { return reference_; }

 private:
  DecodedPicture decoded_;
  DecodedPicture scratch_;
  ReferenceFrame reference_;
};

}  // namespace qvf
