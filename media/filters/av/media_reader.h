#pragma once
// Demuxes and decodes one stream (video or audio) of a media file.
// Times are 100-ns units from the start of the file, rounded to nearest.
// One reader serves one stream; a source with two outputs opens two readers
// so each streaming thread reads at its own pace.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "media/filters/av/av_util.h"
#include "media/filters/av/display_geometry.h"
#include "media/filters/av/grid_skipper.h"

struct SwsContext;
struct SwrContext;

namespace media::av {

enum class StreamKind { Video, Audio };

struct VideoFormat {
  int width = 0;
  int height = 0;
  AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
  AVColorSpace colorSpace = AVCOL_SPC_UNSPECIFIED;
  AVColorRange colorRange = AVCOL_RANGE_UNSPECIFIED;
  int64_t frameTime = 0;  // average frame duration, 0 when unknown
};

// Decoded audio is always interleaved: u8, s16, s32 or float.
struct AudioFormat {
  int sampleRate = 0;
  int channels = 0;
  AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
  int BytesPerFrame() const { return channels * av_get_bytes_per_sample(sampleFormat); }
};

struct StreamDescription {
  int index = 0;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  std::string codec;
  bool decodable = false;
};

struct FileDescription {
  std::string container;
  int64_t duration = 0;
  std::vector<StreamDescription> streams;
  bool HasDecodable(AVMediaType t) const;
};

// A file opened and probed for its streams once. The first reader opened
// from it takes over its demuxer instead of opening and probing the file
// again; later readers open their own.
class ProbedFile {
 public:
  ProbedFile() = default;
  ~ProbedFile();
  ProbedFile(const ProbedFile&) = delete;
  ProbedFile& operator=(const ProbedFile&) = delete;
  const std::string& Path() const { return path_; }
  const FileDescription& Description() const { return description_; }

 private:
  friend class MediaReader;
  std::string path_;
  FileDescription description_;
  AVFormatContext* fmt_ = nullptr;  // until a reader takes it
};

// One decoded picture, or a run of interleaved audio samples (data[0]).
// A picture left undecoded for the consumer's grid (FollowGrid) comes
// without a frame: its times only.
struct DecodedFrame {
  FramePtr frame;
  int64_t start = 0;
  int64_t stop = 0;
  bool discontinuity = false;  // first frame after open or seek
};

class MediaReader {
 public:
  // Lists the streams without decoding. False (with error) when the file
  // cannot be opened or demuxed at all.
  static bool Describe(const std::string& path, FileDescription* out, std::string* error);
  // As Describe, keeping the probed demuxer for the first Open(probed, ...).
  static std::unique_ptr<ProbedFile> Probe(const std::string& path, std::string* error);

  // Opens the best stream of the kind and decodes its first frame, so the
  // format is known and an undecodable stream is refused here.
  static std::unique_ptr<MediaReader> Open(const std::string& path, StreamKind kind,
                                           std::string* error);
  static std::unique_ptr<MediaReader> Open(ProbedFile& probed, StreamKind kind, std::string* error);
  ~MediaReader();
  MediaReader(const MediaReader&) = delete;
  MediaReader& operator=(const MediaReader&) = delete;

  StreamKind Kind() const { return kind_; }
  int64_t Duration() const { return duration_; }
  const VideoFormat& Video() const { return video_; }
  const AudioFormat& Audio() const { return audio_; }
  std::string CodecName() const;

  // Next frame is the first whose start is at or after pos (audio is cut to
  // start exactly at pos), decoded from the preceding key frame.
  bool Seek(int64_t pos);
  // Frames starting at or after stop are not delivered (audio is cut at it).
  void SetStop(int64_t stop) {
    stop_ = stop;
    touched_ = true;
  }
  int64_t Stop() const { return stop_; }

  // False at the end of the stream, the stop time, or when reading failed
  // for good (a damaged file ends rather than errors).
  bool Next(DecodedFrame& out);

  // A run of frames for a consumer whose stream time 0 is `origin` starts
  // with the next frame. Ends any FollowGrid.
  void BeginRun(int64_t origin) { skipper_.BeginRun(origin); }
  // Thread-safe: the consumer keeps only the first picture of each cell of
  // `step` (see ISampleGrid), counted from the run's first picture. Pictures
  // it would drop may then come without a frame, where the codec allows.
  void FollowGrid(int64_t step) {
    if (skipCapable_) skipper_.SetStep(step);
  }
  // Pictures of this run left undecoded, and how many of those the grid
  // would have kept (damaged or disordered streams only).
  int LeftOut() const { return skipper_.LeftOut(); }
  int LeftOutMisses() const { return skipper_.Misses(); }

  // Thread-safe: makes a blocked or later read give up (until ClearAbort).
  void Abort() { abort_ = true; }
  void ClearAbort() { abort_ = false; }

  // Nothing was read, sought or cut since Open: the reader stands where a
  // newly opened one would, and can serve in its place.
  bool Untouched() const { return !touched_; }

 private:
  MediaReader() = default;
  bool OpenFile(const std::string& path, StreamKind kind, std::string* error);
  // fmt: a probed demuxer to take over, or null to open the file here.
  bool OpenFile(const std::string& path, StreamKind kind, AVFormatContext* fmt, std::string* error);
  static std::unique_ptr<MediaReader> Open(const std::string& path, StreamKind kind,
                                           AVFormatContext* fmt, std::string* error);
  void CloseFile();
  // Nothing sent is in the decoder any more, nor waits to be handed on.
  void DecoderEmptied();
  bool Reopen();
  bool DecodeRaw(AVFrame* f);
  // Before a video packet goes to the decoder: whether it may leave out a
  // picture nothing refers to.
  void PlanPacket(const AVPacket* pkt);
  // A picture came out of the decoder: checks it against the plan.
  void PictureOut(const AVFrame* f);
  // A picture's length from its stamped duration, or the stream's rate.
  int64_t PictureLength(int64_t duration) const;
  GridSkipper::Times PictureTimes(int64_t ts, int64_t duration) const;
  bool SeekTo(int64_t t);
  bool SeekStart();
  bool Normalize(AVFrame* raw, DecodedFrame& out);
  bool NormalizeVideo(AVFrame* raw, DecodedFrame& out);
  bool NormalizeAudio(AVFrame* raw, DecodedFrame& out);
  bool Trim(DecodedFrame& f, int64_t from, int64_t to);
  static int InterruptCallback(void* self);

  std::string path_;
  StreamKind kind_ = StreamKind::Video;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  int stream_ = -1;
  AVRational timeBase_{1, 1};
  int64_t ToTime(int64_t ts) const;
  int64_t ScanDuration();
  int64_t zeroTs_ = 0;  // time zero, in zeroBase_
  AVRational zeroBase_{1, 1};
  int64_t duration_ = 0;
  int64_t stop_ = INT64_MAX;
  bool draining_ = false;
  bool eof_ = false;
  int badPackets_ = 0;
  int64_t nextTime_ = 0;  // expected start of the next frame
  int64_t firstTime_ = 0;  // start of the stream's first frame
  bool discontinuity_ = true;
  std::vector<DecodedFrame> pending_;  // decoded ahead (first frame, seek)

  // Leaving out pictures the consumer's grid drops.
  GridSkipper skipper_;
  bool skipCapable_ = false;  // the codec leaves out only pictures nothing refers to
  bool h264_ = false;
  int nalLengthBytes_ = 0;  // H.264 packets as length and unit; 0: start codes
  bool h264Fields_ = false;  // H.264 that may code fields as pictures
  bool mpeg2_ = false;
  bool fieldPictures_ = false;  // MPEG-2 with field pictures seen
  bool mayLeaveOut_ = false;  // set while Next decodes
  std::vector<GridSkipper::Times> leftOut_;  // to hand on before held_
  FramePtr held_;  // decoded, waiting for the left-out pictures before it
  size_t leftOutUsed_ = 0;

  VideoFormat video_;   // as handed on: in display shape
  VideoFormat coded_;   // as decoded: every picture is made this first
  DisplayGeometry geometry_;
  AudioFormat audio_;
  SwsContext* sws_ = nullptr;
  SwrContext* swr_ = nullptr;
  int swrInRate_ = 0, swrInChannels_ = 0, swrInFormat_ = -1;
  PacketPtr packet_;
  std::atomic<bool> abort_{false};
  bool touched_ = false;
};

}  // namespace media::av
