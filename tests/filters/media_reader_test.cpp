// Demuxing and decoding of every container and codec the converter takes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "media/filters/av/media_reader.h"
#include "media/filters/av/video_converter.h"
#include "tests/support/media_fixtures.h"

namespace fixtures = testsupport;

using media::av::DecodedFrame;
using media::av::MediaReader;
using media::av::StreamKind;

namespace {

// Reader times are in 100 ns units, so one second is ten million of them; every start, stop and
// duration below is compared in these units.
constexpr int64_t kSecond = 10'000'000;

// Converts one decoded picture into a new buffer sized by OutputSize, so Configure must have run
// first. A failed conversion is recorded as a test failure, but the buffer is still returned,
// zero-filled, so comparisons go on.
std::vector<uint8_t> ToBgr(media::av::VideoConverter& conv, const DecodedFrame& f) {
  std::vector<uint8_t> out(conv.OutputSize());
  EXPECT_TRUE(conv.Convert(f.frame.get(), out.data(), out.size()));
  return out;
}

// Runs once per fixture movie. The assertions take each one to be 8 s of 160x120 pictures at 30 a
// second.
class EveryMovie : public ::testing::TestWithParam<fixtures::Movie> {};

TEST_P(EveryMovie, VideoTimesDurationAndSeek) {
  const auto& m = GetParam();
  std::string path = fixtures::MakeMovie(m);
  ASSERT_FALSE(path.empty());
  std::string error;
  auto reader = MediaReader::Open(path, StreamKind::Video, &error);
  ASSERT_TRUE(reader) << error;
  // The duration may be off by a tenth of a second, 1'000'000 units.
  EXPECT_NEAR(reader->Duration(), 8 * kSecond, kSecond / 10);
  EXPECT_EQ(reader->Video().width, 160);
  EXPECT_EQ(reader->Video().height, 120);

  media::av::VideoConverter conv;
  ASSERT_TRUE(conv.Configure(reader->Video()));

  // Sequential pass: 240 frames on a 1/30 s grid, the picture of 5 s kept.
  std::vector<int64_t> starts;
  std::vector<uint8_t> atFive;
  DecodedFrame f;
  while (reader->Next(f)) {
    if (starts.empty()) {
      EXPECT_TRUE(f.discontinuity);
    }
    starts.push_back(f.start);
    EXPECT_GT(f.stop, f.start);
    // Keeps the frame at exactly 5 s. Failing that, it keeps the first frame starting later than
    // half a frame interval before 5 s: 50'000'000 - 166'666 = 49'833'334. That admits a 1 ms
    // container clock reading 49'990'000, but not frame 149 at 49'666'667.
    if (f.start == 5 * kSecond || (atFive.empty() && f.start > 5 * kSecond - kSecond / 60))
      atFive = ToBgr(conv, f);
  }
  ASSERT_EQ(starts.size(), 240u);
  // Containers that store exact times must match to the unit; others may round to a millisecond,
  // which is 10'000 units.
  int64_t tolerance = m.exactTimes ? 0 : 10'000;  // 1 ms container clocks
  for (size_t i = 0; i < starts.size(); ++i) {
    // Adding 15, half of 30, rounds to the nearest unit. For i = 2 this gives 20'000'015 / 30 =
    // 666'667, where plain truncation would give 666'666.
    int64_t want = (static_cast<int64_t>(i) * kSecond + 15) / 30;  // rounded to nearest
    ASSERT_NEAR(starts[i], want, tolerance) << "frame " << i;
  }
  if (m.exactTimes) {
    EXPECT_EQ(starts[1], 333'333);
    EXPECT_EQ(starts[2], 666'667);
    EXPECT_EQ(starts[3], 1'000'000);
  }

  // Seek: the first frame is the one of 5 s, decoded as in the sequential pass.
  ASSERT_TRUE(reader->Seek(5 * kSecond));
  ASSERT_TRUE(reader->Next(f));
  EXPECT_NEAR(f.start, 5 * kSecond, tolerance);
  EXPECT_TRUE(f.discontinuity);
  EXPECT_EQ(ToBgr(conv, f), atFive);

  // Between frames: the next frame after the position.
  ASSERT_TRUE(reader->Seek(5 * kSecond + 1));
  ASSERT_TRUE(reader->Next(f));
  EXPECT_NEAR(f.start, 5 * kSecond + 333'333, tolerance);

  // Back to the start, with a stop time.
  reader->SetStop(2 * kSecond);
  ASSERT_TRUE(reader->Seek(0));
  int n = 0;
  int64_t last = -1;
  while (reader->Next(f)) {
    EXPECT_GT(f.start, last);
    last = f.start;
    ++n;
  }
  EXPECT_EQ(n, 60);
  EXPECT_LT(last, 2 * kSecond);
}

TEST_P(EveryMovie, AudioRunsSeamlesslyAndSeeksToTheSample) {
  const auto& m = GetParam();
  if (!*m.audioCodec) GTEST_SKIP() << "no sound in this fixture";
  std::string path = fixtures::MakeMovie(m);
  std::string error;
  auto reader = MediaReader::Open(path, StreamKind::Audio, &error);
  ASSERT_TRUE(reader) << error;
  const auto& fmt = reader->Audio();
  EXPECT_EQ(fmt.sampleRate, 44100);
  EXPECT_GE(fmt.channels, 1);
  EXPECT_GT(fmt.BytesPerFrame(), 0);

  DecodedFrame f;
  int64_t samples = 0, expected = -1;
  // Each chunk must start within one unit of where the previous one stopped, so any gap or overlap
  // in the decoded sound shows up.
  while (reader->Next(f)) {
    if (expected >= 0) {
      EXPECT_NEAR(f.start, expected, 1) << "gap in the sound";
    }
    expected = f.stop;
    samples += f.frame->nb_samples;
  }
  // Encoders pad the last packet; the tone itself is 8 s.
  EXPECT_NEAR(static_cast<double>(samples) / 44100, 8.0, 0.1);

  // Sound seeks are exact to the unit, unlike video, which may start on a coarser grid.
  ASSERT_TRUE(reader->Seek(5 * kSecond));
  ASSERT_TRUE(reader->Next(f));
  EXPECT_EQ(f.start, 5 * kSecond);
  EXPECT_TRUE(f.discontinuity);

  // The stop is set after the first frame past the seek was already fetched. The do-while
  // therefore counts that frame's stop before reading on until Next fails.
  reader->SetStop(6 * kSecond);
  int64_t end = 0;
  do end = f.stop; while (reader->Next(f));
  // One sample at 44100 Hz lasts 10^7 / 44100 ≈ 226.8 units. Rounding to the nearest sample misses
  // by at most about 113.4, hence 114.
  EXPECT_NEAR(end, 6 * kSecond, 114);  // cut to the nearest sample
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_'.
// The cast to unsigned char keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Containers, EveryMovie, ::testing::ValuesIn(fixtures::Movies()),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// A three-second sound file describes no decodable video. Opening it for video must fail and fill
// the error text, and a missing path must fail both Describe and Open.
TEST(MediaReader, DescribesStreamsAndRefusesMissingKinds) {
  std::string sound = fixtures::Make("tone.wav", "-f lavfi -i sine=duration=3");
  std::string error;
  media::av::FileDescription d;
  ASSERT_TRUE(MediaReader::Describe(sound, &d, &error)) << error;
  EXPECT_FALSE(d.HasDecodable(AVMEDIA_TYPE_VIDEO));
  EXPECT_TRUE(d.HasDecodable(AVMEDIA_TYPE_AUDIO));
  EXPECT_NEAR(d.duration, 3 * kSecond, kSecond / 10);
  EXPECT_FALSE(MediaReader::Open(sound, StreamKind::Video, &error));
  EXPECT_FALSE(error.empty());

  std::string movie = fixtures::MakeMovie(fixtures::Movies()[0]);
  ASSERT_TRUE(MediaReader::Describe(movie, &d, &error));
  EXPECT_EQ(d.container, "avi");
  EXPECT_TRUE(d.HasDecodable(AVMEDIA_TYPE_VIDEO));
  EXPECT_TRUE(d.HasDecodable(AVMEDIA_TYPE_AUDIO));

  EXPECT_FALSE(MediaReader::Describe("/nonexistent/file.avi", &d, &error));
  EXPECT_FALSE(MediaReader::Open("/nonexistent/file.avi", StreamKind::Video, &error));
}

// Every frame's times and bytes, to the end of the stream.
std::vector<std::vector<uint8_t>> ReadAll(MediaReader& r) {
  std::vector<std::vector<uint8_t>> all;
  DecodedFrame f;
  while (r.Next(f)) {
    const AVFrame* a = f.frame.get();
    std::vector<uint8_t> b(reinterpret_cast<const uint8_t*>(&f.start),
                           reinterpret_cast<const uint8_t*>(&f.start) + sizeof f.start);
    if (r.Kind() == StreamKind::Audio) {
      b.insert(b.end(), a->data[0], a->data[0] + a->nb_samples * r.Audio().BytesPerFrame());
    } else {
      auto fmt = static_cast<AVPixelFormat>(a->format);
      const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
      // Copies up to four planes, stopping at the first null one. Only the visible bytes of each
      // row are taken, from av_image_get_linesize, so padding beyond them in linesize never enters
      // the comparison.
      for (int p = 0; p < 4 && a->data[p]; ++p) {
        // Planes other than the first use the vertical chroma shift, rounded up. For 120 rows with
        // a shift of 1 that gives 60, and 121 rows would give 61.
        int rows = p == 0 || !d ? a->height : AV_CEIL_RSHIFT(a->height, d->log2_chroma_h);
        int width = av_image_get_linesize(fmt, a->width, p);
        for (int y = 0; y < rows; ++y)
          b.insert(b.end(), a->data[p] + y * a->linesize[p], a->data[p] + y * a->linesize[p] + width);
      }
    }
    all.push_back(std::move(b));
  }
  return all;
}

// The first reader takes over the probe's demuxer; what each stream reads
// must not change by it.
TEST(MediaReader, ReadersFromOneProbeReadAsReadersOpenedAlone) {
  std::string error;
  for (const auto& m : fixtures::Movies()) {
    if (!*m.audioCodec) continue;
    SCOPED_TRACE(m.name);
    std::string path = fixtures::MakeMovie(m);
    auto probed = MediaReader::Probe(path, &error);
    ASSERT_TRUE(probed) << error;
    EXPECT_TRUE(probed->Description().HasDecodable(AVMEDIA_TYPE_VIDEO));
    for (StreamKind kind : {StreamKind::Audio, StreamKind::Video}) {
      // The reader opened from the probe and one opened from the path alone must report the same
      // duration and yield identical time-and-byte sequences.
      auto shared = MediaReader::Open(*probed, kind, &error);
      auto alone = MediaReader::Open(path, kind, &error);
      ASSERT_TRUE(shared && alone) << error;
      EXPECT_EQ(shared->Duration(), alone->Duration());
      auto a = ReadAll(*shared), b = ReadAll(*alone);
      EXPECT_GT(a.size(), 10u);
      EXPECT_TRUE(a == b);
    }
  }
  // A refused kind still closes the taken demuxer; the next kind opens anew.
  std::string sound = fixtures::Make("tone.wav", "-f lavfi -i sine=duration=3");
  auto probed = MediaReader::Probe(sound, &error);
  ASSERT_TRUE(probed) << error;
  // A refused kind must not leave the probe unusable: a later Open for sound on the same probe
  // still succeeds.
  EXPECT_FALSE(MediaReader::Open(*probed, StreamKind::Video, &error));
  EXPECT_TRUE(MediaReader::Open(*probed, StreamKind::Audio, &error)) << error;
  EXPECT_FALSE(MediaReader::Probe("/nonexistent/file.avi", &error));
}

// Raw H.264 and MPEG-2 elementary streams of 4 s at 25 frames a second give 100 frames. The first
// starts at 0, and a 2 s seek lands exactly.
TEST(MediaReader, RawStreamsWithoutStatedLengthOrStart) {
  for (const char* fmt : {"h264", "m2v"}) {
    std::string codec = std::string(fmt) == "h264" ? "-c:v libx264 -f h264" : "-c:v mpeg2video -f mpeg2video";
    std::string path = fixtures::Make(std::string("raw.") + fmt,
                                      "-f lavfi -i testsrc2=size=96x64:rate=25:duration=4 " + codec);
    std::string error;
    auto reader = MediaReader::Open(path, StreamKind::Video, &error);
    ASSERT_TRUE(reader) << fmt << ": " << error;
    EXPECT_NEAR(reader->Duration(), 4 * kSecond, kSecond / 10) << fmt;
    DecodedFrame f;
    int n = 0;
    while (reader->Next(f)) {
      if (n == 0) {
        EXPECT_EQ(f.start, 0) << fmt;
      }
      ++n;
    }
    EXPECT_EQ(n, 100) << fmt;
    ASSERT_TRUE(reader->Seek(2 * kSecond));
    ASSERT_TRUE(reader->Next(f));
    EXPECT_EQ(f.start, 2 * kSecond) << fmt;
  }
}

// With -g 100 at 25 frames a second, key frames fall at frames 0, 100 and 200. Frame 99 needs
// decoding from frame 0, and frame 101 needs only frame 100.
TEST(MediaReader, SeekFindsKeyFrameFarBeforeThePosition) {
  // One key frame every 4 s: frames at 5 s need decoding from 4 s.
  std::string path = fixtures::Make(
      "h264_sparse_keys.mp4",
      "-f lavfi -i testsrc2=size=96x64:rate=25:duration=10 -c:v libx264 -g 100 -bf 2 "
      "-pix_fmt yuv420p -preset veryfast");
  ASSERT_FALSE(path.empty());
  std::string error;
  auto seq = MediaReader::Open(path, StreamKind::Video, &error);
  ASSERT_TRUE(seq) << error;
  media::av::VideoConverter conv;
  ASSERT_TRUE(conv.Configure(seq->Video()));
  std::vector<std::vector<uint8_t>> pictures;
  DecodedFrame f;
  while (seq->Next(f)) pictures.push_back(ToBgr(conv, f));
  ASSERT_EQ(pictures.size(), 250u);

  auto reader = MediaReader::Open(path, StreamKind::Video, &error);
  for (int frame : {125, 99, 100, 101, 249, 0}) {
    // frame * kSecond / 25 is frame * 400'000, exact for every frame, so the start must match to
    // the unit.
    ASSERT_TRUE(reader->Seek(frame * kSecond / 25)) << frame;
    ASSERT_TRUE(reader->Next(f)) << frame;
    EXPECT_EQ(f.start, frame * kSecond / 25);
    EXPECT_TRUE(ToBgr(conv, f) == pictures[frame]) << "picture differs at frame " << frame;
  }
  // Past the end: nothing, no hang.
  reader->Seek(20 * kSecond);
  EXPECT_FALSE(reader->Next(f));
}

}  // namespace
