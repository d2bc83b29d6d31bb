/*
 * Codes IMA ADPCM one sample and one block at a time. The encoder and decoder share Advance, so
 * the encoder's state after each code equals what the decoder will rebuild. That state is a
 * predicted sample plus an index into the step table. Each block starts with every channel's exact
 * sample and step index, followed by groups of 8 coded samples per channel.
 */
#include "components/qaf/ima_adpcm.h"

#include <algorithm>

namespace qaf {
namespace {

constexpr int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,
    21,    23,    25,    28,    31,    34,    37,    41,    45,    50,    55,
    60,    66,    73,    80,    88,    97,    107,   118,   130,   143,   157,
    173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,
    494,   544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,
    1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,  3660,
    4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442,
    11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794,
    32767};

constexpr int8_t kIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Keeps the index inside the 89-entry step table.
int32_t ClampIndex(int32_t i) { return std::clamp(i, 0, 88); }

void Advance(ImaChannelState& s, uint8_t nibble) {
  // The exact product rather than the sum of shifted steps: this is what
  // common players compute, and the two differ by a few units per sample.
  const int32_t step = kStepTable[s.stepIndex];
  // The rebuilt difference is (2m+1) × step / 8 for magnitude m: step 16 with m = 5 gives 11 × 16
  // / 8 = 22.
  const int32_t diff = ((2 * (nibble & 7) + 1) * step) >> 3;
  const int32_t p = (nibble & 8) ? s.predictor - diff : s.predictor + diff;
  s.predictor = std::clamp(p, -32768, 32767);
  // Small magnitudes shrink the step and large ones grow it, so the step follows how loud the
  // signal is.
  s.stepIndex = ClampIndex(s.stepIndex + kIndexTable[nibble & 7]);
}

void WriteHeader(uint8_t* p, const ImaChannelState& s) {
  // The predictor is stored as little-endian two's complement, followed by the step index and a
  // zero byte.
  const uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(s.predictor));
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(s.stepIndex);
  p[3] = 0;
}

}  // namespace

uint8_t ImaEncodeSample(ImaChannelState& s, int16_t sample) {
  int32_t step = kStepTable[s.stepIndex];
  // Quantises the difference by comparing it with step, step/2 and step/4 in turn. Example:
  // predictor 0, step 16, sample 30 sets bit 4 (14 left), then bit 2 (6 left), then bit 1, giving
  // magnitude 7, which Advance rebuilds as 15 × 16 / 8 = 30.
  int32_t diff = int32_t{sample} - s.predictor;
  uint8_t code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  if (diff >= step) {
    code |= 4;
    diff -= step;
  }
  step >>= 1;
  if (diff >= step) {
    code |= 2;
    diff -= step;
  }
  step >>= 1;
  if (diff >= step) code |= 1;
  Advance(s, code);
  return code;
}

int16_t ImaDecodeNibble(ImaChannelState& s, uint8_t nibble) {
  Advance(s, nibble & 0x0F);
  return static_cast<int16_t>(s.predictor);
}

size_t ImaBlockBytes(int channels, size_t frames) {
  // Example: mono with 1,017 frames has 127 groups and needs 4 × (1 + 127) = 512 bytes; 0 frames
  // gives a block of headers only.
  const size_t groups = frames == 0 ? 0 : (frames - 1) / 8;
  return 4 * static_cast<size_t>(channels) * (1 + groups);
}

size_t ImaBlockFrames(int channels, size_t bytes) {
  const size_t header = 4 * static_cast<size_t>(channels);
  if (channels <= 0 || bytes < header) return 0;
  // The inverse: a 512-byte mono block holds 1 + 508 / 4 × 8 = 1,017 frames. A partial trailing
  // group is dropped by the integer division.
  return 1 + (bytes - header) / header * 8;
}

void ImaEncodeBlock(const int16_t* in, size_t frames, int channels,
                    ImaChannelState* states, uint8_t* out) {
  for (int c = 0; c < channels; ++c) {
    // The first frame is never coded; the predictor restarts from it, and only stepIndex carries
    // over from the previous block.
    states[c].predictor = in[c];  // the header sample is stored exactly
    WriteHeader(out + 4 * c, states[c]);
  }
  uint8_t* p = out + 4 * channels;
  const size_t groups = (frames - 1) / 8;
  for (size_t g = 0; g < groups; ++g) {
    // Group g covers frames 1+8g through 8+8g, and each channel's 8 samples fill 4 consecutive
    // bytes.
    const int16_t* base = in + (1 + 8 * g) * channels;
    for (int c = 0; c < channels; ++c) {
      for (int b = 0; b < 4; ++b) {
        const uint8_t lo = ImaEncodeSample(states[c], base[(2 * b) * channels + c]);
        const uint8_t hi = ImaEncodeSample(states[c], base[(2 * b + 1) * channels + c]);
        *p++ = static_cast<uint8_t>(lo | (hi << 4));
      }
    }
  }
}

size_t ImaDecodeBlock(const uint8_t* in, size_t bytes, int channels, int16_t* out) {
  // The decoder's state array holds only two channels.
  if (channels < 1 || channels > 2) return 0;
  const size_t frames = ImaBlockFrames(channels, bytes);
  if (frames == 0) return 0;
  ImaChannelState states[2];
  for (int c = 0; c < channels; ++c) {
    const uint8_t* h = in + 4 * c;
    states[c].predictor = static_cast<int16_t>(static_cast<uint16_t>(h[0] | (h[1] << 8)));
    // The header byte can be 0..255; clamping keeps the index within the table.
    states[c].stepIndex = ClampIndex(h[2]);
    out[c] = static_cast<int16_t>(states[c].predictor);
  }
  const uint8_t* p = in + 4 * channels;
  const size_t groups = (frames - 1) / 8;
  for (size_t g = 0; g < groups; ++g) {
    int16_t* base = out + (1 + 8 * g) * channels;
    for (int c = 0; c < channels; ++c) {
      for (int b = 0; b < 4; ++b) {
        const uint8_t v = *p++;
        base[(2 * b) * channels + c] = ImaDecodeNibble(states[c], v & 0x0F);
        base[(2 * b + 1) * channels + c] = ImaDecodeNibble(states[c], v >> 4);
      }
    }
  }
  return frames;
}

}  // namespace qaf
