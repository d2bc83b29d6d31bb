#pragma once
// Interleaved audio conversion: sample format, channel count and rate.
#include <cstdint>
#include <vector>

#include "media/filters/av/media_reader.h"

struct SwrContext;

namespace media::av {

class AudioConverter {
 public:
  AudioConverter() = default;
  ~AudioConverter();
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  static bool IsSupported(const AudioFormat& f);
  bool Configure(const AudioFormat& in, const AudioFormat& out);
  const AudioFormat& In() const { return in_; }
  const AudioFormat& Out() const { return out_; }

  // Appends the converted samples to out; returns the sample frames added,
  // -1 on failure. The resampler may hold a few samples back until Flush.
  int Convert(const uint8_t* in, int inFrames, std::vector<uint8_t>& out);
  int Flush(std::vector<uint8_t>& out);
  // Drops what the resampler holds (after a seek).
  void Reset();

 private:
  int Run(const uint8_t* in, int inFrames, std::vector<uint8_t>& out);
  AudioFormat in_, out_;
  SwrContext* swr_ = nullptr;
};

}  // namespace media::av
