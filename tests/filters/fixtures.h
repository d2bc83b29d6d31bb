#pragma once
// Media files for the filter tests, made by the ffmpeg command on first use.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fixtures {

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

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);
std::string ScratchPath(const std::string& name);

}  // namespace fixtures

namespace fixtures {

// An uncompressed AVI as Windows tools write it: BGR24 DIBs, bottom-up,
// rows padded to 4 bytes; each frame is given in exactly that layout.
std::string WriteDibAvi(const std::string& name, int width, int height, int fps,
                        const std::vector<std::vector<uint8_t>>& frames);

}  // namespace fixtures

namespace fixtures {

// Aborts the run, naming `what`, if it is still alive after `limit`: a hang
// is reported as one instead of running into the test timeout.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit);
  ~Watchdog();

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace fixtures

namespace fixtures {

// An X server of our own (Xvfb) for the video renderer's window, with
// DISPLAY pointing at it while this lives.
class OwnDisplay {
 public:
  OwnDisplay();
  ~OwnDisplay();
  // Empty when the server runs, else why the test cannot use one.
  const std::string& why() const { return why_; }
  std::string Run(const std::string& command) const;  // an X client's output
  std::string Tree() const;                           // every window
  // The renderer's window: "shown", "hidden" or "none".
  std::string VideoWindow() const;
  // Polls until the window is in the given state or a few seconds pass.
  std::string AwaitVideoWindow(const std::string& want) const;

 private:
  std::string display_, why_, oldDriver_;
  int pid_ = -1;
};

}  // namespace fixtures
