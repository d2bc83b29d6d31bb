#pragma once
// The shape a picture is shown in, as players show it: turned by the
// stream's display rotation (phone videos) and stretched to square pixels
// (DVD and broadcast pictures have wider or narrower pixels). Pictures are
// reshaped to it before anything downstream sees them.
#include <cstdint>

#include "media/filters/av/av_util.h"

struct SwsContext;

namespace media::av {

struct DisplayShape {
  int rotation = 0;              // clockwise turn: 0, 90, 180 or 270
  AVRational pixelAspect{1, 1};  // width of a stored pixel to its height
};

// From the stream's display matrix and the sample aspect ratio the
// container or the first frame gives.
DisplayShape DisplayShapeOf(AVFormatContext* fmt, AVStream* stream, AVFrame* first);

// Clockwise turn of a display matrix, to the nearest quarter; 0 when none.
int RotationOf(const int32_t* displayMatrix);

class DisplayGeometry {
 public:
  DisplayGeometry() = default;
  ~DisplayGeometry();
  DisplayGeometry(const DisplayGeometry&) = delete;
  DisplayGeometry& operator=(const DisplayGeometry&) = delete;

  // Pictures of this format and size will be reshaped. False when that
  // is not possible (they then go on as they are).
  bool Configure(const DisplayShape& shape, AVPixelFormat format, int width, int height);
  // Square pixels, upright: nothing to do.
  bool Identity() const { return identity_; }
  int Width() const { return outWidth_; }
  int Height() const { return outHeight_; }
  AVPixelFormat Format() const { return outFormat_; }

  // The picture in display shape; null when it cannot be made.
  FramePtr Apply(const AVFrame* in);

 private:
  bool identity_ = true;
  int rotation_ = 0;
  AVPixelFormat inFormat_ = AV_PIX_FMT_NONE, outFormat_ = AV_PIX_FMT_NONE;
  int inWidth_ = 0, inHeight_ = 0;
  int scaledWidth_ = 0, scaledHeight_ = 0;  // before the turn
  int outWidth_ = 0, outHeight_ = 0;
  bool scale_ = false;  // size or format changes before the turn
  SwsContext* sws_ = nullptr;
};

}  // namespace media::av
