// qvftool end to end: encode generated frames, decode them back, describe
// the file, and refuse bad input with one line and a non-zero exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/chunk_decoder.h"
#include "codec/frame_encoder.h"
#include "codec/reconstruction.h"
#include "tests/codec/synthetic_scene.h"

namespace qvf {
namespace {

namespace fs = std::filesystem;

// status is the tool's exit code, or -1 if the pipe could not be opened or the process did not
// exit normally.
struct ToolRun {
  int status;
  std::string output;  // stdout and stderr
};

// The command runs through the shell with stderr joined to stdout. The loop reads until end of
// file, so the whole output is collected before pclose waits for the exit.
ToolRun Tool(const std::string& args) {
  const std::string command = std::string(QVFTOOL_PATH) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun run{-1, {}};
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Each process gets its own temporary directory, named by its pid. SetUp renders camera frames 0,
// 3, ... 21 into in.raw, and TearDown deletes the whole directory.
class QvfTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qvftool_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // Eight 160x120 frames, top-down rows without padding.
    const testing::SyntheticScene scene(9);
    for (int i = 0; i < 8; ++i) {
      double cx, cy, zoom;
      testing::SyntheticScene::Camera(3 * i, &cx, &cy, &zoom);
      std::vector<uint8_t> frame(160 * 120 * 3);
      scene.RenderTopDown(cx, cy, zoom, 160, 120, frame.data());
      raw_.insert(raw_.end(), frame.begin(), frame.end());
    }
    WriteAll(dir_ / "in.raw", raw_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  std::vector<uint8_t> raw_;
};

// The library path mirrors the tool's options. It reserves kHeaderBytes at the front, appends each
// chunk, and writes the header last, once the total size is known.
TEST_F(QvfTool, EncodesExactlyWhatTheFrameEncoderWritesAndDecodesIt) {
  const ToolRun enc = Tool("encode --size 160x120 --mode 3 --frame-size 4096 --full-out 1 " + P("in.raw") + " " + P("a.qvf"));
  ASSERT_EQ(enc.status, 0) << enc.output;

  // The same frames through the library: the file must match byte for byte.
  MovieSettings s;
  s.mode = 3;
  s.frameSize = 4096;
  s.fullOut = 1;
  FrameEncoder encoder;
  encoder.Start(s);
  std::vector<uint8_t> expected(kHeaderBytes), chunk(kMaxChunkBytes), picture(SourceStride(160) * 120);
  std::vector<std::vector<uint8_t>> reconstructions;
  for (int i = 0; i < 8; ++i) {
    // Each raw line of 480 bytes (160 pixels x 3) goes top-down. It is copied into memory row 119
    // - y, because the source picture is stored bottom-up.
    for (int y = 0; y < 120; ++y)
      std::copy_n(&raw_[size_t(i) * 160 * 120 * 3 + size_t(y) * 480], 480, &picture[SourceStride(160) * (119 - y)]);
    encoder.ScaleInput({picture.data(), picture.size(), 160, 120});
    const size_t n = encoder.EncodeChunk(chunk.data());
    expected.insert(expected.end(), chunk.begin(), chunk.begin() + long(n));
    // ChunkWritten is called before decoded() is read, and that picture is expanded as the
    // expected output of decode.
    encoder.ChunkWritten(chunk.data(), nullptr);
    auto top = std::make_unique<ReferenceFrame>();
    ExpandToReference(encoder.decoded(), *top);
    reconstructions.emplace_back(top->begin(), top->end());
  }
  WriteMovieHeader({encoder.bytesWritten(), 3}, expected.data());
  EXPECT_EQ(ReadAll(P("a.qvf")), expected);

  const ToolRun dec = Tool("decode " + P("a.qvf") + " " + P("a.bgr"));
  ASSERT_EQ(dec.status, 0) << dec.output;
  const auto pictures = ReadAll(P("a.bgr"));
  // decode writes the frames back to back, each kFrameBytes24 long.
  ASSERT_EQ(pictures.size(), 8u * kFrameBytes24);
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(std::equal(reconstructions[i].begin(), reconstructions[i].end(), pictures.begin() + long(i) * kFrameBytes24))
        << "picture " << i;

  // The PNG directory comes before the movie, and files are numbered from 000001. Byte 1 of a PNG
  // signature is 'P'.
  const ToolRun png = Tool("decode --png " + P("png") + " " + P("a.qvf"));
  ASSERT_EQ(png.status, 0) << png.output;
  EXPECT_TRUE(fs::exists(dir_ / "png" / "000001.png"));
  EXPECT_TRUE(fs::exists(dir_ / "png" / "000008.png"));
  const auto head = ReadAll(dir_ / "png" / "000001.png");
  ASSERT_GE(head.size(), 8u);
  EXPECT_EQ(head[1], 'P');

  const ToolRun info = Tool("info " + P("a.qvf"));
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("mode:             3"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("chunks:           8"), std::string::npos) << info.output;
}

// The settings file sets Mode=2 under [SaveMovie], written with a leading-zero FrameSize, and info
// must report mode 2.
TEST_F(QvfTool, FrameRateGateAndSettingsFile) {
  // 30 frames/s from time 0: frames 0, 1 (the anchor quirk), then one per
  // three: 0, 1, 4, 7 of eight.
  ToolRun r = Tool("encode --size 160x120 --fps 30/1 " + P("in.raw") + " " + P("g.qvf"));
  ASSERT_EQ(r.status, 0) << r.output;
  r = Tool("info " + P("g.qvf"));
  EXPECT_NE(r.output.find("chunks:           4"), std::string::npos) << r.output;

  std::ofstream(P("s.ini")) << "[SaveMovie]\nMode=2\nFrameSize=04096\nImageH=20\n";
  r = Tool("encode --size 160x120 --ini " + P("s.ini") + " " + P("in.raw") + " " + P("i.qvf"));
  ASSERT_EQ(r.status, 0) << r.output;
  r = Tool("info " + P("i.qvf"));
  EXPECT_NE(r.output.find("mode:             2"), std::string::npos) << r.output;
}

// The movie uses default settings and must be over 600 bytes, so that byte 513 and the 7 bytes cut
// from the end both lie within the file.
TEST_F(QvfTool, BadInputGetsOneLineAndAFailure) {
  const auto movie = [&] {
    Tool("encode --size 160x120 " + P("in.raw") + " " + P("ok.qvf"));
    return ReadAll(P("ok.qvf"));
  }();
  ASSERT_GT(movie.size(), 600u);
  WriteAll(P("cut.qvf"), std::vector<uint8_t>(movie.begin(), movie.end() - 7));
  // Two full frames plus 1000 bytes leaves frame 3 incomplete.
  WriteAll(P("short.raw"), std::vector<uint8_t>(raw_.begin(), raw_.begin() + 160 * 120 * 3 * 2 + 1000));
  std::vector<uint8_t> bad(movie);
  bad[512] = 0xFF;  // first chunk length far beyond the file
  bad[513] = 0x7F;
  WriteAll(P("badlen.qvf"), bad);
  // A conversion killed before its end: zeros where the header goes, the
  // last chunk half written.
  std::vector<uint8_t> killed(movie.begin(), movie.end() - 7);
  std::fill(killed.begin(), killed.begin() + 512, uint8_t{0});
  WriteAll(P("killed.qvf"), killed);

  struct Case {
    std::string args;
    std::string mentions;
  };
  const Case cases[] = {
      {"info " + P("cut.qvf"), "header gives"},
      {"info " + P("in.raw"), "not a movie file"},
      {"info " + P("killed.qvf"), "movie header never written: the conversion was stopped before its end"},
      {"decode " + P("badlen.qvf") + " " + P("x"), "chunk 1"},
      {"encode --size 160x120 " + P("short.raw") + " " + P("s.qvf"), "frame 3 is short"},
      {"encode --size 160x120 --mode 6 " + P("in.raw") + " " + P("x.qvf"), "--mode"},
      {"encode --size 160x120 --image-width 100 " + P("in.raw") + " " + P("x.qvf"), "multiple of 8"},
      {"encode --size 160 " + P("in.raw") + " " + P("x.qvf"), "--size"},
      {"encode --size 160x120 --ini " + P("missing.ini") + " " + P("in.raw") + " " + P("x.qvf"), "--ini"},
      {"info " + P("nothing.qvf"), "cannot open"},
      {"frobnicate", "unknown command"},
  };
  // Each case must fail with a non-zero exit, print its expected phrase and write exactly one
  // line.
  for (const Case& c : cases) {
    const ToolRun r = Tool(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.output.find(c.mentions), std::string::npos) << c.args << " said: " << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << c.args << " said: " << r.output;
  }
  // The frames before a short one are kept in a finished file.
  const ToolRun info = Tool("info " + P("s.qvf"));
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("chunks:           2"), std::string::npos) << info.output;
}

}  // namespace
}  // namespace qvf
