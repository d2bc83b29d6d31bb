#pragma once
// Media types of decoded pictures and sound, and back.
//
// Pictures: MEDIATYPE_Video, FORMAT_VideoInfo. Packed RGB uses RGB24 or
// RGB32 bottom-up DIBs; YUV uses its four-character subtype (I420, NV12,
// YUY2, UYVY) top-down; anything else a private subtype. The format block
// is a VIDEOINFOHEADER followed by a PictureFormatTail naming the exact
// pixel format, matrix and range, which the colour converter reads.
// Sound: MEDIATYPE_Audio, FORMAT_WaveFormatEx, PCM (8, 16 or 32 bits) or
// IEEE float (32 bits), interleaved.
#include <optional>

#include "media/filters/av/media_reader.h"
#include "media/types/media_type.h"

namespace media::filters {

struct PictureFormatTail {
  char magic[4];  // "PTAV"
  int32_t pixelFormat;
  int32_t colorSpace;
  int32_t colorRange;
};

// False when the picture has no usable layout.
bool VideoMediaType(const av::VideoFormat& f, CMediaType* mt);
// The 24-bit RGB bottom-up type of a picture size.
void Rgb24MediaType(int width, int height, REFERENCE_TIME frameTime, CMediaType* mt);
// Reads a picture type (ours, or a plain RGB/YUV one from another filter).
std::optional<av::VideoFormat> VideoFormatOf(const AM_MEDIA_TYPE& mt);

bool AudioMediaType(const av::AudioFormat& f, CMediaType* mt);
std::optional<av::AudioFormat> AudioFormatOf(const AM_MEDIA_TYPE& mt);

}  // namespace media::filters
