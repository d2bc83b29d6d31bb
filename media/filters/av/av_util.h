#pragma once
// Small helpers shared by the FFmpeg wrappers.
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace media::av {

// 100-ns units per second, the unit of every media time here.
constexpr int64_t kUnitsPerSecond = 10'000'000;
constexpr AVRational kUnitBase{1, 10'000'000};

std::string ErrorText(int averror);

// Quiets FFmpeg's console logging once per process (PLUMTREE_AV_LOG=verbose
// keeps FFmpeg's own messages for diagnosis).
void InitLogging();

// Rescales a timestamp to 100-ns units, halves away from zero.
int64_t ToUnits(int64_t ts, AVRational base);
int64_t FromUnits(int64_t units, AVRational base);

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
inline FramePtr MakeFrame() { return FramePtr(av_frame_alloc()); }

struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

}  // namespace media::av
