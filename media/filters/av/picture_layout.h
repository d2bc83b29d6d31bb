#pragma once
// How a decoded picture is laid out in a media sample's buffer.
// Packed RGB formats use the DIB convention (bottom-up, rows padded to
// 4 bytes); every other format is stored top-down, planes one after another
// without padding, as the usual YUV layouts (I420, NV12, YUY2, ...) are.
#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace media::av {

bool IsDibFormat(AVPixelFormat fmt);

// Bytes of one DIB row of the given bit depth.
inline int DibStride(int width, int bitsPerPixel) {
  return ((width * bitsPerPixel + 31) / 32) * 4;
}

// Size of a picture in a sample buffer; 0 when the format or size is unusable.
size_t PictureBufferSize(AVPixelFormat fmt, int width, int height);

// Copies the frame into buf in the layout above. False when buf is too small
// or the frame is not fmt/width/height.
bool PackPicture(const AVFrame* frame, uint8_t* buf, size_t size);

// Plane pointers and strides of a picture held in buf (DIB rows come out
// top-down with a negative stride). False when size is too small.
bool PictureArrays(AVPixelFormat fmt, int width, int height, const uint8_t* buf, size_t size,
                   const uint8_t* data[4], int linesize[4]);

}  // namespace media::av
