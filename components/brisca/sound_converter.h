// Turns the source's PCM into a .qaf file: channel choice, resampling to
// the mode's rate, volume with saturation, ADPCM coding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/qaf/qaf_format.h"
#include "components/qaf/qaf_writer.h"

struct SwrContext;

namespace brisca {

enum class SampleFormat { U8, S16, S32, Float };

struct PcmFormat {
  int channels = 2;
  int sampleRate = 44100;
  SampleFormat format = SampleFormat::S16;
  int BytesPerFrame() const;
};

class SoundConverter {
 public:
  SoundConverter() = default;
  SoundConverter(const SoundConverter&) = delete;
  SoundConverter& operator=(const SoundConverter&) = delete;
  ~SoundConverter();

  // Creates the file named in the settings and prepares the conversion.
  bool Start(const PcmFormat& in, const qaf::SoundSettings& settings);
  // Interleaved input frames; a frame split across calls is kept.
  bool Write(const uint8_t* data, size_t bytes);
  // Drains the resampler and completes the file. Safe to call twice.
  bool Finish();

  bool IsStarted() const { return swr_ != nullptr; }
  uint64_t BytesWritten() const { return writer_.BytesWritten(); }
  const qaf::QafWriter& Writer() const { return writer_; }
  const std::string& Error() const { return error_; }

 private:
  // Frames produced, or -1 with error_ set. Null data drains the delay.
  int Convert(const uint8_t* data, int frames);
  void Release();

  SwrContext* swr_ = nullptr;
  PcmFormat in_;
  int gain_ = 1;
  int outChannels_ = 1;
  qaf::QafWriter writer_;
  std::vector<uint8_t> carry_;  // a partial input frame
  std::vector<int16_t> out_;
  std::string error_;
};

}  // namespace brisca
