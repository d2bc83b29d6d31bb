#include "media/filters/av/display_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace media::av {

namespace {

// Larger pictures are left as they are rather than grown further.
constexpr int kMaxSide = 16384;

// Planes can be turned element by element when every plane is subsampled
// alike in both directions (4:2:0, 4:4:4, gray, packed RGB, NV12, ...).
// Bytes of one element of each plane (a pixel, or a pair of chroma values).
void PlaneSteps(AVPixelFormat f, int steps[4]) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  for (int p = 0; p < 4; ++p) steps[p] = 0;
  for (int c = 0; c < d->nb_components; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    if (comp.step > steps[comp.plane]) steps[comp.plane] = comp.step;
  }
}

bool Turnable(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL))) return false;
  if (d->log2_chroma_w != d->log2_chroma_h || d->nb_components == 0) return false;
  int steps[4];
  PlaneSteps(f, steps);
  for (int s : steps)
    if (s != 0 && s != 1 && s != 2 && s != 3 && s != 4 && s != 6 && s != 8) return false;
  return true;
}

// What the pictures become when their own format cannot be turned or
// scaled: full chroma keeps every colour.
AVPixelFormat Fallback(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB) ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUV444P;
}

int RoundUpTo(int v, int multiple) { return (v + multiple - 1) / multiple * multiple; }

// dst from src turned clockwise by R, elements of S bytes; in tiles, so
// that the column-wise reads of a quarter turn stay in the cache.
template <int S, int R>
void TurnPlaneOf(const uint8_t* src, ptrdiff_t srcStride, int srcW, int srcH, uint8_t* dst, ptrdiff_t dstStride) {
  constexpr int kTile = 64;
  const int dstW = R == 180 ? srcW : srcH;
  const int dstH = R == 180 ? srcH : srcW;
  // Where dst(x, y) comes from: first + x * across + y * down.
  const ptrdiff_t across = R == 90 ? -srcStride : R == 270 ? srcStride : -S;
  const ptrdiff_t down = R == 90 ? S : R == 270 ? -S : -srcStride;
  const uint8_t* first = R == 90    ? src + (srcH - 1) * srcStride
                         : R == 270 ? src + (srcW - 1) * S
                                    : src + (srcH - 1) * srcStride + (srcW - 1) * S;
  for (int ty = 0; ty < dstH; ty += kTile) {
    const int yEnd = std::min(ty + kTile, dstH);
    for (int tx = 0; tx < dstW; tx += kTile) {
      const int xEnd = std::min(tx + kTile, dstW);
      for (int y = ty; y < yEnd; ++y) {
        uint8_t* out = dst + y * dstStride + tx * S;
        const uint8_t* in = first + tx * across + y * down;
        for (int x = tx; x < xEnd; ++x, out += S, in += across) std::memcpy(out, in, S);
      }
    }
  }
}

template <int S>
void TurnPlaneOf(const uint8_t* src, ptrdiff_t srcStride, int srcW, int srcH, uint8_t* dst, ptrdiff_t dstStride,
                 int rotation) {
  if (rotation == 90) TurnPlaneOf<S, 90>(src, srcStride, srcW, srcH, dst, dstStride);
  else if (rotation == 270) TurnPlaneOf<S, 270>(src, srcStride, srcW, srcH, dst, dstStride);
  else TurnPlaneOf<S, 180>(src, srcStride, srcW, srcH, dst, dstStride);
}

void TurnPlane(const uint8_t* src, int srcStride, int srcW, int srcH, uint8_t* dst, int dstStride, int step,
               int rotation) {
  switch (step) {
    case 1: return TurnPlaneOf<1>(src, srcStride, srcW, srcH, dst, dstStride, rotation);
    case 2: return TurnPlaneOf<2>(src, srcStride, srcW, srcH, dst, dstStride, rotation);
    case 3: return TurnPlaneOf<3>(src, srcStride, srcW, srcH, dst, dstStride, rotation);
    case 4: return TurnPlaneOf<4>(src, srcStride, srcW, srcH, dst, dstStride, rotation);
    case 6: return TurnPlaneOf<6>(src, srcStride, srcW, srcH, dst, dstStride, rotation);
    case 8: return TurnPlaneOf<8>(src, srcStride, srcW, srcH, dst, dstStride, rotation);
    default: break;
  }
}

}  // namespace

int RotationOf(const int32_t* displayMatrix) {
  if (!displayMatrix) return 0;
  const double angle = av_display_rotation_get(displayMatrix);
  if (std::isnan(angle)) return 0;
  // The matrix turns counterclockwise; players turn the picture back.
  double turn = -std::round(angle);
  turn -= 360 * std::floor(turn / 360);
  for (int q : {0, 90, 180, 270, 360})
    if (std::fabs(turn - q) < 1.0) return q % 360;
  return 0;  // other angles are not turned
}

DisplayShape DisplayShapeOf(AVFormatContext* fmt, AVStream* stream, AVFrame* first) {
  DisplayShape s;
  if (!stream) return s;
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix && size >= 9 * sizeof(int32_t)) {
    int32_t m[9];
    std::memcpy(m, matrix, sizeof m);
    s.rotation = RotationOf(m);
  }
  AVRational sar = av_guess_sample_aspect_ratio(fmt, stream, first);
  if (sar.num > 0 && sar.den > 0) {
    av_reduce(&sar.num, &sar.den, sar.num, sar.den, 1 << 16);
    s.pixelAspect = sar;
  }
  return s;
}

DisplayGeometry::~DisplayGeometry() { sws_freeContext(sws_); }

bool DisplayGeometry::Configure(const DisplayShape& shape, AVPixelFormat format, int width, int height) {
  identity_ = true;
  inFormat_ = outFormat_ = format;
  inWidth_ = scaledWidth_ = outWidth_ = width;
  inHeight_ = scaledHeight_ = outHeight_ = height;
  rotation_ = shape.rotation;
  scale_ = false;
  if (width <= 0 || height <= 0 || format == AV_PIX_FMT_NONE) return false;

  const AVRational sar = shape.pixelAspect;
  // Within a percent of square is square (a 1:1 stream, rounding).
  const double aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
  const bool square = std::fabs(aspect - 1.0) < 0.01;
  if (square && rotation_ == 0) return true;

  AVPixelFormat work = format;
  if ((rotation_ != 0 && !Turnable(format)) || !sws_isSupportedInput(format) || !sws_isSupportedOutput(format))
    work = Fallback(format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(work);
  if (!d) return false;
  int w = width, h = height;
  if (!square) {
    // Wider pixels widen the picture, narrower ones make it taller.
    if (aspect > 1) w = static_cast<int>(std::lround(width * aspect));
    else h = static_cast<int>(std::lround(height / aspect));
    w = RoundUpTo(w, 1 << d->log2_chroma_w);
    h = RoundUpTo(h, 1 << d->log2_chroma_h);
    if (w > kMaxSide || h > kMaxSide) w = width, h = height;
  }
  scale_ = w != width || h != height || work != format;
  if (scale_) {
    sws_ = sws_getCachedContext(sws_, width, height, format, w, h, work, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                                nullptr, nullptr);
    if (!sws_) return false;
  }
  outFormat_ = work;
  scaledWidth_ = w;
  scaledHeight_ = h;
  outWidth_ = rotation_ == 90 || rotation_ == 270 ? h : w;
  outHeight_ = rotation_ == 90 || rotation_ == 270 ? w : h;
  identity_ = !scale_ && rotation_ == 0;
  return true;
}

FramePtr DisplayGeometry::Apply(const AVFrame* in) {
  if (!in || in->width != inWidth_ || in->height != inHeight_ || in->format != inFormat_) return nullptr;
  FramePtr scaled;
  const AVFrame* src = in;
  if (scale_) {
    scaled = MakeFrame();
    if (!scaled) return nullptr;
    scaled->format = outFormat_;
    scaled->width = scaledWidth_;
    scaled->height = scaledHeight_;
    if (av_frame_get_buffer(scaled.get(), 0) < 0) return nullptr;
    sws_scale(sws_, in->data, in->linesize, 0, in->height, scaled->data, scaled->linesize);
    src = scaled.get();
  }
  FramePtr out;
  if (rotation_ == 0) {
    out = std::move(scaled);
  } else {
    out = MakeFrame();
    if (!out) return nullptr;
    out->format = outFormat_;
    out->width = outWidth_;
    out->height = outHeight_;
    if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(outFormat_);
    int steps[4];
    PlaneSteps(outFormat_, steps);
    // Planes other than the first holding U or V are subsampled.
    bool chromaPlane[4] = {};
    if (!(d->flags & AV_PIX_FMT_FLAG_RGB))
      for (int c = 1; c <= 2 && c < d->nb_components; ++c)
        if (d->comp[c].plane != 0) chromaPlane[d->comp[c].plane] = true;
    for (int p = 0; p < 4 && src->data[p]; ++p) {
      if (steps[p] == 0) continue;
      const bool chroma = chromaPlane[p];
      const int sw = chroma ? AV_CEIL_RSHIFT(src->width, d->log2_chroma_w) : src->width;
      const int sh = chroma ? AV_CEIL_RSHIFT(src->height, d->log2_chroma_h) : src->height;
      TurnPlane(src->data[p], src->linesize[p], sw, sh, out->data[p], out->linesize[p], steps[p], rotation_);
    }
  }
  av_frame_copy_props(out.get(), in);
  out->sample_aspect_ratio = {1, 1};
  return out;
}

}  // namespace media::av
