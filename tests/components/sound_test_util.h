// Helpers shared by the sound tests: synthetic PCM, tone measures, and the
// ffmpeg command as an independent reader of our files.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace soundtest {

// Interleaved 16-bit stereo: a tone of frequency fl on the left, fr on the right.
inline std::vector<int16_t> StereoTones(int rate, double seconds, double fl, double fr,
                                        double amplitude) {
  const size_t n = static_cast<size_t>(std::lround(rate * seconds));
  std::vector<int16_t> v(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    v[2 * i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * fl * t)));
    v[2 * i + 1] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * fr * t)));
  }
  return v;
}

// One channel of interleaved samples, as doubles.
inline std::vector<double> Channel(const std::vector<int16_t>& v, int channels, int c) {
  std::vector<double> out;
  for (size_t i = static_cast<size_t>(c); i < v.size(); i += static_cast<size_t>(channels)) out.push_back(v[i]);
  return out;
}

// Frequency from the first and last rising zero crossings (interpolated).
inline double Frequency(const std::vector<double>& x, int rate) {
  double first = -1, last = -1;
  int count = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = (i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++count;
    }
  }
  if (count < 2) return 0;
  return (count - 1) / ((last - first) / rate);
}

inline double Rms(const std::vector<double>& x, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to; ++i) s += x[i] * x[i];
  return std::sqrt(s / static_cast<double>(to - from));
}

struct FfmpegView {
  std::string codec;
  int sampleRate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved, as ffmpeg decodes them
  bool ok = false;
};

inline uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// One ffmpeg run decodes the file to a WAVE stream: its header gives the
// rate and channels ffmpeg saw, its data the samples. The codec name needs
// ffprobe, so only when asked.
inline FfmpegView ReadWithFfmpeg(const std::string& path, bool withCodec = false) {
  FfmpegView v;
  int rc = 0;
  if (withCodec) {
    std::string codec = testsupport::Capture("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name "
                                "-of default=nw=1:nk=1 " + testsupport::Quote(path), &rc);
    if (rc != 0) return v;
    while (!codec.empty() && (codec.back() == '\n' || codec.back() == '\r')) codec.pop_back();
    v.codec = codec;
  }
  const std::string wav =
      testsupport::Capture("ffmpeg -v error -i " + testsupport::Quote(path) + " -map_metadata -1 -f wav -acodec pcm_s16le -", &rc);
  if (rc != 0 || wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0) return v;
  size_t pos = 12;
  while (pos + 8 <= wav.size()) {
    const std::string id = wav.substr(pos, 4);
    const uint32_t len = Le(wav, pos + 4, 4);
    if (id == "fmt " && pos + 16 <= wav.size()) {
      v.channels = static_cast<int>(Le(wav, pos + 10, 2));
      v.sampleRate = static_cast<int>(Le(wav, pos + 12, 4));
    } else if (id == "data") {
      // Piped output cannot say its data size; the data runs to the end.
      const size_t n = (wav.size() - pos - 8) / 2;
      v.samples.resize(n);
      for (size_t i = 0; i < n; ++i) v.samples[i] = static_cast<int16_t>(Le(wav, pos + 8 + 2 * i, 2));
      v.ok = v.sampleRate > 0;
      break;
    }
    pos += 8 + len + (len & 1);
  }
  return v;
}

}  // namespace soundtest
