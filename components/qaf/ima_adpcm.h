// IMA ADPCM, 4 bits per sample, in the block layout WAVE files use
// (format tag 0x11): per channel a 4-byte header (first sample, step index,
// zero byte), then groups of 4 bytes (8 samples) per channel in turn, the
// low nibble of each byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qaf {

struct ImaChannelState {
  int32_t predictor = 0;
  int32_t stepIndex = 0;
};

// Codes one sample and advances the state exactly as the decoder will.
uint8_t ImaEncodeSample(ImaChannelState& state, int16_t sample);
int16_t ImaDecodeNibble(ImaChannelState& state, uint8_t nibble);

// Bytes of a block holding `frames` frames (frames = 1 + 8k, k >= 0).
size_t ImaBlockBytes(int channels, size_t frames);
// Frames a block of `bytes` bytes holds; 0 when it is too short for headers.
size_t ImaBlockFrames(int channels, size_t bytes);

// Encodes `frames` interleaved frames (frames = 1 + 8k) into one block of
// ImaBlockBytes(channels, frames) bytes. The states carry the step index
// from block to block.
void ImaEncodeBlock(const int16_t* in, size_t frames, int channels,
                    ImaChannelState* states, uint8_t* out);

// Decodes one block of `bytes` bytes into ImaBlockFrames(channels, bytes)
// interleaved frames (1 or 2 channels; otherwise nothing). A step index out of range in a damaged header is
// clamped rather than trusted. Returns the number of frames written.
size_t ImaDecodeBlock(const uint8_t* in, size_t bytes, int channels, int16_t* out);

}  // namespace qaf
