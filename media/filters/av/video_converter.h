#pragma once
// Converts decoded pictures to 24-bit RGB DIBs (blue, green, red; bottom-up;
// rows padded to 4 bytes). Conversion rounds accurately and interpolates
// chroma at full resolution; a BGR24 source is copied byte for byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/filters/av/media_reader.h"

struct SwsContext;

namespace media::av {

class VideoConverter {
 public:
  VideoConverter() = default;
  ~VideoConverter();
  VideoConverter(const VideoConverter&) = delete;
  VideoConverter& operator=(const VideoConverter&) = delete;

  // False when the source cannot be converted.
  bool Configure(const VideoFormat& src);
  const VideoFormat& Source() const { return src_; }
  size_t InputSize() const;   // source picture in the sample layout
  size_t OutputSize() const;  // DIB size of the output

  // The pixels the consumer reads: memory rows of the output DIB and pixel
  // columns. A 4:2:0 source then converts only those (the same values as a
  // whole conversion), the rest of the output keeping whatever it held;
  // other sources convert whole. Empty lists, or any out of the picture:
  // the whole picture.
  void SetPictureUse(std::vector<int> rows, std::vector<int> columns);
  bool Partial() const { return !useRows_.empty(); }

  // Source given in the sample layout (picture_layout.h).
  bool Convert(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize);
  // Source given as a decoded frame of the configured format and size.
  bool Convert(const AVFrame* frame, uint8_t* dst, size_t dstSize);

 private:
  bool Run(const uint8_t* const data[4], const int linesize[4], uint8_t* dst, size_t dstSize);
  void Yuv420ToBgr(const uint8_t* const data[4], const int linesize[4], uint8_t* dst);
  void Yuv420ToBgrPartial(const uint8_t* const data[4], const int linesize[4], uint8_t* dst);
  VideoFormat src_;
  // 4:2:0 pictures, the usual decoder output, take a direct path: the same
  // arithmetic as libswscale's accurate mode at a fraction of its cost.
  bool direct420_ = false;
  int yOffset_ = 0, yCoef_ = 0, rv_ = 0, gu_ = 0, gv_ = 0, bu_ = 0;
  std::vector<int> rowU_;
  std::vector<int> useRows_, useColumns_;
  std::vector<uint8_t> planes_;
  SwsContext* sws_ = nullptr;
  bool copy_ = false;
};

}  // namespace media::av
