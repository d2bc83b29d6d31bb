#include "media/filters/av/video_converter.h"

#include <algorithm>
#include <cmath>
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
  direct420_ = false;
  useRows_.clear();
  useColumns_.clear();
  src_ = src;
  if (PictureBufferSize(src.pixelFormat, src.width, src.height) == 0) return false;
  if (src.pixelFormat == AV_PIX_FMT_BGR24) {
    copy_ = true;
    return true;
  }
  if (src.pixelFormat == AV_PIX_FMT_YUV420P || src.pixelFormat == AV_PIX_FMT_YUVJ420P) {
    // Kr and Kb of the matrix; ranges of luma and chroma codes.
    double kr = 0.299, kb = 0.114;
    switch (SwsColorSpace(src.colorSpace, src.height)) {
      case SWS_CS_ITU709: kr = 0.2126, kb = 0.0722; break;
      case SWS_CS_FCC: kr = 0.30, kb = 0.11; break;
      case SWS_CS_SMPTE240M: kr = 0.212, kb = 0.087; break;
      case SWS_CS_BT2020: kr = 0.2627, kb = 0.0593; break;
      default: break;
    }
    double kg = 1 - kr - kb;
    bool full = src.colorRange == AVCOL_RANGE_JPEG || src.pixelFormat == AV_PIX_FMT_YUVJ420P;
    double yRange = full ? 255 : 219, cRange = full ? 255 : 224;
    yOffset_ = full ? 0 : 16;
    // Luma in 1/65536 steps; chroma, which arrives 16 times scaled by the
    // interpolation, in 1/4096 steps: both sum at 16 fractional bits.
    yCoef_ = static_cast<int>(std::lround(255.0 / yRange * 65536));
    rv_ = static_cast<int>(std::lround(255.0 * 2 * (1 - kr) / cRange * 4096));
    gu_ = static_cast<int>(std::lround(-255.0 * 2 * kb * (1 - kb) / kg / cRange * 4096));
    gv_ = static_cast<int>(std::lround(-255.0 * 2 * kr * (1 - kr) / kg / cRange * 4096));
    bu_ = static_cast<int>(std::lround(255.0 * 2 * (1 - kb) / cRange * 4096));
    // Scratch of one row: two vertical sums with margins, two chroma rows.
    rowU_.assign(2 * ((src.width + 1) / 2 + 2) + 4 * ((src.width + 1) / 2), 0);
    planes_.assign(3 * static_cast<size_t>(src.width), 0);
    direct420_ = true;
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

void VideoConverter::SetPictureUse(std::vector<int> rows, std::vector<int> columns) {
  auto inside = [](const std::vector<int>& v, int n) {
    return std::all_of(v.begin(), v.end(), [n](int i) { return i >= 0 && i < n; });
  };
  if (rows.empty() || columns.empty() || !inside(rows, src_.height) || !inside(columns, src_.width)) {
    rows.clear();
    columns.clear();
  }
  useRows_ = std::move(rows);
  useColumns_ = std::move(columns);
}

size_t VideoConverter::InputSize() const {
  return PictureBufferSize(src_.pixelFormat, src_.width, src_.height);
}

size_t VideoConverter::OutputSize() const {
  return PictureBufferSize(AV_PIX_FMT_BGR24, src_.width, src_.height);
}

bool VideoConverter::Convert(const uint8_t* src, size_t srcSize, uint8_t* dst, size_t dstSize) {
  if (!copy_ && !sws_ && !direct420_) return false;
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
  if (!sws_ && !direct420_) return false;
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
  if (direct420_ && Partial()) {
    Yuv420ToBgrPartial(data, linesize, dst);
    return true;
  }
  if (rowBytes != stride)
    for (int y = 0; y < src_.height; ++y) std::memset(dst + y * stride + rowBytes, 0, stride - rowBytes);
  if (direct420_) {
    Yuv420ToBgr(data, linesize, dst);
    return true;
  }
  return sws_scale(sws_, data, linesize, 0, src_.height, out, outStride) == src_.height;
}

namespace {

struct RowCoefficients {
  int yc, yo, bu, gu, gv, rv;
};

// ThreadSanitizer crashes in an ifunc resolver run before its runtime has
// started, so its builds keep the baseline version only.
#if defined(__SANITIZE_THREAD__)
#define ROW_CLONES
#else
#define ROW_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// One output row from one luma row and the two nearest chroma rows (near
// weighs 3/4). Plain loops over arrays, built for AVX2 too and chosen at
// run time, so the compiler vectorises them.
ROW_CLONES void ConvertRow(
    const uint8_t* __restrict yrow, const uint8_t* __restrict un, const uint8_t* __restrict uf,
    const uint8_t* __restrict vn, const uint8_t* __restrict vf, int w, int cw, RowCoefficients k,
    int* __restrict su, int* __restrict sv, int* __restrict cu, int* __restrict cv, uint8_t* __restrict planes,
    uint8_t* __restrict out) {
  // Vertical: 4 times the chroma value, with one sample of margin each side.
  for (int j = 0; j < cw; ++j) {
    su[j + 1] = 3 * un[j] + uf[j];
    sv[j + 1] = 3 * vn[j] + vf[j];
  }
  su[0] = su[1], sv[0] = sv[1];
  su[cw + 1] = su[cw], sv[cw + 1] = sv[cw];
  // Horizontal: even pixels sit on a chroma sample, odd pixels halfway to
  // the next; 16 times the value in all.
  for (int j = 0; j < cw; ++j) {
    cu[2 * j] = 4 * su[j + 1] - 2048;
    cu[2 * j + 1] = 2 * (su[j + 1] + su[j + 2]) - 2048;
    cv[2 * j] = 4 * sv[j + 1] - 2048;
    cv[2 * j + 1] = 2 * (sv[j + 1] + sv[j + 2]) - 2048;
  }
  uint8_t* __restrict pb = planes;
  uint8_t* __restrict pg = planes + w;
  uint8_t* __restrict pr = planes + 2 * w;
  for (int x = 0; x < w; ++x) {
    int l = k.yc * (yrow[x] - k.yo) + 32768;
    int b = (l + k.bu * cu[x]) >> 16;
    int g = (l + k.gu * cu[x] + k.gv * cv[x]) >> 16;
    int r = (l + k.rv * cv[x]) >> 16;
    pb[x] = static_cast<uint8_t>(std::clamp(b, 0, 255));
    pg[x] = static_cast<uint8_t>(std::clamp(g, 0, 255));
    pr[x] = static_cast<uint8_t>(std::clamp(r, 0, 255));
  }
  for (int x = 0; x < w; ++x) {
    out[3 * x] = pb[x];
    out[3 * x + 1] = pg[x];
    out[3 * x + 2] = pr[x];
  }
}

}  // namespace

// Chroma is interpolated bilinearly at the positions MPEG-2 and H.264 give
// it: level with the even columns, and between two luma rows (weights 3/4
// and 1/4 vertically).
void VideoConverter::Yuv420ToBgr(const uint8_t* const data[4], const int linesize[4], uint8_t* dst) {
  const int w = src_.width, h = src_.height;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const int stride = DibStride(w, 24);
  const RowCoefficients k{yCoef_, yOffset_, bu_, gu_, gv_, rv_};
  int* su = rowU_.data();
  int* sv = su + cw + 2;
  int* cu = sv + cw + 2;
  int* cv = cu + 2 * cw;
  for (int y = 0; y < h; ++y) {
    int near = std::min(y / 2, ch - 1);
    int far = y % 2 == 0 ? std::max(near - 1, 0) : std::min(near + 1, ch - 1);
    ConvertRow(data[0] + static_cast<ptrdiff_t>(linesize[0]) * y,
               data[1] + static_cast<ptrdiff_t>(linesize[1]) * near,
               data[1] + static_cast<ptrdiff_t>(linesize[1]) * far,
               data[2] + static_cast<ptrdiff_t>(linesize[2]) * near,
               data[2] + static_cast<ptrdiff_t>(linesize[2]) * far, w, cw, k, su, sv, cu, cv, planes_.data(),
               dst + static_cast<size_t>(stride) * (h - 1 - y));
  }
}

// Pixel by pixel with ConvertRow's arithmetic: the chroma of an even
// column sits on its sample, an odd one's halfway to the next (the last
// repeated), both 3/4 from the near chroma row.
void VideoConverter::Yuv420ToBgrPartial(const uint8_t* const data[4], const int linesize[4], uint8_t* dst) {
  const int h = src_.height;
  const int cw = (src_.width + 1) / 2, ch = (h + 1) / 2;
  const int stride = DibStride(src_.width, 24);
  for (int m : useRows_) {
    const int y = h - 1 - m;
    const int near = std::min(y / 2, ch - 1);
    const int far = y % 2 == 0 ? std::max(near - 1, 0) : std::min(near + 1, ch - 1);
    const uint8_t* yrow = data[0] + static_cast<ptrdiff_t>(linesize[0]) * y;
    const uint8_t* un = data[1] + static_cast<ptrdiff_t>(linesize[1]) * near;
    const uint8_t* uf = data[1] + static_cast<ptrdiff_t>(linesize[1]) * far;
    const uint8_t* vn = data[2] + static_cast<ptrdiff_t>(linesize[2]) * near;
    const uint8_t* vf = data[2] + static_cast<ptrdiff_t>(linesize[2]) * far;
    uint8_t* out = dst + static_cast<size_t>(stride) * m;
    for (int x : useColumns_) {
      const int j = x / 2;
      int cu, cv;
      if (x % 2 == 0) {
        cu = 4 * (3 * un[j] + uf[j]) - 2048;
        cv = 4 * (3 * vn[j] + vf[j]) - 2048;
      } else {
        const int k = std::min(j + 1, cw - 1);
        cu = 2 * ((3 * un[j] + uf[j]) + (3 * un[k] + uf[k])) - 2048;
        cv = 2 * ((3 * vn[j] + vf[j]) + (3 * vn[k] + vf[k])) - 2048;
      }
      const int l = yCoef_ * (yrow[x] - yOffset_) + 32768;
      const int b = (l + bu_ * cu) >> 16;
      const int g = (l + gu_ * cu + gv_ * cv) >> 16;
      const int r = (l + rv_ * cv) >> 16;
      out[3 * x] = static_cast<uint8_t>(std::clamp(b, 0, 255));
      out[3 * x + 1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
      out[3 * x + 2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
    }
  }
}

}  // namespace media::av
