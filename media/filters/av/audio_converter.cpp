#include "media/filters/av/audio_converter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace media::av {

AudioConverter::~AudioConverter() { swr_free(&swr_); }

bool AudioConverter::IsSupported(const AudioFormat& f) {
  bool fmt = f.sampleFormat == AV_SAMPLE_FMT_U8 || f.sampleFormat == AV_SAMPLE_FMT_S16 ||
             f.sampleFormat == AV_SAMPLE_FMT_S32 || f.sampleFormat == AV_SAMPLE_FMT_FLT;
  return fmt && f.channels >= 1 && f.channels <= 8 && f.sampleRate >= 1000 &&
         f.sampleRate <= 384000;
}

bool AudioConverter::Configure(const AudioFormat& in, const AudioFormat& out) {
  swr_free(&swr_);
  if (!IsSupported(in) || !IsSupported(out)) return false;
  in_ = in;
  out_ = out;
  AVChannelLayout inLayout{}, outLayout{};
  av_channel_layout_default(&inLayout, in.channels);
  av_channel_layout_default(&outLayout, out.channels);
  int r = swr_alloc_set_opts2(&swr_, &outLayout, out.sampleFormat, out.sampleRate, &inLayout,
                              in.sampleFormat, in.sampleRate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (r < 0 || swr_init(swr_) < 0) {
    swr_free(&swr_);
    return false;
  }
  return true;
}

int AudioConverter::Run(const uint8_t* in, int inFrames, std::vector<uint8_t>& out) {
  if (!swr_) return -1;
  int capacity = swr_get_out_samples(swr_, inFrames);
  if (capacity < 0) return -1;
  if (capacity == 0) return 0;
  size_t old = out.size();
  out.resize(old + static_cast<size_t>(capacity) * out_.BytesPerFrame());
  uint8_t* dst = out.data() + old;
  const uint8_t* src = in;
  int n = swr_convert(swr_, &dst, capacity, in ? &src : nullptr, inFrames);
  if (n < 0) {
    out.resize(old);
    return -1;
  }
  out.resize(old + static_cast<size_t>(n) * out_.BytesPerFrame());
  return n;
}

int AudioConverter::Convert(const uint8_t* in, int inFrames, std::vector<uint8_t>& out) {
  if (!in || inFrames < 0) return -1;
  return Run(in, inFrames, out);
}

int AudioConverter::Flush(std::vector<uint8_t>& out) { return Run(nullptr, 0, out); }

void AudioConverter::Reset() {
  if (swr_) Configure(AudioFormat(in_), AudioFormat(out_));
}

}  // namespace media::av
