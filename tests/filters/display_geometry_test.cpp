// Pictures come out of the reader as players show them: turned by the
// stream's display rotation and with square pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "media/filters/av/display_geometry.h"
#include "media/filters/av/media_reader.h"
#include "media/filters/av/video_converter.h"
#include "tests/support/media_fixtures.h"

extern "C" {
#include <libavutil/display.h>

namespace fixtures = testsupport;
}

using media::av::DecodedFrame;
using media::av::MediaReader;
using media::av::StreamKind;

namespace {

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};

// Where pixels pass `test` in a top-down picture of 3 bytes a pixel (r, g, b
// in the order `rgb` gives their offsets).
template <class F>
Box Find(const std::vector<uint8_t>& p, int width, int height, size_t stride, F test) {
  Box b;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* px = &p[size_t(y) * stride + size_t(x) * 3];
      if (!test(px)) continue;
      b.left = std::min(b.left, x), b.right = std::max(b.right, x);
      b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
    }
  return b;
}

// The reader's first picture as a top-down BGR picture, with its size.
std::vector<uint8_t> FirstPicture(const std::string& path, int* width, int* height) {
  std::string error;
  auto reader = MediaReader::Open(path, StreamKind::Video, &error);
  EXPECT_TRUE(reader) << error;
  if (!reader) return {};
  media::av::VideoConverter conv;
  EXPECT_TRUE(conv.Configure(reader->Video()));
  DecodedFrame f;
  EXPECT_TRUE(reader->Next(f));
  *width = reader->Video().width;
  *height = reader->Video().height;
  EXPECT_EQ(f.frame->width, *width);
  EXPECT_EQ(f.frame->height, *height);
  std::vector<uint8_t> dib(conv.OutputSize());
  EXPECT_TRUE(conv.Convert(f.frame.get(), dib.data(), dib.size()));
  const size_t stride = (size_t(*width) * 3 + 3) & ~size_t(3);
  std::vector<uint8_t> top(dib.size());
  for (int y = 0; y < *height; ++y)
    std::copy_n(&dib[stride * size_t(*height - 1 - y)], stride, &top[stride * size_t(y)]);
  return top;
}

// The ffmpeg command's own first picture (it turns by the display matrix
// itself), as top-down RGB.
std::vector<uint8_t> FfmpegPicture(const std::string& path, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  FILE* p = popen(("ffmpeg -nostdin -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -").c_str(), "r");
  if (!p) return {};
  const size_t got = std::fread(out.data(), 1, bytes, p);
  pclose(p);
  out.resize(got);
  return out;
}

TEST(DisplayGeometry, RotationOfADisplayMatrixIsAClockwiseQuarterTurn) {
  // The matrix of a clockwise turn by `angle`.
  auto matrix = [](int angle) {
    int32_t m[9];
    av_display_rotation_set(m, angle);
    return std::vector<int32_t>(m, m + 9);
  };
  const std::pair<int, int> cases[] = {{0, 0}, {90, 90}, {-90, 270}, {180, 180}, {-180, 180}, {270, 270}, {45, 0}};
  for (auto [angle, turn] : cases) EXPECT_EQ(media::av::RotationOf(matrix(angle).data()), turn) << angle;
  EXPECT_EQ(media::av::RotationOf(nullptr), 0);
}

// A red square in the top-left corner of the stored picture ends where the
// ffmpeg command shows it, in pictures of several pixel layouts.
TEST(DisplayGeometry, RotatedStreamsComeOutUpright) {
  struct Case {
    const char* name;
    const char* codec;
    int rotate;  // the container's "rotate" tag
  };
  const Case cases[] = {
      {"rot0.mp4", "-c:v libx264 -pix_fmt yuv420p", 0},
      {"rot90.mp4", "-c:v libx264 -pix_fmt yuv420p", 90},
      {"rot180.mp4", "-c:v libx264 -pix_fmt yuv420p", 180},
      {"rot270.mp4", "-c:v libx264 -pix_fmt yuv420p", 270},
      {"rot90_422.mp4", "-c:v libx264 -pix_fmt yuv422p", 90},  // turned through full chroma
      {"rot270_rgb.mov", "-c:v png -pix_fmt rgb24", 270},      // packed RGB
  };
  for (const Case& c : cases) {
    // Encoded upright, then tagged: the tag is kept when the stream is copied.
    const std::string upright = fixtures::Make(
        std::string("upright_") + c.name,
        "-f lavfi -i color=c=black:size=96x64:rate=10:duration=1,drawbox=x=0:y=0:w=16:h=16:color=red:t=fill " +
            std::string(c.codec));
    ASSERT_FALSE(upright.empty());
    const std::string path =
        fixtures::Make(c.name, "-i '" + upright + "' -c copy -metadata:s:v:0 rotate=" + std::to_string(c.rotate));
    ASSERT_FALSE(path.empty());
    int w = 0, h = 0;
    const auto ours = FirstPicture(path, &w, &h);
    const bool quarter = c.rotate == 90 || c.rotate == 270;
    EXPECT_EQ(w, quarter ? 64 : 96) << c.name;
    EXPECT_EQ(h, quarter ? 96 : 64) << c.name;
    const auto theirs = FfmpegPicture(path, size_t(w) * h * 3);
    ASSERT_EQ(theirs.size(), size_t(w) * h * 3) << c.name;
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    const Box a = Find(ours, w, h, stride, [](const uint8_t* p) { return p[2] > 150 && p[1] < 90; });
    const Box b = Find(theirs, w, h, size_t(w) * 3, [](const uint8_t* p) { return p[0] > 150 && p[1] < 90; });
    EXPECT_NEAR(a.left, b.left, 2) << c.name;
    EXPECT_NEAR(a.top, b.top, 2) << c.name;
    EXPECT_NEAR(a.right, b.right, 2) << c.name;
    EXPECT_NEAR(a.bottom, b.bottom, 2) << c.name;
    EXPECT_NEAR(a.Width(), 16, 2) << c.name;
  }
}

// A circle drawn for the display is stored as an ellipse in pixels of
// another shape; the reader gives it back round.
TEST(DisplayGeometry, NonSquarePixelsComeOutSquare) {
  struct Case {
    const char* name;
    int width, height;
    int sarNum, sarDen;
    int outWidth, outHeight;
  };
  const Case cases[] = {
      {"sar64_45.avi", 180, 144, 64, 45, 256, 144},  // PAL 16:9
      {"sar16_15.avi", 180, 144, 16, 15, 192, 144},  // PAL 4:3
      {"sar8_9.avi", 180, 120, 8, 9, 180, 136},      // NTSC 4:3: taller (135 made even)
      {"sar1_1.avi", 180, 144, 1, 1, 180, 144},
  };
  for (const Case& c : cases) {
    char filter[512];
    std::snprintf(filter, sizeof filter,
                  "-f lavfi -i color=c=black:size=%dx%d:rate=10:duration=1,format=yuv420p,"
                  "geq=lum='if(lt(((X-%d)*%d/%d)^2+(Y-%d)^2\\,40*40)\\,235\\,16)':cb=128:cr=128,setsar=%d/%d "
                  "-c:v mpeg4 -q:v 2",
                  c.width, c.height, c.width / 2, c.sarNum, c.sarDen, c.height / 2, c.sarNum, c.sarDen);
    const std::string path = fixtures::Make(c.name, filter);
    ASSERT_FALSE(path.empty());
    int w = 0, h = 0;
    const auto picture = FirstPicture(path, &w, &h);
    EXPECT_EQ(w, c.outWidth) << c.name;
    EXPECT_EQ(h, c.outHeight) << c.name;
    const Box circle = Find(picture, w, h, (size_t(w) * 3 + 3) & ~size_t(3), [](const uint8_t* p) { return p[1] > 128; });
    EXPECT_NEAR(double(circle.Width()) / circle.Height(), 1.0, 0.04) << c.name;
  }
}

}  // namespace
