/*
 * Maps between decoded frames and a flat sample buffer. PictureBufferSize gives the byte count,
 * PackPicture copies a frame in, and PictureArrays returns plane pointers into a buffer. The three
 * packed BGR formats take the DIB path, with padded rows stored bottom-up. Other formats use
 * libavutil's image helpers with alignment 1, so planes follow one another unpadded.
 */
#include "media/filters/av/picture_layout.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace media::av {

bool IsDibFormat(AVPixelFormat fmt) {
  return fmt == AV_PIX_FMT_BGR24 || fmt == AV_PIX_FMT_BGRA || fmt == AV_PIX_FMT_BGR0;
}

// BGRA and BGR0 are 32 bits.
static int DibBits(AVPixelFormat fmt) { return fmt == AV_PIX_FMT_BGR24 ? 24 : 32; }

size_t PictureBufferSize(AVPixelFormat fmt, int width, int height) {
  // Sizes over 16384 are refused. For example, BGR24 at width 3 has a stride of 12 (9 bytes
  // padded), so a height of 2 needs 24 bytes.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  if (IsDibFormat(fmt)) return static_cast<size_t>(DibStride(width, DibBits(fmt))) * height;
  int n = av_image_get_buffer_size(fmt, width, height, 1);
  // A negative libavutil error becomes 0, which marks the format or size as unusable.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool PictureArrays(AVPixelFormat fmt, int width, int height, const uint8_t* buf, size_t size,
                   const uint8_t* data[4], int linesize[4]) {
  size_t need = PictureBufferSize(fmt, width, height);
  if (need == 0 || size < need || !buf) return false;
  for (int i = 0; i < 4; ++i) {
    data[i] = nullptr;
    linesize[i] = 0;
  }
  if (IsDibFormat(fmt)) {
    int stride = DibStride(width, DibBits(fmt));
    // Points at the last stored row with a negative stride, so row 0 is the top of the picture.
    data[0] = buf + static_cast<size_t>(stride) * (height - 1);
    linesize[0] = -stride;
    return true;
  }
  uint8_t* d[4];
  int ls[4];
  // Goes through local arrays because libavutil takes non-const pointers.
  if (av_image_fill_arrays(d, ls, buf, fmt, width, height, 1) < 0) return false;
  for (int i = 0; i < 4; ++i) {
    data[i] = d[i];
    linesize[i] = ls[i];
  }
  return true;
}

bool PackPicture(const AVFrame* frame, uint8_t* buf, size_t size) {
  auto fmt = static_cast<AVPixelFormat>(frame->format);
  size_t need = PictureBufferSize(fmt, frame->width, frame->height);
  if (need == 0 || size < need) return false;
  if (IsDibFormat(fmt)) {
    int stride = DibStride(frame->width, DibBits(fmt));
    int rowBytes = frame->width * DibBits(fmt) / 8;
    for (int y = 0; y < frame->height; ++y) {
      // Frame row y lands at stored row height - 1 - y, and zeros pad it out to the stride.
      uint8_t* dst = buf + static_cast<size_t>(stride) * (frame->height - 1 - y);
      std::memcpy(dst, frame->data[0] + static_cast<ptrdiff_t>(frame->linesize[0]) * y, rowBytes);
      std::memset(dst + rowBytes, 0, stride - rowBytes);
    }
    return true;
  }
  return av_image_copy_to_buffer(buf, static_cast<int>(size), frame->data, frame->linesize, fmt,
                                 frame->width, frame->height, 1) >= 0;
}

}  // namespace media::av
