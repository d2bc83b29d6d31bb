// Conversion of decoded pictures to bottom-up 24-bit RGB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/filters/av/media_reader.h"
#include "media/filters/av/picture_layout.h"
#include "media/filters/av/video_converter.h"
#include "tests/support/files.h"
#include "tests/support/media_fixtures.h"

namespace fixtures = testsupport;

using namespace media::av;

namespace {

// Allocates the planes with libavutil's default alignment but leaves them unpainted, so each
// caller writes every sample it later reads. EXPECT_EQ is used rather than ASSERT_EQ because
// gtest's ASSERT macros only compile in functions returning void.
FramePtr SolidYuv(AVPixelFormat fmt, int w, int h) {
  FramePtr f = MakeFrame();
  f->format = fmt;
  f->width = w;
  f->height = h;
  EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  return f;
}

// Paints rows [y0, y1) of a planar 4:2:0 or 4:4:4 frame.
void Paint(AVFrame* f, int y0, int y1, int Y, int U, int V) {
  // Only the two 4:2:0 formats halve chroma in both directions. Any other format passed in, 4:4:4
  // in these tests, gets chroma rows and widths equal to luma.
  bool sub = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
  for (int y = y0; y < y1; ++y) {
    std::memset(f->data[0] + y * f->linesize[0], Y, f->width);
    // In 4:2:0, luma rows 2 and 3 both map to chroma row 1, and a width of 5 gives 3 chroma
    // samples. A range starting on an odd row therefore repaints the chroma row it shares with the
    // line above.
    int cy = sub ? y / 2 : y, cw = sub ? (f->width + 1) / 2 : f->width;
    std::memset(f->data[1] + cy * f->linesize[1], U, cw);
    std::memset(f->data[2] + cy * f->linesize[2], V, cw);
  }
}

// Fields in b, g, r order, matching the byte order of each 24-bit output pixel.
struct Pixel {
  int b, g, r;
};

Pixel At(const std::vector<uint8_t>& dib, int width, int row, int x) {
  // row is a memory row of the bottom-up output, so row 0 is the bottom line of the picture. x is
  // scaled by 3 bytes within a row padded to DibStride.
  const uint8_t* p = dib.data() + row * DibStride(width, 24) + x * 3;
  return {p[0], p[1], p[2]};
}

struct ColourCase {
  const char* what;
  AVColorSpace space;
  AVColorRange range;
  int y, u, v;
  Pixel want;
};

// Each case is a uniform 16x8 picture sampled at its centre, with 2 levels allowed for rounding.
// Limited range maps Y 16..235 onto 0..255, so grey 126 gives (126-16)*255/219 ≈ 128.1. Full range
// passes Y 128 through as 128.
TEST(VideoConverter, ColoursFollowMatrixAndRange) {
  const ColourCase cases[] = {
      {"601 white", AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 235, 128, 128, {255, 255, 255}},
      {"601 black", AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 16, 128, 128, {0, 0, 0}},
      {"601 grey", AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 126, 128, 128, {128, 128, 128}},
      {"601 red", AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 81, 90, 240, {0, 0, 255}},
      {"601 blue", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, 41, 240, 110, {255, 0, 0}},
      {"709 red", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 63, 102, 240, {0, 0, 255}},
      {"full-range white", AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, 255, 128, 128, {255, 255, 255}},
      {"full-range grey", AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, 128, 128, 128, {128, 128, 128}},
  };
  for (const auto& c : cases) {
    // A fresh frame and converter per case, so no matrix or range chosen for one case carries into
    // the next.
    FramePtr f = SolidYuv(AV_PIX_FMT_YUV420P, 16, 8);
    Paint(f.get(), 0, 8, c.y, c.u, c.v);
    VideoConverter conv;
    ASSERT_TRUE(conv.Configure({16, 8, AV_PIX_FMT_YUV420P, c.space, c.range, 0})) << c.what;
    std::vector<uint8_t> out(conv.OutputSize());
    ASSERT_TRUE(conv.Convert(f.get(), out.data(), out.size()));
    Pixel p = At(out, 16, 4, 8);
    EXPECT_NEAR(p.b, c.want.b, 2) << c.what;
    EXPECT_NEAR(p.g, c.want.g, 2) << c.what;
    EXPECT_NEAR(p.r, c.want.r, 2) << c.what;
  }
}

// 4:2:0 pictures take a direct path; on smooth pictures it must agree with
// libswscale's accurate full-chroma conversion.
TEST(VideoConverter, Direct420PathMatchesAccurateSwscale) {
  struct Case {
    int w, h;
    AVColorSpace space;
    AVColorRange range;
  } cases[] = {{64, 48, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG},
               {33, 17, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
               {40, 30, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG}};
  // Each case pairs a size with a matrix and range. 33x17 has odd width and height, so its last
  // chroma sample covers a single luma column and row.
  for (const auto& c : cases) {
    FramePtr f = SolidYuv(AV_PIX_FMT_YUV420P, c.w, c.h);
    // Luma ramps by 3 per column and 2 per row, and chroma by smaller steps, so neighbouring
    // chroma samples differ and interpolation errors would show.
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(20 + 3 * x + 2 * y);
    // Chroma planes are (w+1)/2 by (h+1)/2, e.g. 17x9 for 33x17.
    for (int y = 0; y < (c.h + 1) / 2; ++y)
      for (int x = 0; x < (c.w + 1) / 2; ++x) {
        f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(90 + 2 * x + y);
        f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(170 - x - y);
      }
    VideoConverter conv;
    ASSERT_TRUE(conv.Configure({c.w, c.h, AV_PIX_FMT_YUV420P, c.space, c.range, 0}));
    std::vector<uint8_t> ours(conv.OutputSize());
    ASSERT_TRUE(conv.Convert(f.get(), ours.data(), ours.size()));

    // Reference conversion: bilinear chroma upsampling with accurate rounding, and full horizontal
    // chroma resolution on both input and output.
    SwsContext* sws = sws_getContext(c.w, c.h, AV_PIX_FMT_YUV420P, c.w, c.h, AV_PIX_FMT_BGR24,
                                     SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
                                     nullptr, nullptr, nullptr);
    ASSERT_TRUE(sws);
    // The source matrix is 709 or 601 depending on the case, and the source range flag is 1 for
    // JPEG (full) range. Output is full-range RGB with brightness 0, and contrast and saturation
    // 1<<16, which is 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(sws, sws_getCoefficients(c.space == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601),
                             c.range == AVCOL_RANGE_JPEG, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    int stride = DibStride(c.w, 24);
    std::vector<uint8_t> ref(ours.size());
    // Starting at the last memory row with a negative stride makes swscale write top-down picture
    // lines bottom-up, like the converter's own output.
    uint8_t* dst[4] = {ref.data() + stride * (c.h - 1)};
    int dstStride[4] = {-stride};
    sws_scale(sws, f->data, f->linesize, 0, c.h, dst, dstStride);
    sws_freeContext(sws);
    // Inside within 2 levels; the outermost rows and columns, where the two
    // extend the chroma differently, within 4.
    int inner = 0, edge = 0;
    for (int row = 0; row < c.h; ++row)
      for (int i = 0; i < c.w * 3; ++i) {
        // Every byte of each row's picture part is compared, and i/3 is the pixel column. Row
        // padding is never compared.
        int d = std::abs(ours[row * stride + i] - ref[row * stride + i]);
        bool border = row == 0 || row == c.h - 1 || i / 3 == 0 || i / 3 == c.w - 1;
        (border ? edge : inner) = std::max(border ? edge : inner, d);
      }
    EXPECT_LE(inner, 2) << c.w << "x" << c.h;
    EXPECT_LE(edge, 4) << c.w << "x" << c.h;
  }
}

// Converting only the pixels a consumer reads gives exactly the whole
// conversion's values there, and writes nothing else.
TEST(VideoConverter, PartialConversionMatchesWholeWhereRead) {
  struct Case {
    int w, h;
    AVColorSpace space;
    AVColorRange range;
    std::vector<int> rows, columns;
  } cases[] = {
      // Every other row and column, odd and even, including both edges.
      {33, 17, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, {0, 1, 7, 8, 15, 16}, {0, 1, 2, 15, 30, 31, 32}},
      {64, 48, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, {0, 3, 6, 9, 46, 47}, {0, 5, 10, 62, 63}},
      {40, 30, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, {29}, {39}},
  };
  for (const auto& c : cases) {
    FramePtr f = SolidYuv(AV_PIX_FMT_YUV420P, c.w, c.h);
    // A fixed-seed linear congruential generator fills all three planes with noise that repeats on
    // every run, so any wrong neighbour sample changes the result.
    uint32_t seed = 12345;
    auto next = [&seed] { return static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16); };
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < (p ? (c.h + 1) / 2 : c.h); ++y)
        for (int x = 0; x < (p ? (c.w + 1) / 2 : c.w); ++x) f->data[p][y * f->linesize[p] + x] = next();
    VideoConverter whole, part;
    const VideoFormat fmt{c.w, c.h, AV_PIX_FMT_YUV420P, c.space, c.range, 0};
    ASSERT_TRUE(whole.Configure(fmt));
    ASSERT_TRUE(part.Configure(fmt));
    // Only part is limited to the listed rows and columns. whole converts everything and serves as
    // the reference.
    part.SetPictureUse(c.rows, c.columns);
    ASSERT_TRUE(part.Partial());
    // b is prefilled with 0xA5 so any byte the partial conversion writes outside the listed pixels
    // is caught.
    std::vector<uint8_t> a(whole.OutputSize()), b(part.OutputSize(), 0xA5);
    ASSERT_TRUE(whole.Convert(f.get(), a.data(), a.size()));
    ASSERT_TRUE(part.Convert(f.get(), b.data(), b.size()));
    const int stride = DibStride(c.w, 24);
    size_t used = 0;
    for (int row = 0; row < c.h; ++row)
      for (int x = 0; x < c.w; ++x) {
        // A pixel counts as read only where a listed row crosses a listed column. Rows are matched
        // against memory rows of the output, as the index below uses.
        const bool read = std::count(c.rows.begin(), c.rows.end(), row) && std::count(c.columns.begin(), c.columns.end(), x);
        for (int k = 0; k < 3; ++k) {
          const size_t i = static_cast<size_t>(row) * stride + 3 * x + k;
          if (read)
            ASSERT_EQ(b[i], a[i]) << c.w << "x" << c.h << " row " << row << " x " << x;
          else
            ASSERT_EQ(b[i], 0xA5) << c.w << "x" << c.h << " row " << row << " x " << x;
        }
        used += read;
      }
    // With no duplicates in the lists, the count equals rows times columns only if every listed
    // entry lies inside the picture.
    EXPECT_EQ(used, c.rows.size() * c.columns.size());
  }
  // Lists outside the picture mean the whole of it.
  VideoConverter conv;
  ASSERT_TRUE(conv.Configure({16, 16, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 0}));
  // One row, 16, lies outside the 16-row picture, and that is enough here for Partial to report
  // false.
  conv.SetPictureUse({0, 16}, {0});
  EXPECT_FALSE(conv.Partial());
}

TEST(VideoConverter, OutputIsBottomUpWithPaddedRows) {
  // 5 pixels wide: 15 bytes of picture in a 16-byte row.
  FramePtr f = SolidYuv(AV_PIX_FMT_YUV444P, 5, 4);
  // Rows 0–1 get 601 limited-range red and rows 2–3 blue. Each Paint call covers whole 4:4:4 rows,
  // so nothing is shared between the calls.
  Paint(f.get(), 0, 2, 81, 90, 240);   // top: red
  Paint(f.get(), 2, 4, 41, 240, 110);  // bottom: blue
  VideoConverter conv;
  ASSERT_TRUE(conv.Configure({5, 4, AV_PIX_FMT_YUV444P, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 0}));
  // 4 rows of 16 bytes: 15 bytes of picture plus one byte of padding each.
  ASSERT_EQ(conv.OutputSize(), 64u);
  // 0xAB makes the zero padding bytes checked below prove that the converter writes them.
  std::vector<uint8_t> out(conv.OutputSize(), 0xAB);
  ASSERT_TRUE(conv.Convert(f.get(), out.data(), out.size()));
  EXPECT_GT(At(out, 5, 0, 0).b, 250);  // memory row 0 is the bottom line
  EXPECT_LT(At(out, 5, 0, 0).r, 5);
  // Memory row 3 is the top line of the picture, which was painted red.
  EXPECT_GT(At(out, 5, 3, 4).r, 250);
  EXPECT_LT(At(out, 5, 3, 4).b, 5);
  for (int row = 0; row < 4; ++row) EXPECT_EQ(out[row * 16 + 15], 0) << "padding of row " << row;
}

TEST(VideoConverter, ChromaKeepsFullResolution) {
  // Alternating red and blue columns survive only without chroma averaging.
  FramePtr f = SolidYuv(AV_PIX_FMT_YUV444P, 8, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) {
      bool red = x % 2 == 0;
      f->data[0][y * f->linesize[0] + x] = red ? 81 : 41;
      f->data[1][y * f->linesize[1] + x] = red ? 90 : 240;
      f->data[2][y * f->linesize[2] + x] = red ? 240 : 110;
    }
  VideoConverter conv;
  ASSERT_TRUE(conv.Configure({8, 2, AV_PIX_FMT_YUV444P, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 0}));
  std::vector<uint8_t> out(conv.OutputSize());
  ASSERT_TRUE(conv.Convert(f.get(), out.data(), out.size()));
  for (int x = 0; x < 8; ++x) {
    Pixel p = At(out, 8, 0, x);
    if (x % 2 == 0) {
      EXPECT_GT(p.r, 250) << x;
      EXPECT_LT(p.b, 5) << x;
    } else {
      EXPECT_GT(p.b, 250) << x;
      EXPECT_LT(p.r, 5) << x;
    }
  }
}

TEST(VideoConverter, SampleLayoutRoundTripsForOddSizes) {
  for (AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUYV422,
                            AV_PIX_FMT_BGRA, AV_PIX_FMT_RGB24, AV_PIX_FMT_PAL8}) {
    FramePtr f = MakeFrame();
    f->format = fmt;
    f->width = 7;
    f->height = 5;
    ASSERT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    for (int p = 0; p < 4 && f->buf[p]; ++p)
      for (size_t i = 0; i < f->buf[p]->size; ++i) f->buf[p]->data[i] = static_cast<uint8_t>(i * 37 + p);
    VideoConverter conv;
    ASSERT_TRUE(conv.Configure({7, 5, fmt, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, 0}));
    // PackPicture copies the frame into one contiguous buffer of PictureBufferSize bytes.
    // Converting those bytes must give exactly what converting the frame gives.
    std::vector<uint8_t> packed(PictureBufferSize(fmt, 7, 5));
    ASSERT_TRUE(PackPicture(f.get(), packed.data(), packed.size()));
    std::vector<uint8_t> direct(conv.OutputSize()), viaSample(conv.OutputSize());
    ASSERT_TRUE(conv.Convert(f.get(), direct.data(), direct.size()));
    ASSERT_TRUE(conv.Convert(packed.data(), packed.size(), viaSample.data(), viaSample.size()));
    EXPECT_EQ(direct, viaSample) << av_get_pix_fmt_name(fmt);
    // A sample one byte shorter than the packed size is refused.
    EXPECT_FALSE(conv.Convert(packed.data(), packed.size() - 1, viaSample.data(), viaSample.size()));
  }
}

// Runs every picture of a file through reader, sample and converter.
std::vector<std::vector<uint8_t>> Converted(const std::string& path, AVPixelFormat expectFormat) {
  // EXPECT rather than ASSERT because this helper returns a value.
  std::string error;
  auto reader = MediaReader::Open(path, StreamKind::Video, &error);
  EXPECT_TRUE(reader) << error;
  // An empty result lets the caller's comparison fail instead of dereferencing a null reader.
  if (!reader) return {};
  const VideoFormat& v = reader->Video();
  EXPECT_EQ(v.pixelFormat, expectFormat);
  VideoConverter conv;
  EXPECT_TRUE(conv.Configure(v));
  std::vector<std::vector<uint8_t>> out;
  DecodedFrame f;
  while (reader->Next(f)) {
    // Each decoded frame is packed and converted from the packed bytes, the same route the
    // round-trip test checks against the frame route.
    std::vector<uint8_t> sample(PictureBufferSize(v.pixelFormat, v.width, v.height));
    EXPECT_TRUE(PackPicture(f.frame.get(), sample.data(), sample.size()));
    out.emplace_back(conv.OutputSize());
    EXPECT_TRUE(conv.Convert(sample.data(), sample.size(), out.back().data(), out.back().size()));
  }
  return out;
}

TEST(VideoConverter, Bgr24AviPassesWithIdenticalBytes) {
  // 6 pixels: 18 bytes of picture and 2 of padding per row.
  const int w = 6, h = 4, stride = 20;
  std::vector<std::vector<uint8_t>> frames;
  for (int n = 0; n < 5; ++n) {
    std::vector<uint8_t> dib(stride * h, 0);
    for (int row = 0; row < h; ++row)
      for (int i = 0; i < w * 3; ++i) dib[row * stride + i] = static_cast<uint8_t>(n * 50 + row * 20 + i);
    frames.push_back(dib);
  }
  std::string path = fixtures::WriteDibAvi("dib.avi", w, h, 10, frames);
  EXPECT_EQ(Converted(path, AV_PIX_FMT_BGR24), frames);
}

TEST(VideoConverter, TopDownBgr24AviComesOutBottomUp) {
  // ffmpeg stores uncompressed AVI pictures top-down (negative height).
  std::string path = fixtures::Make(
      "raw_bgr24_small.avi", "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v rawvideo -pix_fmt bgr24");
  std::string raw = fixtures::Make(
      "raw_bgr24_small.bgr", "-i '" + path + "' -f rawvideo -pix_fmt bgr24");
  auto topDown = fixtures::ReadFile(raw);
  // 64*3 = 192 bytes per row, with no padding, so the converter's rows can be concatenated
  // directly. 10 pictures come from one second at rate 10.
  const size_t row = 64 * 3, picture = row * 48;
  ASSERT_EQ(topDown.size(), 10 * picture);
  auto out = Converted(path, AV_PIX_FMT_BGR24);
  ASSERT_EQ(out.size(), 10u);
  for (size_t n = 0; n < 10; ++n) {
    std::vector<uint8_t> want;
    // r runs from 47 down to 0, reversing the top-down dump into bottom-up order.
    for (size_t r = 48; r-- > 0;)
      want.insert(want.end(), topDown.begin() + n * picture + r * row, topDown.begin() + n * picture + (r + 1) * row);
    EXPECT_TRUE(out[n] == want) << "frame " << n;
  }
}

TEST(VideoConverter, RefusesUnusableSources) {
  VideoConverter conv;
  // Zero width, and then AV_PIX_FMT_NONE, are refused.
  EXPECT_FALSE(conv.Configure({0, 10, AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 0}));
  EXPECT_FALSE(conv.Configure({10, 10, AV_PIX_FMT_NONE, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, 0}));
  std::vector<uint8_t> out(300);
  // With both Configure calls refused, Convert returns false even for a 300-byte input.
  EXPECT_FALSE(conv.Convert(out.data(), out.size(), out.data(), out.size()));
}

}  // namespace
