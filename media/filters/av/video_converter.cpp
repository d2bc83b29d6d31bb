#include "media/filters/av/video_converter.h"

#include <cstring>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/filters/av/picture_layout.h"

namespace media::av {

namespace {

bool IsFullRangeFormat(AVPixelFormat f) {
  return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P ||
         f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P;
}

int SwsColorSpace(AVColorSpace cs, int height) {
  switch (cs) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    default:
      // Untagged HD material is nearly always BT.709.
      return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

}  // namespace

VideoConverter::~VideoConverter() { sws_freeContext(sws_); }

bool VideoConverter::Configure(const VideoFormat& src) {
  sws_freeContext(sws_);
  sws_ = nullptr;
  copy_ = false;
  src_ = src;
  if (PictureBufferSize(src.pixelFormat, src.width, src.height) == 0) return false;
  if (src.pixelFormat == AV_PIX_FMT_BGR24) {
    copy_ = true;
    return true;
  }
  if (!sws_isSupportedInput(src.pixelFormat)) return false;
  sws_ = sws_alloc_context();
  if (!sws_) return false;
  av_opt_set_int(sws_, "srcw", src.width, 0);
  av_opt_set_int(sws_, "srch", src.height, 0);
  av_opt_set_int(sws_, "src_format", src.pixelFormat, 0);
  av_opt_set_int(sws_, "dstw", src.width, 0);
  av_opt_set_int(sws_, "dsth", src.height, 0);
  av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_BGR24, 0);
  av_opt_set_int(sws_, "sws_flags",
                 SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, 0);
  av_opt_set_int(sws_, "threads", 0, 0);  // slices on every core
  if (sws_init_context(sws_, nullptr, nullptr) < 0) {
    sws_freeContext(sws_);
    sws_ = nullptr;
    return false;
  }
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(src.pixelFormat);
  if (d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3) {
    int full = src.colorRange == AVCOL_RANGE_JPEG || IsFullRangeFormat(src.pixelFormat) ? 1 : 0;
    const int* coeffs = sws_getCoefficients(SwsColorSpace(src.colorSpace, src.height));
    sws_setColorspaceDetails(sws_, coeffs, full, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
  }
  return true;
}

size_t VideoConverter::InputSize() const {
  return PictureBufferSize(src_.pixelFormat, src_.width, src_.height);
}

size_t VideoConverter::OutputSize() const {
  return PictureBufferSize(AV_PIX_FMT_BGR24, src_.width, src_.height);
}

bool VideoConverter::Convert(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize) {
  if (!copy_ && !sws_) return false;
  if (copy_) {
    size_t n = OutputSize();
    if (srcSize < n || dstSize < n) return false;
    std::memcpy(dst, src, n);
    return true;
  }
  const uint8_t* data[4];
  int linesize[4];
  if (!PictureArrays(src_.pixelFormat, src_.width, src_.height, src, srcSize, data, linesize))
    return false;
  return Run(data, linesize, dst, dstSize);
}

bool VideoConverter::Convert(const AVFrame* f, uint8_t* dst, size_t dstSize) {
  if (f->width != src_.width || f->height != src_.height || f->format != src_.pixelFormat)
    return false;
  if (copy_) return PackPicture(f, dst, dstSize);
  if (!sws_) return false;
  const uint8_t* data[4] = {f->data[0], f->data[1], f->data[2], f->data[3]};
  return Run(data, f->linesize, dst, dstSize);
}

bool VideoConverter::Run(const uint8_t* const data[4], const int linesize[4], uint8_t* dst,
                         size_t dstSize) {
  size_t n = OutputSize();
  if (dstSize < n) return false;
  int stride = DibStride(src_.width, 24);
  // Write the last memory row first: a top-down picture becomes bottom-up.
  uint8_t* out[4] = {dst + static_cast<size_t>(stride) * (src_.height - 1), nullptr, nullptr, nullptr};
  int outStride[4] = {-stride, 0, 0, 0};
  int rowBytes = src_.width * 3;
  if (rowBytes != stride)
    for (int y = 0; y < src_.height; ++y) std::memset(dst + y * stride + rowBytes, 0, stride - rowBytes);
  return sws_scale(sws_, data, linesize, 0, src_.height, out, outStride) == src_.height;
}

}  // namespace media::av
