// Keeps the encoder's view of what the player shows: each written chunk is
// decoded back, so the next frame is coded against the viewer's picture.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/block_coder.h"
#include "codec/chunk_decoder.h"
#include "codec/cpu_level.h"
#include "codec/frame_types.h"

namespace qvf {

// Vector levels of the expansions below, for holding each to the portable
// one; a level above BestCpuLevel() falls back to it.

// 5-bit channels back to bytes (<< 3); bit 15 is ignored.
void ExpandToReference(const DecodedPicture& picture, ReferenceFrame& out);
void ExpandToReference(const DecodedPicture& picture, ReferenceFrame& out, CpuLevel simd);
// The same for only the macroblocks whose byte in `changed` (kMacroblocks
// bytes) is not 0.
void ExpandMacroblocks(const DecodedPicture& picture, const uint8_t* changed, ReferenceFrame& out,
                       CpuLevel simd = BestCpuLevel());
// The same without vector instructions, the reference the vector one is
// held to.
void ExpandToReferencePortable(const DecodedPicture& picture, ReferenceFrame& out);
// The same expansion into a bottom-up 24-bit picture (last row first).
void ExpandToBottomUp(const DecodedPicture& picture, uint8_t* out);

struct ReconstructionKernels;

class Reconstruction {
 public:
  // A level above BestCpuLevel() falls back to it.
  explicit Reconstruction(CpuLevel simd = BestCpuLevel());
  Reconstruction(const Reconstruction&) = delete;
  Reconstruction& operator=(const Reconstruction&) = delete;

  // Both references black, as at the start of a run.
  void Start();
  // Updates after a chunk was written; `chunkCount` counts that chunk. Every
  // 600th chunk is not decoded: both references go black and `output` keeps
  // its contents. Otherwise `output` (115,200 bytes, may be null) receives
  // the decoded picture bottom-up.
  DecodeStatus AfterWrite(const uint8_t* payload, size_t length, uint32_t chunkCount, uint8_t* output);
  // The same for a payload without motion codes, from the blocks it fills
  // (see BlockCoder::leaves) instead of its bytes: what decoding it gives.
  void AfterWrite(const BlockCoder::Leaves& leaves, uint32_t chunkCount, uint8_t* output);

  const DecodedPicture& decoded() const { return *decoded_; }
  const ReferenceFrame& reference() const { return reference_; }

 private:
  // The decoded picture and the one being decoded, swapped after each
  // chunk; reference_ is always the expansion of *decoded_, so only the
  // macroblocks a chunk changed are expanded again.
  DecodedPicture pictures_[2];
  DecodedPicture* decoded_ = &pictures_[0];
  DecodedPicture* scratch_ = &pictures_[1];
  uint8_t changed_[kMacroblocks];
  ReferenceFrame reference_;
  CpuLevel simd_;
  const ReconstructionKernels* kernels_;
};

}  // namespace qvf
