/*
 * Drives one movie's encoding. Start resets the caches and counters. EncodeChunk codes the working
 * frame through rate control into a payload buffer and frames it with a length word. ChunkWritten
 * counts the stored chunk and updates the reference, from the coder's blocks when they are
 * available or otherwise by decoding the bytes.
 */
#include "codec/frame_encoder.h"

#include <cstring>

#include "codec/bit_packing.h"

namespace qvf {

// tests_ is declared before coder_ and rate_, which take it by reference, so it is built first.
// Start leaves the encoder usable before any caller's Start.
FrameEncoder::FrameEncoder()
    : working_(new WorkingFrame),
      recon_(new Reconstruction),
      scaler_(new FrameScaler),
      coder_(tests_),
      rate_(tests_, coder_),
      payload_(new uint8_t[kMaxAttemptPayload]) {
  Start(MovieSettings{});
}

void FrameEncoder::Start(const MovieSettings& settings) { Start(settings, nullptr); }

void FrameEncoder::Start(const MovieSettings& settings, WorkingFrame* working) {
  settings_ = settings;
  tables_ = BuildPictureTables(settings.brightness, settings.contrast, settings.enhance);
  frame_ = working ? working : working_.get();
  frame_->fill(0);
  recon_->Start();
  tests_.SetFrames(frame_, &recon_->reference());
  chunks_ = 0;
  bytesWritten_ = kHeaderBytes;
  lastResult_ = {};
  fromLeaves_ = false;
}

void FrameEncoder::ScaleInput(const SourcePicture& picture) {
  scaler_->Scale(tables_, settings_, picture, *frame_);
}

size_t FrameEncoder::EncodeChunk(uint8_t* chunk) {
  lastResult_ = rate_.CodeFrame(*frame_, settings_.frameSize, settings_.mode, payload_.get());
  int length = lastResult_.length;
  std::memcpy(chunk + 2, payload_.get(), size_t(length));
  // 1200 bytes would read as a low-resolution frame.
  if (length == kLowResPayloadBytes) chunk[2 + length++] = 0;
  StoreLE16(chunk, uint32_t(length));
  fromLeaves_ = coder_.leaves() != nullptr;
  return size_t(length) + 2;
}

size_t FrameEncoder::RepeatChunk(uint8_t* chunk) {
  if (chunks_ > 0 && chunks_ % kRefreshInterval == 0) return EncodeChunk(chunk);
  // Two zero bits (skip) per macroblock, in whole 32-bit words; no colours.
  constexpr uint32_t kCodeBytes = (kMacroblocks * 2 + 31) / 32 * 4;
  // For 600 macroblocks, 1200 bits round up to 38 words, or 152 bytes; the payload is the two
  // length words followed by the codes.
  StoreLE16(chunk, 4 + kCodeBytes);
  StoreLE16(chunk + 2, kCodeBytes);
  StoreLE16(chunk + 4, 0);
  std::memset(chunk + 6, 0, kCodeBytes);
  fromLeaves_ = false;
  return 6 + kCodeBytes;
}

void FrameEncoder::ChunkWritten(const uint8_t* chunk, uint8_t* output) {
  const uint32_t length = LoadLE16(chunk);
  bytesWritten_ += length + 2;
  // Counted before AfterWrite, which receives the new count.
  ++chunks_;
  if (fromLeaves_)
    recon_->AfterWrite(*coder_.leaves(), chunks_, output);
  else
    recon_->AfterWrite(chunk + 2, length, chunks_, output);
  fromLeaves_ = false;
}

}  // namespace qvf
