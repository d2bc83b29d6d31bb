/*
 * Resamples a bottom-up 24-bit source into the working frame. ComputeScaleGeometry picks the
 * steps, window origin and margins for stretch, fit or fill. Scale then builds column offsets and
 * weights once per call, and for each picture row picks one or two source rows (from one field
 * when the window is over 400 rows), blends, tones and saturates it, and writes it bottom-up into
 * the frame. With sharpening, rows go to a cleared temp_ frame first and SharpenRow then fills
 * `out`. SourceUseOf repeats the same geometry to list the source rows and columns read.
 */
#include "codec/frame_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/picture_kernels.h"

namespace qvf {
namespace {

inline uint8_t ClampByte(int v) { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

// `out` may alias `in`: each byte is looked up at its own index before saturation runs in place on
// `out`.
void ToneSaturateRowPortable(const uint8_t* in, const uint8_t* tone, int shift, uint8_t* out) {
  for (int k = 0; k < kRowBytes24; ++k) out[k] = tone[in[k]];
  SaturateRowPortable(out, shift);
}

// A table that ever decreases gives default, unusable steps. For run h (inputs 16h..16h+15), base
// is the first value >> 3, and at[j][h] is the first offset whose value >> 3 exceeds base + j. A
// value is therefore base plus the count of at entries not above its offset. Example: values >> 3
// of 4,4,5,5,7 give base 4, at[0] = 2 and at[1] = at[2] = 4, because a two-step jump sets two
// entries to one offset.
ToneSteps BuildToneSteps(const uint8_t* tone) {
  ToneSteps s;
  for (int x = 1; x < 256; ++x)
    if (tone[x] < tone[x - 1]) return s;
  for (int h = 0; h < 16; ++h) {
    const int first = tone[16 * h] >> 3;
    s.base[h] = uint8_t(first);
    for (int j = 0; j < kMaxToneSteps; ++j) s.at[j][h] = 16;
    int reached = first;
    for (int lo = 1; lo < 16; ++lo)
      for (const int v = tone[16 * h + lo] >> 3; reached < v; ++reached) {
        // A run that climbs more than kMaxToneSteps steps makes the whole table unusable.
        if (reached - first >= kMaxToneSteps) return ToneSteps{};
        s.at[reached - first][h] = uint8_t(lo);
      }
    s.depth = std::max(s.depth, reached - first);
  }
  s.usable = true;
  return s;
}

void ToneSaturateRow(const uint8_t* in, const uint8_t* tone, int shift, uint8_t* out) {
  ToneSaturateRow(in, tone, ToneSteps{}, shift, out);
}

void ToneSaturateRow(const uint8_t* in, const uint8_t* tone, const ToneSteps& steps, int shift, uint8_t* out) {
  ScalerKernels().toneSaturateRow(in, tone, steps, shift, out);
}

void ToneSaturateRow(const uint8_t* in, const uint8_t* tone, const ToneSteps& steps, int shift, uint8_t* out,
                     CpuLevel simd) {
  PictureKernelsAt(simd).toneSaturateRow(in, tone, steps, shift, out);
}

void BlendRowsPortable(const uint8_t* a, const uint8_t* c, double fy, int n, uint8_t* out) {
  for (int k = 0; k < n; ++k) out[k] = uint8_t(std::trunc(a[k] * (1 - fy) + c[k] * fy));
}

void BlendRows(const uint8_t* a, const uint8_t* c, double fy, int n, uint8_t* out) {
  ScalerKernels().blendRows(a, c, fy, n, out);
}

// With fy 0 only r1 is read, so callers may pass r1 as r2. A pixel with fx 0 reads only colA.
// Example: a = 100, b = 200, fx = 0.25, fy = 0 gives trunc(75 + 50) = 125.
void BlendPixelsPortable(const uint8_t* r1, const uint8_t* r2, double fy, const int* colA, const int* colB,
                         const double* colFrac, int n, uint8_t* o) {
  if (fy == 0) {
    for (int i = 0; i < n; ++i, o += 3) {
      const uint8_t* a = r1 + colA[i];
      const double fx = colFrac[i];
      if (fx == 0) {
        o[0] = a[0];
        o[1] = a[1];
        o[2] = a[2];
        continue;
      }
      const uint8_t* b = r1 + colB[i];
      for (int c = 0; c < 3; ++c) o[c] = uint8_t(std::trunc(a[c] * (1 - fx) + b[c] * fx));
    }
    return;
  }
  for (int i = 0; i < n; ++i, o += 3) {
    const uint8_t* a = r1 + colA[i];
    const uint8_t* c2 = r2 + colA[i];
    const double fx = colFrac[i];
    if (fx == 0) {
      for (int c = 0; c < 3; ++c) o[c] = uint8_t(std::trunc(a[c] * (1 - fy) + c2[c] * fy));
      continue;
    }
    const uint8_t* b = r1 + colB[i];
    const uint8_t* d = r2 + colB[i];
    for (int c = 0; c < 3; ++c)
      o[c] = uint8_t(std::trunc((a[c] * (1 - fx) + b[c] * fx) * (1 - fy) + (c2[c] * (1 - fx) + d[c] * fx) * fy));
  }
}

void BlendPixels(const uint8_t* r1, const uint8_t* r2, double fy, const int* colA, const int* colB,
                 const double* colFrac, int n, int wide, uint8_t* o) {
  ScalerKernels().blendPixels(r1, r2, fy, colA, colB, colFrac, n, wide, o);
}

// Only the blue byte is tested. avg is the four-neighbour mean rounded down, and |diff| reaches
// 255, so detail needs 256 entries. The first and last pixels keep their copied values. Example:
// blue 120 with neighbours 100, 100, 110, 110 gives avg 105, so detail[15] is added to every
// channel.
void SharpenRowPortable(const uint8_t* above, const uint8_t* row, const uint8_t* below, const uint8_t* detail,
                        uint8_t* out) {
  std::memcpy(out, row, kRowBytes24);
  for (int p = 1; p < kFrameWidth - 1; ++p) {
    const int avg = (above[3 * p] + below[3 * p] + row[3 * p - 3] + row[3 * p + 3]) >> 2;
    const int diff = row[3 * p] - avg;
    const int d = diff >= 0 ? detail[diff] : -detail[-diff];
    for (int c = 0; c < 3; ++c) out[3 * p + c] = ClampByte(row[3 * p + c] + d);
  }
}

void SharpenRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, const uint8_t* detail,
                uint8_t* out) {
  ScalerKernels().sharpenRow(above, row, below, detail, out);
}

// Every channel is computed from the pixel's original three values. Example with shift 2 and bytes
// 100, 80, 60: they become 115, 80 and 45, since (120 - 180) >> 2 is -15.
void SaturateRowPortable(uint8_t* row, int shift) {
  for (int p = 0; p < kFrameWidth; ++p) {
    uint8_t* q = row + 3 * p;
    const int b0 = q[0], b1 = q[1], b2 = q[2];
    q[0] = ClampByte(b0 + ((2 * b0 - b1 - b2) >> shift));
    q[1] = ClampByte(b1 + ((2 * b1 - b0 - b2) >> shift));
    q[2] = ClampByte(b2 + ((2 * b2 - b0 - b1) >> shift));
  }
}

void SaturateRow(uint8_t* row, int shift) { ScalerKernels().saturateRow(row, shift); }


ScaleGeometry ComputeScaleGeometry(int srcWidth, int srcHeight, const MovieSettings& s) {
  ScaleGeometry g;
  const int cw = srcWidth, ch = srcHeight;
  const int W = s.imageWidth, H = s.imageHeight;
  g.windowWidth = cw;
  g.windowHeight = ch;
  const double rx = double(cw) / W;
  const float ry = float(double(ch) / H);
  const double ryd = ry;
  const double rxSingle = float(rx);
  g.pictureWidth = W;
  g.pictureHeight = H;
  if (s.changeScale != 0) {
    g.rowStep = ryd;
    g.colStep = rx;
  } else if (s.fullOut == 0) {
    if (ryd > rx) {
      g.rowStep = g.colStep = ryd;
      g.pictureWidth = int(std::trunc(cw / ryd));
    } else {
      g.rowStep = rxSingle;
      g.colStep = rx;
      g.pictureHeight = int(std::trunc(ch / rx));
    }
  } else {
    double r;
    if (ryd >= rx) {
      g.rowStep = rxSingle;
      g.colStep = rx;
      r = rx;
    } else {
      g.rowStep = g.colStep = ryd;
      r = ryd;
    }
    g.row0 = (ch - int(std::trunc(H * r))) / 2;
    g.col0 = (cw - int(std::trunc(W * r))) / 2;
  }
  g.pictureWidth = std::clamp(g.pictureWidth, 0, kFrameWidth);
  g.pictureHeight = std::clamp(g.pictureHeight, 0, kFrameHeight);
  g.row0 = std::max(g.row0, 0);
  g.col0 = std::max(g.col0, 0);
  g.marginBelow = (kFrameHeight - g.pictureHeight) / 2;
  g.marginLeft = (kFrameWidth - g.pictureWidth) / 2;
  return g;
}

namespace {

// The source rows picture row j blends: `row` (relative to the window) and,
// when fy != 0, `row + step`. Tall sources are interlaced: both rows come
// from one field.
struct RowPick {
  int row;
  double fy;
  int step;
};

// Example for a tall source: y = 3.5 gives iy 3, moved to the even row 2, with fy (3.5 - 2) / 2 =
// 0.75 between rows 2 and 4.
RowPick PickRow(const ScaleGeometry& g, bool tall, int j) {
  const double y = j * g.rowStep;
  int iy = int(std::trunc(y));
  if (!tall) return {iy, y - iy, 1};
  if (iy & 1) --iy;
  return {iy, (y - iy) * 0.5, 2};
}

}  // namespace

// A non-positive size gives empty lists. Otherwise rows and columns are clamped like Scale's
// reads, then sorted and deduplicated.
SourceUse SourceUseOf(int srcWidth, int srcHeight, const MovieSettings& settings) {
  SourceUse use;
  if (srcWidth <= 0 || srcHeight <= 0) return use;
  // The same steps as Scale; a neighbour of weight 0 counts as unread (its
  // product adds an exact 0 where the vector code loads it anyway).
  const ScaleGeometry g = ComputeScaleGeometry(srcWidth, srcHeight, settings);
  const int lastCol = srcWidth - 1;
  const int lastRow = std::min(g.windowHeight, srcHeight) - 1;
  const bool tall = g.windowHeight > 400;
  for (int i = 0; i < g.pictureWidth; ++i) {
    const double x = i * g.colStep;
    const int ix = int(std::trunc(x));
    use.columns.push_back(std::min(g.col0 + ix, lastCol));
    if (x - ix != 0) use.columns.push_back(std::min(g.col0 + ix + 1, lastCol));
  }
  for (int j = 0; j < g.pictureHeight; ++j) {
    const auto [iy, fy, step] = PickRow(g, tall, j);
    use.rows.push_back(std::min(g.row0 + iy, lastRow));
    if (fy != 0) use.rows.push_back(std::min(g.row0 + iy + step, lastRow));
  }
  for (std::vector<int>* v : {&use.rows, &use.columns}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  return use;
}

FrameScaler::FrameScaler() { temp_.fill(0); }

void FrameScaler::Scale(const PictureTables& tables, const MovieSettings& settings,
                        const SourcePicture& src, WorkingFrame& out) {
  if (src.width <= 0 || src.height <= 0) return;
  const ScaleGeometry g = ComputeScaleGeometry(src.width, src.height, settings);
  const size_t stride = SourceStride(src.width);
  const size_t rowBytes = size_t(src.width) * 3;
  if (blackRow_.size() < rowBytes) blackRow_.assign(rowBytes, 0);
  const int lastCol = src.width - 1;
  const int lastRow = std::min(g.windowHeight, src.height) - 1;

  // Rows past the window's last row repeat it. A row ending beyond src.size reads as zeros from
  // blackRow_.
  auto sourceRow = [&](int k) -> const uint8_t* {
    const int row = std::min(g.row0 + k, lastRow);
    const size_t start = size_t(row) * stride;
    if (start + rowBytes > src.size) return blackRow_.data();
    return src.data + start;
  };

  // Columns taken one for one (the source as wide as the picture) make each
  // unblended row a plain copy. Columns taken whole (no horizontal blend)
  // are gathered first; the two rows are then blended as plain byte runs.
  bool plainColumns = true, wholeColumns = true;
  for (int i = 0; i < g.pictureWidth; ++i) {
    const double x = i * g.colStep;
    const int ix = int(std::trunc(x));
    colFrac_[i] = x - ix;
    colA_[i] = 3 * std::min(g.col0 + ix, lastCol);
    colB_[i] = 3 * std::min(g.col0 + ix + 1, lastCol);
    plainColumns = plainColumns && colFrac_[i] == 0 && colA_[i] == colA_[0] + 3 * i;
    wholeColumns = wholeColumns && colFrac_[i] == 0;
  }
  // Pixels copied four bytes at a time (the fourth is overwritten by the
  // next pixel) while that stays inside the source row.
  int wide = 0;
  while (wide < g.pictureWidth - 1 && size_t(colA_[wide]) + 4 <= rowBytes) ++wide;
  // Both counts stop before the last pixel, so a four-byte copy never writes past the picture's
  // bytes in the destination.
  int wideBlend = 0;
  while (wideBlend < g.pictureWidth - 1 && size_t(colB_[wideBlend]) + 4 <= rowBytes) ++wideBlend;
  // With plainColumns nothing is copied and the source row itself comes back, so callers compare
  // the result with `to`.
  auto gather = [&](const uint8_t* r, uint8_t* to) -> const uint8_t* {
    if (plainColumns) return r + colA_[0];
    for (int i = 0; i < wide; ++i) std::memcpy(to + 3 * i, r + colA_[i], 4);
    for (int i = wide; i < g.pictureWidth; ++i) std::memcpy(to + 3 * i, r + colA_[i], 3);
    return to;
  };

  // temp_ is cleared so its margin rows are zero when SharpenRow reads across them.
  const bool sharpen = settings.enhance != 10;
  WorkingFrame& dest = sharpen ? temp_ : out;
  if (sharpen) temp_.fill(0);
  uint8_t row[kRowBytes24] = {};
  const int S = settings.saturationShift;
  const bool tall = g.windowHeight > 400;
  const uint8_t* const tone = tables.tone.data();
  // The stepped path needs every tone entry to be a multiple of 8. Otherwise the lookup and
  // saturation run separately, in place on the destination row.
  bool fiveBitTone = true;
  for (uint8_t t : tables.tone) fiveBitTone = fiveBitTone && (t & 7) == 0;
  const ToneSteps steps = fiveBitTone ? BuildToneSteps(tables.tone.data()) : ToneSteps{};

  for (int j = 0; j < g.pictureHeight; ++j) {
    const auto [iy, fy, step] = PickRow(g, tall, j);
    const uint8_t* r1 = sourceRow(iy);
    const uint8_t* r2 = fy != 0 ? sourceRow(iy + step) : nullptr;
    uint8_t* o = row + 3 * g.marginLeft;
    const uint8_t* in = row;  // the row to tone
    if (wholeColumns) {
      // A whole column blends only vertically: trunc(a * (1 - fy) + c * fy),
      // the same sum as below with fx = 0.
      if (fy == 0) {
        // Unblended rows are gathered straight into place; a source row
        // taken whole across the frame is toned where it lies.
        const uint8_t* a = gather(r1, o);
        // A full-width source row is toned where it lies, since marginLeft is then 0; a narrower
        // one is copied to its margin offset.
        if (a != o && g.pictureWidth == kFrameWidth)
          in = a;
        else if (a != o)
          std::memcpy(o, a, size_t(3 * g.pictureWidth));
      } else {
        BlendRows(gather(r1, gathered_[0]), gather(r2, gathered_[1]), fy, 3 * g.pictureWidth, o);
      }
    } else {
      BlendPixels(r1, fy != 0 ? r2 : r1, fy, colA_, colB_, colFrac_, g.pictureWidth, wideBlend, o);
    }
    // Source rows run bottom-up and frame rows top-down: with marginBelow 20, picture row j lands
    // on frame row 139 - j.
    uint8_t* d = dest.data() + (kFrameHeight - 1 - g.marginBelow - j) * kRowBytes24;
    if (fiveBitTone) {
      ToneSaturateRow(in, tone, steps, S, d);
    } else {
      for (int k = 0; k < kRowBytes24; ++k) d[k] = tone[in[k]];
      SaturateRow(d, S);
    }
  }
  if (!sharpen) return;

  // The first row is copied unsharpened. The two neighbours enter SharpenRowPortable only as a
  // sum, so their order in the call leaves its result unchanged.
  const uint8_t* t = temp_.data();
  uint8_t* w = out.data();
  std::memcpy(w, t, kRowBytes24);
  for (int r = 1; r < kFrameHeight - 1; ++r) {
    const uint8_t* tr = t + r * kRowBytes24;
    SharpenRow(tr + kRowBytes24, tr, tr - kRowBytes24, tables.detail.data(), w + r * kRowBytes24);
  }
  // The last row repeats the already sharpened row 158 of `out`.
  std::memcpy(w + (kFrameHeight - 1) * kRowBytes24, w + (kFrameHeight - 2) * kRowBytes24, kRowBytes24);
}

}  // namespace qvf
