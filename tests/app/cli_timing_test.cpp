// plumtree-cli through the registered filters, on the videos people have:
// sources of any length, slow and variable frame rates, rotated phone clips
// and non-square pixels. Every second of the source arrives, in step with
// the sound, upright and round.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "components/qaf/qaf_reader.h"
#include "tests/support/files.h"
#include "tests/support/private_settings.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPicture = 240 * 160 * 3;  // what qvftool decode writes per chunk

// Sources and outputs go in the private folder, beside the settings in
// which the built filter libraries are registered.
class Folders : public testsupport::PrivateSettings {
 public:
  void SetUp() override {
    testsupport::PrivateSettings::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    dir = Root();
    testsupport::RegisterWithTool(REGFILTER_PATH, FILTER_LIST);
  }
  static std::string dir;
};
std::string Folders::dir;
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Folders);

using testsupport::ReadFile;
using testsupport::Shell;

std::string Source(const std::string& name, const std::string& ffmpegArgs) {
  const std::string path = Folders::dir + "/" + name;
  EXPECT_EQ(Shell("ffmpeg -nostdin -v error -y " + ffmpegArgs + " '" + path + "'"), 0) << name;
  return path;
}

struct Result {
  int status = -1;
  std::string movie, sound;
  std::vector<uint8_t> pictures;  // decoded chunks, top-down BGR
  size_t chunks = 0;
  std::vector<int16_t> samples;  // interleaved
  int channels = 0, rate = 0;
  double SoundSeconds() const { return channels && rate ? double(samples.size()) / channels / rate : 0; }
  const uint8_t* Pixel(size_t chunk, int x, int y) const { return &pictures[chunk * kPicture + (y * 240 + x) * 3]; }
};

// One batch of one source into a folder of its own, read back.
Result Convert(const std::string& source, const std::string& options = "") {
  static int n = 0;
  Result r;
  const std::string out = Folders::dir + "/out" + std::to_string(++n);
  r.status = Shell(std::string(CLI_PATH) + " -q --out '" + out + "' " + options + " '" + source + "' >'" + out +
                   ".log' 2>&1");
  for (const auto& e : fs::directory_iterator(out)) {
    if (e.path().extension() == ".qvf") r.movie = e.path().string();
    if (e.path().extension() == ".qaf") r.sound = e.path().string();
  }
  if (r.movie.empty()) return r;
  const std::string raw = out + "/pictures.raw";
  EXPECT_EQ(Shell(std::string(QVFTOOL_PATH) + " decode '" + r.movie + "' '" + raw + "' >/dev/null 2>&1"), 0);
  r.pictures = ReadFile(raw);
  r.chunks = r.pictures.size() / kPicture;
  qaf::QafReader sound;
  std::string error;
  if (!r.sound.empty() && sound.OpenFile(r.sound, &error)) {
    r.samples = sound.ReadAll();
    r.channels = sound.Info().channels;
    r.rate = int(sound.Info().sampleRate);
  }
  return r;
}

// The first chunk whose centre is white, and the first moment the sound is
// loud (the flash and the beep of the sources below); -1 when none.
int FirstWhiteChunk(const Result& r) {
  for (size_t k = 0; k < r.chunks; ++k)
    if (r.Pixel(k, 120, 80)[1] > 160) return int(k);
  return -1;
}
double FirstLoudSecond(const Result& r) {
  int peak = 0;
  for (int16_t s : r.samples) peak = std::max(peak, std::abs(int(s)));
  for (size_t i = 0; i < r.samples.size(); ++i)
    if (std::abs(int(r.samples[i])) > peak / 3) return double(i / size_t(r.channels)) / r.rate;
  return -1;
}

// A whole source keeps its last part of a second, in movie and in sound.
TEST(CliTiming, WholeSourcesArriveToTheirEnd) {
  for (double seconds : {0.3, 1.2, 5.4}) {
    char args[512];
    std::snprintf(args, sizeof args,
                  "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=22050 "
                  "-t %g -c:v mpeg4 -c:a pcm_s16le",
                  seconds);
    const Result r = Convert(Source("len" + std::to_string(int(seconds * 10)) + ".avi", args));
    EXPECT_EQ(r.status, 0) << seconds;
    // One chunk per 0.1 s; 25 pictures a second begin with one more.
    EXPECT_GE(r.chunks, size_t(std::ceil(seconds * 10 - 1e-9))) << seconds;
    EXPECT_LE(r.chunks, size_t(std::ceil(seconds * 10 - 1e-9)) + 1) << seconds;
    EXPECT_NEAR(r.SoundSeconds(), seconds, 0.03) << seconds;
  }
}

// A range converts the asked seconds whatever the container: streams that
// start late and have no index (MPEG-TS) are found by searching.
TEST(CliTiming, ARangeConvertsTheAskedSecondsInEveryContainer) {
  // One H.264 coding copied into each container: x264 run again on a busy
  // machine does not always code the same pictures.
  const std::string mp4 = Source("range.mp4",
                                 "-f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=44100 -t 6 -c:v libx264 -pix_fmt yuv420p -c:a aac");
  struct Case {
    std::string path;
    bool sameH264;
  };
  const Case cases[] = {
      {mp4, true},  // first: the others are compared with it
      {Source("range.ts", "-i '" + mp4 + "' -c copy"), true},
      {Source("range.mkv", "-i '" + mp4 + "' -c copy"), true},
      {Source("range.mpg",
              "-f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 6 "
              "-c:v mpeg2video -c:a mp2"),
       false},
  };
  std::vector<uint8_t> mp4Pictures;
  for (const Case& c : cases) {
    const Result r = Convert(c.path, "--preset standard --range 1-4");
    EXPECT_EQ(r.status, 0) << c.path;
    EXPECT_GE(r.chunks, 30u) << c.path;
    EXPECT_LE(r.chunks, 31u) << c.path;
    EXPECT_NEAR(r.SoundSeconds(), 3.0, 0.05) << c.path;
    // The same H.264 pictures code the same, in any container.
    if (&c == cases) mp4Pictures = r.pictures;
    if (c.sameH264) EXPECT_TRUE(r.pictures == mp4Pictures) << c.path;
  }
}

// Slow and variable rates: ten chunks a second, the flash where the beep is.
TEST(CliTiming, SlowAndGappySourcesKeepTenChunksASecondInStepWithTheSound) {
  // A white picture from 5.0 s to 5.6 s and a tone at the same time.
  const std::string flash = "drawbox=x=0:y=0:w=160:h=120:color=white:t=fill:enable='gte(t,5)*lt(t,5.6)'";
  const std::string beep =
      "-f lavfi -i \"sine=frequency=1000:sample_rate=22050,volume=volume='if(gte(t,5)*lt(t,5.6),1,0)':eval=frame\"";
  struct Case {
    const char* name;
    std::string video;
  };
  const Case cases[] = {
      {"1fps.mkv", "color=c=black:size=160x120:rate=1," + flash},
      {"5fps.mkv", "color=c=black:size=160x120:rate=5," + flash},
      {"8fps.mkv", "color=c=black:size=160x120:rate=8," + flash},
      // Pictures missing from 2 s to 4.5 s, as a variable-rate file has them.
      {"gap.mkv", "color=c=black:size=160x120:rate=25," + flash + ",select='not(between(t\\,2\\,4.5))'"},
  };
  for (const Case& c : cases) {
    const Result r = Convert(Source(c.name, "-f lavfi -i \"" + c.video + "\" " + beep +
                                                " -t 7 -fps_mode vfr -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le"));
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_GE(r.chunks, 70u) << c.name;
    EXPECT_LE(r.chunks, 71u) << c.name;
    EXPECT_NEAR(r.SoundSeconds(), 7.0, 0.05) << c.name;
    const int white = FirstWhiteChunk(r);
    const double loud = FirstLoudSecond(r);
    EXPECT_NEAR(loud, 5.0, 0.05) << c.name;
    EXPECT_NEAR(white * 0.1, loud, 0.15) << c.name;
  }
}

// Ten pictures a second and more come out as before: the movie equals a
// straight coding of exactly the pictures the 0.1 s grid takes.
TEST(CliTiming, RegularSourcesComeOutAsAStraightRunOfTheGridsPictures) {
  for (int fps : {10, 25, 30}) {
    const std::string name = "regular" + std::to_string(fps);
    const std::string avi = Source(name + ".avi", "-f lavfi -i testsrc2=size=176x144:rate=" + std::to_string(fps) +
                                                      " -f lavfi -i sine=frequency=440:sample_rate=22050 -t 3 "
                                                      "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le");
    const Result r = Convert(avi);
    ASSERT_EQ(r.status, 0) << fps;
    // The grid: the first picture, then the first at or after each 0.1 s
    // step from the last one taken (a first picture at 0 counts as none).
    const std::string all = Folders::dir + "/" + name + ".bgr";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -i '" + avi + "' -f rawvideo -pix_fmt bgr24 '" + all + "'"), 0);
    const std::vector<uint8_t> frames = ReadFile(all);
    const size_t frameBytes = 176 * 144 * 3;
    std::vector<uint8_t> taken;
    long long next = 0;
    for (size_t i = 0; i < frames.size() / frameBytes; ++i) {
      const long long t = (static_cast<long long>(i) * 10'000'000 * 2 + fps) / (2 * fps);
      if (next == 0) {
        next = t;
      } else if (t >= next + 1'000'000) {
        next += 1'000'000;
      } else {
        continue;
      }
      taken.insert(taken.end(), frames.begin() + long(i * frameBytes), frames.begin() + long((i + 1) * frameBytes));
    }
    const std::string picked = Folders::dir + "/" + name + "-taken.bgr", straight = Folders::dir + "/" + name + ".qvf";
    std::ofstream(picked, std::ios::binary).write(reinterpret_cast<const char*>(taken.data()), long(taken.size()));
    const std::string ini = std::string(std::getenv("XDG_CONFIG_HOME")) + "/plumtree/Lumetta.ini";
    ASSERT_EQ(Shell(std::string(QVFTOOL_PATH) + " encode --size 176x144 --ini '" + ini + "' '" + picked + "' '" +
                    straight + "' 2>/dev/null"),
              0);
    EXPECT_TRUE(ReadFile(r.movie) == ReadFile(straight)) << fps << " frames/s";
  }
}

// The picture area of the first chunk (non-black), and where in it the red
// mark is, as fractions of its width and height.
struct Marked {
  int width = 0, height = 0;
  double markX = -1, markY = -1;
};
Marked MarkOf(const Result& r) {
  Marked m;
  int l = 240, t = 160, rt = -1, b = -1, mx = 0, my = 0, mn = 0;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 240; ++x) {
      const uint8_t* p = r.Pixel(0, x, y);
      if (std::max({p[0], p[1], p[2]}) > 40) l = std::min(l, x), rt = std::max(rt, x), t = std::min(t, y), b = std::max(b, y);
      if (p[2] > 150 && p[1] < 90 && p[0] < 90) mx += x, my += y, ++mn;
    }
  m.width = rt - l + 1;
  m.height = b - t + 1;
  if (mn) m.markX = (double(mx) / mn - l) / m.width, m.markY = (double(my) / mn - t) / m.height;
  return m;
}

// Phone clips carry a display rotation: the movie shows them upright, as
// the ffmpeg command does. DVD pictures come out with circles round.
TEST(CliTiming, RotatedClipsComeOutUprightAndNonSquarePixelsRound) {
  // 96x64 stored, grey with a red mark near the top-left corner.
  const std::string upright = Source(
      "upright.mp4",
      "-f lavfi -i color=c=gray:size=96x64:rate=10,drawbox=x=8:y=8:w=16:h=16:color=red:t=fill -t 1 "
      "-c:v libx264 -pix_fmt yuv420p");
  struct Turn {
    int rotate;        // the container's tag
    double markX, markY;  // where the ffmpeg command shows the mark
  };
  // Tag 90 is turned a quarter counterclockwise for showing, 270 clockwise.
  const Turn turns[] = {{0, 16 / 96.0, 16 / 64.0}, {90, 16 / 64.0, 80 / 96.0}, {180, 80 / 96.0, 48 / 64.0},
                        {270, 48 / 64.0, 16 / 96.0}};
  for (const Turn& turn : turns) {
    const std::string name = "turn" + std::to_string(turn.rotate) + ".mp4";
    const Result r = Convert(Source(name, "-i '" + upright + "' -c copy -metadata:s:v:0 rotate=" +
                                              std::to_string(turn.rotate)));
    ASSERT_EQ(r.status, 0) << name;
    const Marked m = MarkOf(r);
    const bool portrait = turn.rotate % 180 != 0;
    // Fitted into 240x160: 240x160 when landscape, about 107x160 when portrait.
    EXPECT_NEAR(double(m.width) / m.height, portrait ? 64 / 96.0 : 96 / 64.0, 0.05) << name;
    EXPECT_NEAR(m.markX, turn.markX, 0.06) << name;
    EXPECT_NEAR(m.markY, turn.markY, 0.06) << name;
  }
  for (const char* sar : {"64/45", "16/15"}) {
    char args[512];
    std::snprintf(args, sizeof args,
                  "-f lavfi -i color=c=black:size=720x576:rate=10,format=yuv420p,"
                  "geq=lum='if(lt(((X-360)*%s)^2+(Y-288)^2\\,200*200)\\,235\\,16)':cb=128:cr=128,setsar=%s "
                  "-t 1 -c:v mpeg4 -q:v 2",
                  sar, sar);
    const Result r = Convert(Source(std::string("dvd") + (sar[0] == '6' ? "169" : "43") + ".avi", args));
    ASSERT_EQ(r.status, 0) << sar;
    int l = 240, rt = -1, t = 160, b = -1;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 240; ++x)
        if (r.Pixel(0, x, y)[1] > 128) l = std::min(l, x), rt = std::max(rt, x), t = std::min(t, y), b = std::max(b, y);
    EXPECT_NEAR(double(rt - l + 1) / (b - t + 1), 1.0, 0.04) << sar;
  }
}

}  // namespace
