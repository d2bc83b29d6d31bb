// The per-frame encoding step shared by the encoder filter and qvftool:
// scale, rate-controlled coding, the chunk bytes, and after the caller has
// stored them, the counters and the reconstruction of what the player shows.
//
//   FrameEncoder enc;              // once; owns every cache and buffer
//   enc.Start(settings);           // each run
//   for each accepted frame:
//     enc.ScaleInput(picture);
//     size_t n = enc.EncodeChunk(buf);   // buf: kMaxChunkBytes
//     write buf[0..n) to the file; on failure stop here
//     enc.ChunkWritten(buf, output);     // output may be null
//   header: MovieHeader{enc.bytesWritten(), enc.settings().mode}
//
// Nothing is allocated per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/block_coder.h"
#include "codec/block_tests.h"
#include "codec/frame_scaler.h"
#include "codec/frame_types.h"
#include "codec/movie_header.h"
#include "codec/movie_settings.h"
#include "codec/picture_tables.h"
#include "codec/rate_control.h"
#include "codec/reconstruction.h"

namespace qvf {

class FrameEncoder {
 public:
  FrameEncoder();
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  // Starts a run: builds the picture tables, clears the working frame (its
  // margins stay black), blackens both references, counts the header's 512
  // bytes and no chunks.
  void Start(const MovieSettings& settings);
  // The same, coding from `working` for this run instead of the encoder's
  // own frame (a block the caller owns and keeps until the next Start).
  void Start(const MovieSettings& settings, WorkingFrame* working);

  // Scales and adjusts an input picture into the working frame.
  void ScaleInput(const SourcePicture& picture);

  // Codes the working frame and writes the chunk, length word first, to
  // `chunk` (room for kMaxChunkBytes). Returns the chunk's size, L + 2. A
  // block-coded payload of 1200 bytes goes out as 1201 with a zero pad.
  size_t EncodeChunk(uint8_t* chunk);

  // A chunk that shows the last picture again, stored and counted like one
  // from EncodeChunk: every macroblock skipped, the cheapest chunk there is.
  // After every 600th chunk the reference is black, so there the working
  // frame, which still holds the last picture, is coded again instead.
  size_t RepeatChunk(uint8_t* chunk);

  // Call once the chunk from EncodeChunk is stored: counts it and updates
  // the references. `output` (115,200 bytes, may be null) receives the
  // decoded picture bottom-up, except at every 600th chunk.
  void ChunkWritten(const uint8_t* chunk, uint8_t* output);

  const MovieSettings& settings() const { return settings_; }
  const PictureTables& tables() const { return tables_; }
  uint32_t chunks() const { return chunks_; }
  uint32_t bytesWritten() const { return bytesWritten_; }
  const RateResult& lastResult() const { return lastResult_; }

  WorkingFrame& working() { return *frame_; }
  const ReferenceFrame& reference() const { return recon_->reference(); }
  const DecodedPicture& decoded() const { return recon_->decoded(); }

 private:
  MovieSettings settings_;
  PictureTables tables_;
  std::unique_ptr<WorkingFrame> working_;
  WorkingFrame* frame_ = nullptr;  // working_ or the caller's block
  std::unique_ptr<Reconstruction> recon_;
  std::unique_ptr<FrameScaler> scaler_;
  BlockTests tests_;
  BlockCoder coder_;
  RateControl rate_;
  std::unique_ptr<uint8_t[]> payload_;
  RateResult lastResult_;
  uint32_t chunks_ = 0;
  uint32_t bytesWritten_ = kHeaderBytes;
  // The chunk from EncodeChunk has no motion codes: ChunkWritten rebuilds
  // the picture from the coder's blocks instead of decoding it.
  bool fromLeaves_ = false;
};

}  // namespace qvf
