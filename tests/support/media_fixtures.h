// Media files for tests, made by the ffmpeg command on first use and kept
// under the build folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Path of a fixture made with `ffmpeg <args> <path>`; made once, then reused.
std::string Make(const std::string& name, const std::string& args);

// Standard 8-second test movie: 160x120, 30 frames/s, with a 440 Hz tone.
struct Movie {
  const char* name;         // file name; its extension picks the container
  const char* videoCodec;   // ffmpeg encoder options
  const char* audioCodec;   // empty: no sound
  const char* muxOptions;   // output options
  bool encodeApart;         // encode the streams apart, then copy them together
  bool exactTimes;          // container time base represents 1/30 s exactly
};
const std::vector<Movie>& Movies();
std::string MakeMovie(const Movie& m);

// A path for a file this process writes, beside the fixtures.
std::string ScratchPath(const std::string& name);

// An uncompressed AVI as Windows tools write it: BGR24 DIBs, bottom-up,
// rows padded to 4 bytes; each frame is given in exactly that layout.
std::string WriteDibAvi(const std::string& name, int width, int height, int fps,
                        const std::vector<std::vector<uint8_t>>& frames);

}  // namespace testsupport
