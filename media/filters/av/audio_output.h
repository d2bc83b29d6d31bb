#pragma once
// Plays interleaved PCM on the default SDL2 output device and reports how
// much of it the device has consumed, which drives the audio clock.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "media/filters/av/media_reader.h"

namespace media::av {

class AudioOutput {
 public:
  AudioOutput() = default;
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  bool Open(const AudioFormat& f, std::string* error);
  void Close();
  bool IsOpen() const { return device_ != 0; }
  const AudioFormat& Format() const { return format_; }

  void Play();
  void Pause();
  bool Queue(const uint8_t* data, size_t bytes);
  // Drops queued sound (stop, seek) and restarts the played count.
  void Clear();
  size_t QueuedBytes() const;
  // 100-ns units of sound the device has taken since Open or Clear.
  int64_t Played() const;

 private:
  uint32_t device_ = 0;
  AudioFormat format_;
  uint64_t queuedTotal_ = 0;
  mutable std::mutex lock_;
};

}  // namespace media::av
