// What the reader reads of a packet's own headers before deciding to leave
// its picture undecoded: whether others refer to it, and whether the stream
// may code fields as pictures of their own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/filters/av/picture_headers.h"
#include "tests/support/media_fixtures.h"

using media::av::GridSkipper;

namespace {

TEST(PictureHeaders, Mpeg2FieldPictures) {
  // A picture header, then a picture coding extension whose third byte
  // ends in picture_structure; or a slice before any extension.
  auto picture = [](uint8_t structure, bool sliceFirst) {
    std::vector<uint8_t> p = {0, 0, 1, 0x00, 0x12, 0x34};
    if (sliceFirst) p.insert(p.end(), {0, 0, 1, 0x01, 0xAA});
    p.insert(p.end(), {0, 0, 1, 0xB5, 0x8F, 0xFF, static_cast<uint8_t>(0xC0 | structure), 0x80});
    return p;
  };
  const struct {
    uint8_t structure;
    bool sliceFirst;
    bool field;
  } cases[] = {{3, false, false}, {1, false, true}, {2, false, true}, {1, true, false}};
  for (const auto& c : cases) {
    const auto p = picture(c.structure, c.sliceFirst);
    EXPECT_EQ(media::av::Mpeg2FieldPicture(p.data(), static_cast<int>(p.size())), c.field)
        << int(c.structure) << (c.sliceFirst ? " after a slice" : "");
  }
  EXPECT_FALSE(media::av::Mpeg2FieldPicture(nullptr, 0));
  const std::vector<uint8_t> cut = {0, 0, 1, 0xB5, 0x8F};
  EXPECT_FALSE(media::av::Mpeg2FieldPicture(cut.data(), static_cast<int>(cut.size())));
}

struct Read {
  bool fields = false;
  std::map<GridSkipper::Use, int> uses;
};

// The file's configuration and every video packet, as the reader sees them.
Read ReadH264(const std::string& path) {
  Read r;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return r;
  avformat_find_stream_info(fmt, nullptr);
  const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int lengthBytes = 0;
  if (v >= 0) {
    const AVCodecParameters* par = fmt->streams[v]->codecpar;
    media::av::H264Configuration(par->extradata, par->extradata_size, &lengthBytes, &r.fields);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == v) ++r.uses[media::av::H264PictureUse(pkt->data, pkt->size, lengthBytes, &r.fields)];
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&fmt);
  return r;
}

TEST(PictureHeaders, H264ReferencesAndFields) {
  using Use = GridSkipper::Use;
  const std::string picture = "-f lavfi -i testsrc2=size=160x120:rate=30:duration=2 -c:v libx264 -preset veryfast ";
  const struct {
    const char* name;
    const char* args;
    bool fields;
    bool nonReference;
  } cases[] = {
      // Length-prefixed units with the configuration apart, and start codes.
      {"headers-pyramid.mp4", "-bf 3 -x264-params b-pyramid=normal", false, true},
      {"headers-pyramid.ts", "-bf 3 -x264-params b-pyramid=normal", false, true},
      {"headers-nob.mp4", "-bf 0", false, false},
      {"headers-interlaced.mp4", "-bf 2 -x264-params interlaced=1", true, true},
      {"headers-interlaced.ts", "-bf 2 -x264-params interlaced=1", true, true},
  };
  for (const auto& c : cases) {
    const std::string path = testsupport::Make(c.name, picture + c.args);
    ASSERT_FALSE(path.empty()) << c.name;
    Read r = ReadH264(path);
    EXPECT_EQ(r.fields, c.fields) << c.name;
    EXPECT_EQ(r.uses[Use::Unknown], 0) << c.name;
    EXPECT_GT(r.uses[Use::Reference], 0) << c.name;
    EXPECT_EQ(r.uses[Use::NonReference] > 0, c.nonReference) << c.name;
  }
}

TEST(PictureHeaders, H264DamagedUnitsReadAsUnknown) {
  bool fields = false;
  // A length running past the packet, an empty packet, no slice at all.
  const std::vector<uint8_t> over = {0, 0, 0, 40, 0x41, 0x9A};
  const std::vector<uint8_t> noSlice = {0, 0, 0, 2, 0x09, 0x10};
  EXPECT_EQ(media::av::H264PictureUse(over.data(), static_cast<int>(over.size()), 4, &fields), GridSkipper::Use::Unknown);
  EXPECT_EQ(media::av::H264PictureUse(nullptr, 0, 4, &fields), GridSkipper::Use::Unknown);
  EXPECT_EQ(media::av::H264PictureUse(noSlice.data(), static_cast<int>(noSlice.size()), 4, &fields),
            GridSkipper::Use::Unknown);
  // A sequence parameter set cut short counts as allowing fields.
  const std::vector<uint8_t> sps = {0x64, 0x00, 0x1F};
  EXPECT_TRUE(media::av::H264FieldsPossible(sps.data(), static_cast<int>(sps.size())));
  EXPECT_FALSE(fields);
}

}  // namespace
