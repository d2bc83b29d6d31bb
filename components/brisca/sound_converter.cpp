/*
 * Converts interleaved PCM into an IMA ADPCM .qaf file through libswresample. Start checks the
 * input format, builds an explicit channel matrix and opens the writer. Write cuts the byte stream
 * into whole frames and carries any partial frame over to the next call. Convert resamples to
 * 16-bit, applies the saturating gain and appends the result to the writer. Finish drains the
 * resampler, completes the file and frees the context; once error_ is set, Write refuses data
 * until the next Start.
 */
#include "components/brisca/sound_converter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace brisca {
namespace {

// Maps each format to libavutil's packed (interleaved) equivalent; Float is 32-bit float.
AVSampleFormat ToAv(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8: return AV_SAMPLE_FMT_U8;
    case SampleFormat::S16: return AV_SAMPLE_FMT_S16;
    case SampleFormat::S32: return AV_SAMPLE_FMT_S32;
    case SampleFormat::Float: return AV_SAMPLE_FMT_FLT;
  }
  return AV_SAMPLE_FMT_NONE;
}

// Left and right rows folding a wide layout to stereo: fronts as they are,
// centre and surrounds at -3 dB, LFE left out; each row scaled so a full
// scale input cannot clip.
std::vector<double> StereoFold(const AVChannelLayout& layout) {
  // The result is a 2 × n row-major matrix: the left row fills m[0..n) and the right row fills
  // m[n..2n).
  const int n = layout.nb_channels;
  std::vector<double> m(2 * static_cast<size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    double left = 0, right = 0;
    switch (av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i))) {
      case AV_CHAN_FRONT_LEFT: left = 1; break;
      case AV_CHAN_FRONT_RIGHT: right = 1; break;
      case AV_CHAN_LOW_FREQUENCY: break;
      case AV_CHAN_SIDE_LEFT: case AV_CHAN_BACK_LEFT: case AV_CHAN_FRONT_LEFT_OF_CENTER:
        left = M_SQRT1_2; break;
      case AV_CHAN_SIDE_RIGHT: case AV_CHAN_BACK_RIGHT: case AV_CHAN_FRONT_RIGHT_OF_CENTER:
        right = M_SQRT1_2; break;
      // Channels not listed, such as front centre, feed both sides at -3 dB.
      default: left = right = M_SQRT1_2; break;
    }
    m[static_cast<size_t>(i)] = left;
    m[static_cast<size_t>(n + i)] = right;
  }
  for (int r = 0; r < 2; ++r) {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += m[static_cast<size_t>(r * n + i)];
    // Example for six channels (fronts, centre, LFE, two surrounds): the left row sums to 1 +
    // 0.707 + 0.707 ≈ 2.414, so front left becomes about 0.414. A row summing to 1 or less is left
    // unscaled.
    if (sum > 1)
      for (int i = 0; i < n; ++i) m[static_cast<size_t>(r * n + i)] /= sum;
  }
  return m;
}

std::string AvError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace

// Example: stereo S16 is 2 × 2 = 4 bytes per frame, and six-channel float is 6 × 4 = 24.
int PcmFormat::BytesPerFrame() const {
  return channels * av_get_bytes_per_sample(ToAv(format));
}

SoundConverter::~SoundConverter() {
  // Completes an open file even when the caller never called Finish.
  Finish();
}

void SoundConverter::Release() {
  swr_free(&swr_);
}

bool SoundConverter::Start(const PcmFormat& in, const qaf::SoundSettings& settings) {
  // Completes any previous conversion first, so one converter can produce several files in turn.
  Finish();
  error_.clear();
  carry_.clear();
  in_ = in;
  // On rejection nothing has been allocated and no file has been opened.
  if (in.channels < 1 || in.channels > 64 || in.sampleRate <= 0) {
    error_ = "unsupported sound format";
    return false;
  }
  const qaf::QafLayout layout = qaf::LayoutForMode(settings.mode);
  outChannels_ = layout.channels;
  gain_ = qaf::VolumeGain(settings.volume);

  AVChannelLayout inLayout{}, outLayout{};
  // Default layouts give the channel order that the matrix and StereoFold index by.
  av_channel_layout_default(&inLayout, in.channels);
  av_channel_layout_default(&outLayout, outChannels_);
  int rc = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_S16, layout.sampleRate, &inLayout,
                               ToAv(in.format), in.sampleRate, 0, nullptr);
  // Output row o takes input channels with these weights. Mono and stereo
  // sources are picked or copied unchanged; wider ones are first folded to
  // stereo as a player would, so the mono modes keep the centre channel.
  std::vector<double> matrix(static_cast<size_t>(outChannels_) * in.channels, 0.0);
  if (rc >= 0 && in.channels <= 2) {
    for (int o = 0; o < outChannels_; ++o) {
      // Example: stereo input in a mono mode with channel 1 takes input 1 at weight 1. Mono input
      // in the stereo mode gets min(o, 0) = 0 for both outputs, so the one channel is copied to
      // each.
      const int src = outChannels_ == 2 ? std::min(o, in.channels - 1)
                                        : std::min(settings.channel, in.channels - 1);
      matrix[static_cast<size_t>(o) * in.channels + src] = 1.0;
    }
  } else if (rc >= 0) {
    const std::vector<double> fold = StereoFold(inLayout);
    for (int o = 0; o < outChannels_; ++o) {
      // The stereo mode copies both fold rows; a mono mode copies only row settings.channel (0
      // left, 1 right).
      const int row = outChannels_ == 2 ? o : settings.channel;
      std::copy_n(fold.begin() + row * in.channels, in.channels,
                  matrix.begin() + static_cast<ptrdiff_t>(o) * in.channels);
    }
  }
  // The matrix has to be set before swr_init; its stride is in.channels, the length of one row.
  if (rc >= 0) rc = swr_set_matrix(swr_, matrix.data(), in.channels);
  if (rc >= 0) rc = swr_init(swr_);
  // Released before the error check so that both the failure and success paths free the layouts.
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (rc < 0) {
    error_ = "cannot set up the sound conversion: " + AvError(rc);
    // Leaves swr_ null, so IsStarted reports false and Write rejects data.
    Release();
    return false;
  }
  if (!writer_.Open(settings.fileName, layout)) {
    error_ = writer_.Error();
    Release();
    return false;
  }
  return true;
}

int SoundConverter::Convert(const uint8_t* data, int frames) {
  // Upper bound on output frames for this input plus the buffered delay; the resize below adds one
  // more frame of slack.
  const int room = swr_get_out_samples(swr_, frames);
  if (room < 0) {
    error_ = "sound conversion failed: " + AvError(room);
    return -1;
  }
  out_.resize(static_cast<size_t>(room) * outChannels_ + outChannels_);
  uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out_.data())};
  const uint8_t* inPlanes[1] = {data};
  // Null data passes no input, which makes swr_convert flush its buffered samples.
  const int got = swr_convert(swr_, outPlanes, room, data ? inPlanes : nullptr, frames);
  if (got < 0) {
    error_ = "sound conversion failed: " + AvError(got);
    return -1;
  }
  const size_t n = static_cast<size_t>(got) * outChannels_;
  qaf::ApplyGain(out_.data(), n, gain_);
  if (!writer_.Append(out_.data(), static_cast<size_t>(got))) {
    error_ = writer_.Error();
    return -1;
  }
  return got;
}

bool SoundConverter::Write(const uint8_t* data, size_t bytes) {
  if (!swr_ || !error_.empty()) return false;
  // Example, stereo S16 (4-byte frames): a 10-byte call converts 2 frames and carries 2 bytes. A
  // following 7-byte call takes 2 bytes to complete the carried frame and converts it alone, then
  // converts 1 frame and carries 1 byte.
  const size_t frame = static_cast<size_t>(in_.BytesPerFrame());
  if (!carry_.empty()) {
    const size_t take = std::min(bytes, frame - carry_.size());
    carry_.insert(carry_.end(), data, data + take);
    data += take;
    bytes -= take;
    // Still short of a whole frame: wait for more input; this is not an error.
    if (carry_.size() < frame) return true;
    if (Convert(carry_.data(), 1) < 0) return false;
    carry_.clear();
  }
  // Bounded pieces keep the output buffer small whatever the sample size.
  constexpr size_t kPiece = 16384;
  while (bytes >= frame) {
    // Capping at 16384 frames also keeps the int cast into Convert in range.
    const size_t frames = std::min(bytes / frame, kPiece);
    if (Convert(data, static_cast<int>(frames)) < 0) return false;
    data += frames * frame;
    bytes -= frames * frame;
  }
  carry_.assign(data, data + bytes);
  return true;
}

bool SoundConverter::Finish() {
  // No context means nothing to drain; this returns false only if an earlier step recorded an
  // error.
  if (!swr_) return error_.empty();
  bool ok = error_.empty();
  if (ok) {
    // Drain the resampler's delay so the sound lasts as long as the source.
    int got = 1;
    while (got > 0) got = Convert(nullptr, 0);
    // The drain loop stops at 0 when the resampler is empty or at -1 on an error; only 0 counts as
    // success.
    ok = got == 0;
  }
  // The writer is finished even after an error so the file is closed; its error replaces error_
  // only when nothing failed earlier.
  if (!writer_.Finish() && ok) {
    error_ = writer_.Error();
    ok = false;
  }
  // Leaves swr_ null, so a second Finish returns early.
  Release();
  return ok;
}

}  // namespace brisca
