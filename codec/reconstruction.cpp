/*
 * Expands 15-bit decoded pictures into 24-bit bytes through kernels chosen by CPU level.
 * Reconstruction keeps a decoded picture and its expanded reference in step after each written
 * chunk. It either decodes the payload into the scratch picture and swaps the two, or fills the
 * coded leaves straight into both pictures.
 */
#include "codec/reconstruction.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "codec/reconstruction_kernels.h"

namespace qvf {

void ExpandToReference(const DecodedPicture& picture, ReferenceFrame& out, CpuLevel simd) {
  ReconstructionKernelsAt(simd).expandRows(picture.data(), kFrameWidth, out.data(), kRowBytes24, kFrameHeight,
                                           kFrameWidth);
}

void ExpandToReference(const DecodedPicture& picture, ReferenceFrame& out) {
  ExpandToReference(picture, out, BestCpuLevel());
}

void ExpandToReferencePortable(const DecodedPicture& picture, ReferenceFrame& out) {
  ExpandRowsPortable(picture.data(), kFrameWidth, out.data(), kRowBytes24, kFrameHeight, kFrameWidth);
}

void ExpandToBottomUp(const DecodedPicture& picture, uint8_t* out) {
  // The output starts at the last row and steps back one row's bytes at a time, so picture row 0
  // lands last.
  ReconstructionKernelsAt(BestCpuLevel())
      .expandRows(picture.data(), kFrameWidth, out + (kFrameHeight - 1) * kRowBytes24, -kRowBytes24, kFrameHeight,
                  kFrameWidth);
}

void ExpandMacroblocks(const DecodedPicture& picture, const uint8_t* changed, ReferenceFrame& out,
                       CpuLevel simd) {
  ReconstructionKernelsAt(simd).expandChanged(picture.data(), changed, out.data());
}

// Both simd_ and kernels_ come from the level clamped by UsableCpuLevel.
Reconstruction::Reconstruction(CpuLevel simd) : simd_(UsableCpuLevel(simd)), kernels_(&ReconstructionKernelsAt(simd)) {
  Start();
}

void Reconstruction::Start() {
  decoded_->fill(0);
  reference_.fill(0);
}

void Reconstruction::AfterWrite(const BlockCoder::Leaves& leaves, uint32_t chunkCount, uint8_t* output) {
  // A chunkCount of 0 also takes this reset.
  if (chunkCount % kRefreshInterval == 0) {
    Start();
    return;
  }
  // Leaves are written into decoded_ and reference_ in place, so no swap or macroblock expansion
  // follows.
  kernels_->fillLeaves(leaves, decoded_->data(), reference_.data());
  if (output) ExpandToBottomUp(*decoded_, output);
}

DecodeStatus Reconstruction::AfterWrite(const uint8_t* payload, size_t length, uint32_t chunkCount,
                                        uint8_t* output) {
  if (chunkCount % kRefreshInterval == 0) {
    Start();
    return DecodeStatus::kOk;
  }
  const DecodeStatus status = DecodePayload(payload, length, *decoded_, *scratch_, changed_);
  // On a failed decode the swap and both expansions are skipped.
  if (status != DecodeStatus::kOk) return status;
  std::swap(decoded_, scratch_);
  if (output) ExpandToBottomUp(*decoded_, output);
  // Only macroblocks flagged in changed_ are expanded again.
  ExpandMacroblocks(*decoded_, changed_, reference_, simd_);
  return status;
}

}  // namespace qvf
