#include "media/filters/av/media_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "media/filters/av/picture_headers.h"

namespace media::av {

namespace {

// Consecutive packets a decoder may refuse before the stream counts as
// broken; damaged files end instead of spinning.
constexpr int kMaxBadPackets = 2000;
constexpr int64_t kDefaultFrameTime = 400'000;

int64_t FrameDuration(const AVFrame* f) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
  return f->duration;
#else
  return f->pkt_duration;
#endif
}

AVSampleFormat InterleavedFormat(AVSampleFormat f) {
  AVSampleFormat p = av_get_packed_sample_fmt(f);
  switch (p) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
      return p;
    default:
      return AV_SAMPLE_FMT_FLT;
  }
}

}  // namespace

bool FileDescription::HasDecodable(AVMediaType t) const {
  return std::any_of(streams.begin(), streams.end(),
                     [t](const StreamDescription& s) { return s.type == t && s.decodable; });
}

ProbedFile::~ProbedFile() {
  if (fmt_) avformat_close_input(&fmt_);
}

std::unique_ptr<ProbedFile> MediaReader::Probe(const std::string& path, std::string* error) {
  InitLogging();
  auto probed = std::make_unique<ProbedFile>();
  AVFormatContext*& fmt = probed->fmt_;
  int r = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
  if (r < 0) {
    if (error) *error = ErrorText(r);
    return nullptr;
  }
  r = avformat_find_stream_info(fmt, nullptr);
  if (r < 0) {
    if (error) *error = ErrorText(r);
    return nullptr;
  }
  FileDescription& d = probed->description_;
  d.container = fmt->iformat ? fmt->iformat->name : "";
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
    d.duration = ToUnits(fmt->duration, AV_TIME_BASE_Q);
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* p = fmt->streams[i]->codecpar;
    StreamDescription s;
    s.index = static_cast<int>(i);
    s.type = p->codec_type;
    s.codec = avcodec_get_name(p->codec_id);
    s.decodable = avcodec_find_decoder(p->codec_id) != nullptr &&
                  !(fmt->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC);
    d.streams.push_back(s);
  }
  probed->path_ = path;
  return probed;
}

bool MediaReader::Describe(const std::string& path, FileDescription* out, std::string* error) {
  auto probed = Probe(path, error);
  if (!probed) return false;
  if (out) *out = probed->description_;
  return true;
}

int MediaReader::InterruptCallback(void* self) {
  return static_cast<MediaReader*>(self)->abort_.load() ? 1 : 0;
}

std::unique_ptr<MediaReader> MediaReader::Open(const std::string& path, StreamKind kind,
                                               std::string* error) {
  return Open(path, kind, nullptr, error);
}

std::unique_ptr<MediaReader> MediaReader::Open(ProbedFile& probed, StreamKind kind, std::string* error) {
  AVFormatContext* fmt = std::exchange(probed.fmt_, nullptr);
  return Open(probed.path_, kind, fmt, error);
}

std::unique_ptr<MediaReader> MediaReader::Open(const std::string& path, StreamKind kind,
                                               AVFormatContext* fmt, std::string* error) {
  std::unique_ptr<MediaReader> r(new MediaReader);
  if (!r->OpenFile(path, kind, fmt, error)) return nullptr;
  DecodedFrame first;
  if (!r->Next(first)) {
    if (error)
      *error = kind == StreamKind::Video ? "no video frame could be decoded"
                                         : "no audio could be decoded";
    return nullptr;
  }
  if (kind == StreamKind::Video && first.start != 0 && r->fmt_->streams[r->stream_]->start_time == AV_NOPTS_VALUE &&
      av_cmp_q(r->zeroBase_, r->timeBase_) == 0) {
    // A stream without a stated start (raw video): its first picture is 0.
    int64_t shift = av_rescale_q(first.start, kUnitBase, r->timeBase_);
    r->zeroTs_ += shift;
    int64_t units = ToUnits(shift, r->timeBase_);
    first.start -= units;
    first.stop -= units;
    r->nextTime_ -= units;
  }
  r->firstTime_ = first.start;
  if (r->duration_ <= 0) r->duration_ = r->ScanDuration();
  r->pending_.push_back(std::move(first));
  r->touched_ = false;
  return r;
}

MediaReader::~MediaReader() {
  CloseFile();
  sws_freeContext(sws_);
  swr_free(&swr_);
}

std::string MediaReader::CodecName() const {
  return dec_ && dec_->codec ? dec_->codec->name : "";
}

bool MediaReader::OpenFile(const std::string& path, StreamKind kind, std::string* error) {
  return OpenFile(path, kind, nullptr, error);
}

bool MediaReader::OpenFile(const std::string& path, StreamKind kind, AVFormatContext* fmt,
                           std::string* error) {
  InitLogging();
  path_ = path;
  kind_ = kind;
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    CloseFile();
    return false;
  };
  int r = 0;
  if (fmt) {
    fmt_ = fmt;
    fmt_->interrupt_callback.callback = &MediaReader::InterruptCallback;
    fmt_->interrupt_callback.opaque = this;
  } else {
    fmt_ = avformat_alloc_context();
    if (!fmt_) return fail("out of memory");
    fmt_->interrupt_callback.callback = &MediaReader::InterruptCallback;
    fmt_->interrupt_callback.opaque = this;
    r = avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr);
    if (r < 0) return fail(ErrorText(r));  // fmt_ is freed by FFmpeg here
    r = avformat_find_stream_info(fmt_, nullptr);
    if (r < 0) return fail(ErrorText(r));
  }
  AVMediaType type = kind == StreamKind::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  const AVCodec* codec = nullptr;
  stream_ = av_find_best_stream(fmt_, type, -1, -1, &codec, 0);
  if (stream_ < 0 || !codec)
    return fail(kind == StreamKind::Video ? "no decodable video stream" : "no decodable audio stream");
  AVStream* st = fmt_->streams[stream_];
  for (unsigned i = 0; i < fmt_->nb_streams; ++i)
    if (static_cast<int>(i) != stream_) fmt_->streams[i]->discard = AVDISCARD_ALL;
  timeBase_ = st->time_base;

  dec_ = avcodec_alloc_context3(codec);
  if (!dec_) return fail("out of memory");
  if (avcodec_parameters_to_context(dec_, st->codecpar) < 0) return fail("bad codec parameters");
  dec_->pkt_timebase = st->time_base;
  if (kind == StreamKind::Video) {
    dec_->thread_count = 0;  // one per core
    dec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // Decoders whose "leave out non-reference pictures" leaves every other
    // picture as it is.
    switch (codec->id) {
      case AV_CODEC_ID_H264:
      case AV_CODEC_ID_MPEG1VIDEO:
      case AV_CODEC_ID_MPEG2VIDEO:
      case AV_CODEC_ID_MPEG4:
        skipCapable_ = true;
        break;
      default:
        skipCapable_ = false;
    }
    h264_ = codec->id == AV_CODEC_ID_H264;
    mpeg2_ = codec->id == AV_CODEC_ID_MPEG2VIDEO;
    fieldPictures_ = false;
    nalLengthBytes_ = 0;
    h264Fields_ = false;
    if (h264_) H264Configuration(dec_->extradata, dec_->extradata_size, &nalLengthBytes_, &h264Fields_);
  }
  r = avcodec_open2(dec_, codec, nullptr);
  if (r < 0) return fail(ErrorText(r));

  // Time zero is the first picture, for the sound as well: containers start
  // their streams a little apart, and positions are about the pictures.
  int64_t fileStart = fmt_->start_time != AV_NOPTS_VALUE ? fmt_->start_time : 0;
  zeroTs_ = fileStart;
  zeroBase_ = AV_TIME_BASE_Q;
  int vs = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vs >= 0) {
    AVStream* v = fmt_->streams[vs];
    zeroBase_ = v->time_base;
    zeroTs_ = v->start_time != AV_NOPTS_VALUE ? v->start_time : av_rescale_q(fileStart, AV_TIME_BASE_Q, v->time_base);
  }
  if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
    duration_ = std::max<int64_t>(0, ToUnits(fileStart + fmt_->duration, AV_TIME_BASE_Q) -
                                         ToUnits(zeroTs_, zeroBase_));
  else if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    duration_ = ToUnits(st->duration, st->time_base);
  AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (kind == StreamKind::Video && rate.num > 0 && rate.den > 0)
    video_.frameTime = av_rescale(kUnitsPerSecond, rate.den, rate.num);
  packet_.reset(av_packet_alloc());
  if (!packet_) return fail("out of memory");
  draining_ = eof_ = false;
  badPackets_ = 0;
  return true;
}

// Streams that do not state their length (raw elementary streams) are
// read through once, without decoding, for the end of their last packet.
int64_t MediaReader::ScanDuration() {
  AVFormatContext* scan = nullptr;
  if (avformat_open_input(&scan, path_.c_str(), nullptr, nullptr) < 0) return 0;
  int64_t end = 0;
  if (avformat_find_stream_info(scan, nullptr) >= 0 && stream_ < static_cast<int>(scan->nb_streams)) {
    for (unsigned i = 0; i < scan->nb_streams; ++i)
      if (static_cast<int>(i) != stream_) scan->streams[i]->discard = AVDISCARD_ALL;
    PacketPtr pkt(av_packet_alloc());
    int64_t packets = 0;
    while (pkt && !abort_ && av_read_frame(scan, pkt.get()) >= 0) {
      int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (pkt->stream_index == stream_) {
        ++packets;
        if (ts != AV_NOPTS_VALUE) {
          int64_t stop = ToTime(ts + std::max<int64_t>(pkt->duration, 0));
          if (pkt->duration <= 0 && kind_ == StreamKind::Video) stop += video_.frameTime;
          end = std::max(end, stop);
        }
      }
      av_packet_unref(pkt.get());
    }
    // Without any stamps, one picture per packet at the stated rate.
    if (end == 0 && kind_ == StreamKind::Video) end = packets * video_.frameTime;
  }
  avformat_close_input(&scan);
  return end;
}

int64_t MediaReader::PictureLength(int64_t duration) const {
  int64_t dur = duration > 0 ? ToUnits(duration, timeBase_) : 0;
  if (dur <= 0) dur = video_.frameTime > 0 ? video_.frameTime : kDefaultFrameTime;
  return dur;
}

GridSkipper::Times MediaReader::PictureTimes(int64_t ts, int64_t duration) const {
  const int64_t start = ToTime(ts);
  return {start, start + PictureLength(duration)};
}

void MediaReader::PlanPacket(const AVPacket* pkt) {
  GridSkipper::Use use =
      h264_ ? H264PictureUse(pkt->data, pkt->size, nalLengthBytes_, &h264Fields_) : GridSkipper::Use::Unknown;
  // A field may come in a packet of its own, which the bookkeeping here,
  // one picture a packet, does not follow.
  if (h264Fields_) use = GridSkipper::Use::Unknown;
  // Each field of an MPEG-2 picture coded as two may come as a packet of
  // its own, which the bookkeeping here, one picture a packet, does not
  // follow: such a stream is decoded whole from the first one on.
  if (mpeg2_ && !fieldPictures_ && Mpeg2FieldPicture(pkt->data, pkt->size)) fieldPictures_ = true;
  if (pkt->pts == AV_NOPTS_VALUE) {
    skipper_.SentUnstamped(use);
    dec_->skip_frame = AVDISCARD_DEFAULT;
    return;
  }
  // An H.264 picture whose headers cannot be read is decoded.
  const bool may = mayLeaveOut_ && !fieldPictures_ && !(h264_ && use == GridSkipper::Use::Unknown);
  const bool leave = skipper_.Sending(pkt->pts, PictureTimes(pkt->pts, pkt->duration),
                                      (pkt->flags & AV_PKT_FLAG_KEY) != 0, may, use);
  dec_->skip_frame = leave ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

void MediaReader::PictureOut(const AVFrame* f) {
  if (f->pts == AV_NOPTS_VALUE || f->best_effort_timestamp != f->pts)
    skipper_.DecodedUnstamped();
  else
    skipper_.Decoded(f->pts, PictureTimes(f->pts, FrameDuration(f)), &leftOut_);
}

int64_t MediaReader::ToTime(int64_t ts) const {
  // Subtract before rounding where the bases agree, so a 30 frames/s stream
  // keeps exact 333,333 / 666,667 steps whatever its first stamp.
  if (av_cmp_q(timeBase_, zeroBase_) == 0) return ToUnits(ts - zeroTs_, timeBase_);
  return ToUnits(ts, timeBase_) - ToUnits(zeroTs_, zeroBase_);
}

void MediaReader::DecoderEmptied() {
  skipper_.Flushed();
  leftOut_.clear();
  leftOutUsed_ = 0;
  held_.reset();
}

void MediaReader::CloseFile() {
  DecoderEmptied();
  if (dec_) avcodec_free_context(&dec_);
  if (fmt_) avformat_close_input(&fmt_);
  packet_.reset();
  stream_ = -1;
}

bool MediaReader::Reopen() {
  CloseFile();
  return OpenFile(path_, kind_, nullptr);
}

bool MediaReader::DecodeRaw(AVFrame* f) {
  if (!dec_) return false;
  int again = 0;
  while (!abort_) {
    int r = avcodec_receive_frame(dec_, f);
    if (r == 0) {
      badPackets_ = 0;
      if (skipCapable_) PictureOut(f);
      return true;
    }
    if (r == AVERROR_EOF || draining_) return false;
    if (r != AVERROR(EAGAIN) && ++badPackets_ > kMaxBadPackets) return false;

    r = av_read_frame(fmt_, packet_.get());
    if (r == AVERROR(EAGAIN)) {
      if (++again > 1000) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (r < 0) {
      // End of file or an unreadable rest: hand over what the decoder holds.
      draining_ = true;
      avcodec_send_packet(dec_, nullptr);
      int got = avcodec_receive_frame(dec_, f);
      if (got == 0 && skipCapable_) PictureOut(f);
      return got == 0;
    }
    if (packet_->stream_index != stream_) {
      av_packet_unref(packet_.get());
      continue;
    }
    if (skipCapable_) PlanPacket(packet_.get());
    r = avcodec_send_packet(dec_, packet_.get());
    if (r == AVERROR(EAGAIN)) {
      // Output must be drained first; retry the same packet after one frame.
      r = avcodec_receive_frame(dec_, f);
      if (r == 0 && skipCapable_) PictureOut(f);
      int resend = avcodec_send_packet(dec_, packet_.get());
      av_packet_unref(packet_.get());
      (void)resend;
      if (r == 0) return true;
      continue;
    }
    av_packet_unref(packet_.get());
    if (r < 0 && ++badPackets_ > kMaxBadPackets) {
      draining_ = true;
      avcodec_send_packet(dec_, nullptr);
    }
  }
  return false;
}

bool MediaReader::Normalize(AVFrame* raw, DecodedFrame& out) {
  return kind_ == StreamKind::Video ? NormalizeVideo(raw, out) : NormalizeAudio(raw, out);
}

bool MediaReader::NormalizeVideo(AVFrame* raw, DecodedFrame& out) {
  if (raw->width <= 0 || raw->height <= 0 || raw->format < 0) return false;
  if (coded_.pixelFormat == AV_PIX_FMT_NONE) {
    coded_.width = raw->width;
    coded_.height = raw->height;
    coded_.pixelFormat = static_cast<AVPixelFormat>(raw->format);
    video_.colorSpace = raw->colorspace;
    video_.colorRange = raw->color_range;
    // Turned and square-pixelled as players show it; a shape that cannot
    // be made leaves the pictures as they are.
    geometry_.Configure(DisplayShapeOf(fmt_, fmt_->streams[stream_], raw), coded_.pixelFormat, coded_.width,
                        coded_.height);
    video_.width = geometry_.Width();
    video_.height = geometry_.Height();
    video_.pixelFormat = geometry_.Format();
  }
  FramePtr frame = MakeFrame();
  if (!frame) return false;
  if (raw->width == coded_.width && raw->height == coded_.height &&
      raw->format == coded_.pixelFormat) {
    av_frame_move_ref(frame.get(), raw);
  } else {
    // A stream that changes size or format mid-way keeps its first format,
    // which is what the output was negotiated with.
    sws_ = sws_getCachedContext(sws_, raw->width, raw->height, static_cast<AVPixelFormat>(raw->format),
                                coded_.width, coded_.height, coded_.pixelFormat, SWS_BICUBIC,
                                nullptr, nullptr, nullptr);
    if (!sws_) return false;
    frame->width = coded_.width;
    frame->height = coded_.height;
    frame->format = coded_.pixelFormat;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    sws_scale(sws_, raw->data, raw->linesize, 0, raw->height, frame->data, frame->linesize);
    av_frame_copy_props(frame.get(), raw);
    frame->key_frame = raw->key_frame;
  }
  if (!geometry_.Identity()) {
    FramePtr shaped = geometry_.Apply(frame.get());
    if (!shaped) return false;
    frame = std::move(shaped);
  }
  int64_t ts = frame->best_effort_timestamp;
  out.start = ts == AV_NOPTS_VALUE ? nextTime_ : ToTime(ts);
  out.stop = out.start + PictureLength(FrameDuration(frame.get()));
  nextTime_ = out.stop;
  out.frame = std::move(frame);
  return true;
}

bool MediaReader::NormalizeAudio(AVFrame* raw, DecodedFrame& out) {
  int channels = raw->ch_layout.nb_channels;
  if (raw->nb_samples <= 0 || raw->sample_rate <= 0 || channels <= 0 || raw->format < 0) return false;
  if (audio_.sampleFormat == AV_SAMPLE_FMT_NONE) {
    audio_.sampleRate = raw->sample_rate;
    audio_.channels = channels;
    audio_.sampleFormat = InterleavedFormat(static_cast<AVSampleFormat>(raw->format));
  }
  FramePtr frame = MakeFrame();
  if (!frame) return false;
  if (raw->format == audio_.sampleFormat && raw->sample_rate == audio_.sampleRate &&
      channels == audio_.channels) {
    av_frame_move_ref(frame.get(), raw);
  } else {
    if (!swr_ || swrInRate_ != raw->sample_rate || swrInChannels_ != channels ||
        swrInFormat_ != raw->format) {
      swr_free(&swr_);
      AVChannelLayout in{}, outLayout{};
      if (raw->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, channels);
      else
        av_channel_layout_copy(&in, &raw->ch_layout);
      av_channel_layout_default(&outLayout, audio_.channels);
      int r = swr_alloc_set_opts2(&swr_, &outLayout, audio_.sampleFormat, audio_.sampleRate, &in,
                                  static_cast<AVSampleFormat>(raw->format), raw->sample_rate, 0,
                                  nullptr);
      av_channel_layout_uninit(&in);
      av_channel_layout_uninit(&outLayout);
      if (r < 0 || swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
      }
      swrInRate_ = raw->sample_rate;
      swrInChannels_ = channels;
      swrInFormat_ = raw->format;
    }
    int capacity = swr_get_out_samples(swr_, raw->nb_samples);
    if (capacity <= 0) return false;
    frame->format = audio_.sampleFormat;
    frame->sample_rate = audio_.sampleRate;
    av_channel_layout_default(&frame->ch_layout, audio_.channels);
    frame->nb_samples = capacity;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    int n = swr_convert(swr_, frame->data, capacity, const_cast<const uint8_t**>(raw->extended_data),
                        raw->nb_samples);
    if (n <= 0) return false;
    frame->nb_samples = n;
    frame->best_effort_timestamp = raw->best_effort_timestamp;
  }
  int64_t ts = frame->best_effort_timestamp;
  int64_t start = nextTime_;
  if (ts != AV_NOPTS_VALUE) {
    int64_t t = ToTime(ts);
    // Keep consecutive runs seamless; muxers jitter audio stamps by a frame
    // or two, so follow them only on a real jump.
    if (discontinuity_ || std::llabs(t - nextTime_) > 1'000'000) start = t;
  }
  out.start = start;
  out.stop = start + av_rescale(frame->nb_samples, kUnitsPerSecond, audio_.sampleRate);
  nextTime_ = out.stop;
  out.frame = std::move(frame);
  return true;
}

// Cuts an audio run to [from, to); false when nothing is left.
bool MediaReader::Trim(DecodedFrame& f, int64_t from, int64_t to) {
  if (f.stop <= from || f.start >= to) return false;
  AVFrame* a = f.frame.get();
  int rate = audio_.sampleRate;
  int bpf = audio_.BytesPerFrame();
  int64_t skip = 0, keep = a->nb_samples;
  if (f.start < from) {
    skip = std::min<int64_t>(a->nb_samples, av_rescale(from - f.start, rate, kUnitsPerSecond));
    keep -= skip;
  }
  if (f.stop > to) {
    int64_t end = av_rescale(to - f.start, rate, kUnitsPerSecond);
    keep = std::min<int64_t>(keep, end - skip);
  }
  if (keep <= 0) return false;
  // The cut ends take the cut times; an untouched end keeps its time, so
  // runs stay seamless.
  if (skip > 0) {
    std::memmove(a->data[0], a->data[0] + skip * bpf, keep * bpf);
    f.start = from;
  }
  if (f.stop > to) f.stop = to;
  a->nb_samples = static_cast<int>(keep);
  return true;
}

bool MediaReader::Next(DecodedFrame& out) {
  touched_ = true;
  while (!abort_) {
    DecodedFrame f;
    if (!pending_.empty()) {
      f = std::move(pending_.front());
      pending_.erase(pending_.begin());
    } else if (leftOutUsed_ < leftOut_.size()) {
      // A picture left undecoded, in its place: its times stand for it.
      const GridSkipper::Times& t = leftOut_[leftOutUsed_++];
      f.start = t.start;
      f.stop = t.stop;
      nextTime_ = f.stop;
      if (leftOutUsed_ == leftOut_.size()) {
        leftOut_.clear();
        leftOutUsed_ = 0;
      }
    } else if (held_) {
      FramePtr raw = std::move(held_);
      if (!Normalize(raw.get(), f)) continue;
    } else {
      FramePtr raw = MakeFrame();
      mayLeaveOut_ = true;
      const bool got = raw && DecodeRaw(raw.get());
      mayLeaveOut_ = false;
      if (!got) {
        if (abort_) return false;
        skipper_.Ended(&leftOut_);
        if (leftOut_.empty()) return false;
        continue;
      }
      if (!leftOut_.empty()) {
        held_ = std::move(raw);
        continue;
      }
      if (!Normalize(raw.get(), f)) continue;
    }
    if (f.start >= stop_) return false;
    // A picture lasts at most until the stop, as the sound is cut there.
    if (kind_ == StreamKind::Video && f.stop > stop_) f.stop = stop_;
    if (kind_ == StreamKind::Audio && f.start < 0 && !Trim(f, 0, INT64_MAX)) continue;
    if (kind_ == StreamKind::Audio && f.stop > stop_ && !Trim(f, INT64_MIN, stop_)) return false;
    f.discontinuity = f.discontinuity || discontinuity_;
    discontinuity_ = false;
    if (kind_ == StreamKind::Video) skipper_.HandedOn(f.start, !f.frame);
    out = std::move(f);
    return true;
  }
  return false;
}

bool MediaReader::SeekTo(int64_t t) {
  if (!fmt_ && !Reopen()) return false;
  avcodec_flush_buffers(dec_);
  DecoderEmptied();
  draining_ = eof_ = false;
  badPackets_ = 0;
  nextTime_ = std::max<int64_t>(t, 0);
  discontinuity_ = true;
  AVStream* st = fmt_->streams[stream_];
  if (t <= 0) {
    int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : av_rescale_q(zeroTs_, zeroBase_, timeBase_);
    if (av_seek_frame(fmt_, stream_, first, AVSEEK_FLAG_BACKWARD) >= 0) return true;
    // Streams without an index: start over.
    return Reopen();
  }
  int64_t ts = av_rescale_q(zeroTs_, zeroBase_, timeBase_) + FromUnits(t, timeBase_);
  if (av_seek_frame(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0) return true;
  return avformat_seek_file(fmt_, stream_, INT64_MIN, ts, ts, 0) >= 0;
}

bool MediaReader::SeekStart() {
  // Some demuxers (MPEG-PS, MPEG-TS) land a group of pictures late when
  // asked for the start; reading the file from its beginning again is
  // always right.
  if (!SeekTo(0)) return false;
  DecodedFrame f;
  FramePtr raw = MakeFrame();
  while (raw && DecodeRaw(raw.get()))
    if (Normalize(raw.get(), f)) break;
  if (!f.frame || f.start != firstTime_) {
    bool ok = Reopen();
    nextTime_ = 0;
    return ok;
  }
  pending_.push_back(std::move(f));
  return true;
}

bool MediaReader::Seek(int64_t pos) {
  touched_ = true;
  pending_.clear();
  if (pos <= 0) {
    bool ok = SeekStart();
    discontinuity_ = true;
    return ok;
  }
  // Start this far before pos; widen when the first key frame found lies
  // after pos (an index that points too late), down to the file start.
  static constexpr int64_t kBackoff[] = {0, 10'000'000, 30'000'000, 100'000'000, 300'000'000, INT64_MAX};
  for (int64_t back : kBackoff) {
    int64_t t = back >= pos ? 0 : pos - back;
    pending_.clear();
    if (!(t == 0 ? SeekStart() : SeekTo(t))) {
      if (t == 0) return false;
      continue;
    }
    // The first frame checked by SeekStart comes before the decoder's.
    std::vector<DecodedFrame> checked = std::move(pending_);
    pending_.clear();
    size_t used = 0;
    bool sawKey = t == 0;
    bool first = true;
    bool tooLate = false;
    bool found = false;
    FramePtr raw = MakeFrame();
    while (raw) {
      DecodedFrame f;
      bool key = true;
      if (used < checked.size()) {
        f = std::move(checked[used++]);
      } else {
        if (!DecodeRaw(raw.get())) break;
        key = raw->key_frame != 0;
        if (!Normalize(raw.get(), f)) continue;
      }
      if (kind_ == StreamKind::Video) {
        if (!sawKey) {
          if (!key) continue;  // no picture before a key frame decodes right
          sawKey = true;
          if (f.start > pos && t > 0) {
            tooLate = true;
            break;
          }
        }
        if (f.start < pos) continue;
      } else {
        if (first && f.start > pos && t > 0) {
          tooLate = true;
          break;
        }
        first = false;
        sawKey = true;
        if (!Trim(f, pos, INT64_MAX)) continue;
      }
      f.discontinuity = true;
      pending_.push_back(std::move(f));
      found = true;
      break;
    }
    // Files without an index (MPEG-TS) are sought by searching, which can
    // land past the key frame before pos with none after it: start earlier.
    if (!found && !sawKey && t > 0 && !abort_) tooLate = true;
    if (!tooLate) {
      discontinuity_ = true;
      return true;
    }
  }
  return false;
}

}  // namespace media::av
