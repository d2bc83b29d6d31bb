/*
 * Builds media files for tests. Make runs an ffmpeg command into a shared fixture folder and
 * reuses any file already there, MakeMovie composes that command from one entry of Movies, and
 * WriteDibAvi assembles an uncompressed AVI byte by byte from given frames. ScratchPath gives
 * per-process names for files a test writes itself. Loading this file also selects dummy SDL
 * drivers and supplies ThreadSanitizer suppressions.
 */
#include "tests/support/media_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/files.h"

namespace fs = std::filesystem;

// For ThreadSanitizer runs: FFmpeg is not built with it, and its decoder
// threads hand frames to the caller through atomics it cannot see, so
// reports from inside FFmpeg's libraries are not ours to act on.
extern "C" const char* __tsan_default_suppressions() {
  // Each line suppresses race reports whose stacks pass through the named library.
  return "race:libavcodec.so\n"
         "race:libavutil.so\n"
         "race:libavformat.so\n";
}

namespace testsupport {

namespace {
// No sound hardware and no display in test runs, unless the caller chose.
const bool kHeadless = [] {
  // Runs during static initialisation; overwrite 0 keeps any driver already set in the
  // environment.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  return true;
}();
}  // namespace

std::string Make(const std::string& name, const std::string& args) {
  fs::path dir = PLUMTREE_FIXTURE_DIR;
  fs::create_directories(dir);
  fs::path out = dir / name;
  // A file made earlier, by this run or an earlier one, is reused.
  if (fs::exists(out)) return out.string();
  // Tests run in parallel: build under a private name, then rename.
  fs::path tmp = dir / ("tmp" + std::to_string(getpid()) + "-" + name);
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" +
                    tmp.string() + "'";
  int rc = std::system(cmd.c_str());
  if (rc != 0 || !fs::exists(tmp)) {
    ADD_FAILURE() << "fixture command failed: " << cmd;
    // An empty path tells callers the fixture is missing.
    return {};
  }
  fs::rename(tmp, out);
  return out.string();
}

const std::vector<Movie>& Movies() {
  // Each entry gives the file name, video codec, audio codec and mux options, then two flags; an
  // empty audio option makes a video-only file.
  static const std::vector<Movie> movies = {
      {"mpeg4_mp3.avi", "-c:v mpeg4 -q:v 4", "-c:a libmp3lame -b:a 64k", "", true, true},
      {"mjpeg_pcm.avi", "-c:v mjpeg -q:v 4 -pix_fmt yuvj420p", "-c:a pcm_s16le", "", true, true},
      {"raw_bgr24.avi", "-c:v rawvideo -pix_fmt bgr24", "", "", true, false},
      {"mpeg1_mp2.mpg", "-c:v mpeg1video -q:v 4", "-c:a mp2", "", true, false},
      {"mpeg2_ac3.mpeg", "-c:v mpeg2video -q:v 4", "-c:a ac3", "-f vob", true, false},
      {"wmv2_wma.wmv", "-c:v wmv2 -q:v 4", "-c:a wmav2", "", false, false},
      {"mpeg4_wma.asf", "-c:v msmpeg4v3 -q:v 4", "-c:a wmav2", "", false, false},
      {"h264_aac.mp4", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", "-c:a aac", "", true, false},
      {"h264_ac3.mkv", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", "-c:a ac3", "", false, false},
      // No index, streams starting late, one key frame: found by searching.
      {"h264_aac.ts", "-c:v libx264 -preset veryfast -pix_fmt yuv420p", "-c:a aac", "", false, false},
  };
  return movies;
}

std::string MakeMovie(const Movie& m) {
  // Both inputs come from lavfi and last eight seconds: 160x120 pictures at 30 frames a second and
  // a 440 Hz tone.
  const std::string picture = "-f lavfi -i testsrc2=size=160x120:rate=30:duration=8 ";
  const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=8 ";
  if (!*m.audioCodec) return Make(m.name, picture + m.videoCodec + " " + m.muxOptions);
  if (!m.encodeApart)
    return Make(m.name, picture + tone + m.videoCodec + " " + m.audioCodec + " " + m.muxOptions);
  // Encoding an AVI with a delayed sound codec at once makes ffmpeg drop a
  // frame to follow the sound's start; copying separate streams does not.
  std::string base = m.name;
  // The intermediate streams are cached under their own names like any other fixture, the sound in
  // a .mka file.
  std::string video = Make("v-" + base, picture + m.videoCodec);
  std::string audio = Make("a-" + base + ".mka", tone + m.audioCodec);
  if (video.empty() || audio.empty()) return {};
  // Stream copy joins the two without re-encoding.
  return Make(base, "-i '" + video + "' -i '" + audio + "' -c copy " + m.muxOptions);
}

std::string ScratchPath(const std::string& name) {
  fs::path dir = fs::path(PLUMTREE_FIXTURE_DIR) / "scratch";
  fs::create_directories(dir);
  // Not cached: the pid prefix keeps processes from writing the same file.
  return (dir / (std::to_string(getpid()) + "-" + name)).string();
}


namespace {

// Little-endian: 0x12345678 is pushed as 78 56 34 12.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutTag(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }
// The size field counts the body without padding, and an odd body is followed by one zero byte: a
// 3-byte body takes 4+4+3+1 = 12 bytes.
void PutChunk(std::vector<uint8_t>& b, const char* tag, const std::vector<uint8_t>& body) {
  PutTag(b, tag);
  Put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
}
// Only the type tag and body; PutChunk with "LIST" adds the header.
std::vector<uint8_t> List(const char* type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> b;
  PutTag(b, type);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

}  // namespace

std::string WriteDibAvi(const std::string& name, int width, int height, int fps,
                        const std::vector<std::vector<uint8_t>>& frames) {
  // Every frame is taken to have the first frame's size; with no frames the size is 0.
  uint32_t size = frames.empty() ? 0 : static_cast<uint32_t>(frames[0].size());
  std::vector<uint8_t> avih;
  // The first two values are microseconds per frame and bytes per second: at 30 fps, 1000000/30 =
  // 33333 and 30 times the frame size.
  for (uint32_t v : {1000000u / fps, size * fps, 0u, 0x10u, static_cast<uint32_t>(frames.size()), 0u,
                     1u, size, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0u, 0u, 0u, 0u})
    Put32(avih, v);
  std::vector<uint8_t> strh;
  PutTag(strh, "vids");
  PutTag(strh, "DIB ");
  for (uint32_t v : {0u, 0u, 0u, 1u, static_cast<uint32_t>(fps), 0u, static_cast<uint32_t>(frames.size()),
                     size, 0xFFFFFFFFu, 0u})
    Put32(strh, v);
  for (uint16_t v : {uint16_t(0), uint16_t(0), uint16_t(width), uint16_t(height)}) Put16(strh, v);
  std::vector<uint8_t> strf;
  for (uint32_t v : {40u, static_cast<uint32_t>(width), static_cast<uint32_t>(height)}) Put32(strf, v);
  Put16(strf, 1);
  Put16(strf, 24);
  for (uint32_t v : {0u, size, 0u, 0u, 0u, 0u}) Put32(strf, v);

  // The file nests as RIFF 'AVI ' holding LIST hdrl (avih, then LIST strl with strh and strf),
  // LIST movi with the frames, and idx1.
  std::vector<uint8_t> strl, hdrl, movi, idx;
  PutChunk(strl, "strh", strh);
  PutChunk(strl, "strf", strf);
  PutChunk(hdrl, "avih", avih);
  PutChunk(hdrl, "LIST", List("strl", strl));
  // Index offsets count from the start of the 'movi' tag, so the first frame chunk sits 4 bytes
  // in.
  uint32_t offset = 4;  // from the 'movi' tag
  for (const auto& f : frames) {
    PutTag(idx, "00db");
    Put32(idx, 0x10);
    Put32(idx, offset);
    Put32(idx, static_cast<uint32_t>(f.size()));
    PutChunk(movi, "00db", f);
    // Each chunk adds its 8-byte header and padded body: a 5-byte frame at offset 4 puts the next
    // at 4+8+6 = 18.
    offset += 8 + static_cast<uint32_t>(f.size() + f.size() % 2);
  }
  std::vector<uint8_t> body;
  PutTag(body, "AVI ");
  PutChunk(body, "LIST", List("hdrl", hdrl));
  PutChunk(body, "LIST", List("movi", movi));
  PutChunk(body, "idx1", idx);
  std::vector<uint8_t> file;
  PutChunk(file, "RIFF", body);
  std::string path = ScratchPath(name);
  WriteFile(path, file);
  return path;
}

}  // namespace testsupport
