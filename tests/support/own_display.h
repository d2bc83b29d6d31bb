// An X server of our own (Xvfb) for tests of the video renderer's window.
#pragma once

#include <string>

namespace testsupport {

// Starts Xvfb on a display number of its own, with DISPLAY pointing at it
// while this lives.
class OwnDisplay {
 public:
  // Not started, DISPLAY already names a server that is not there yet.
  explicit OwnDisplay(bool start = true);
  ~OwnDisplay();
  void Start();
  // Empty when the server runs, else why the test cannot use one.
  const std::string& why() const { return why_; }
  std::string Run(const std::string& command) const;  // an X client's output
  std::string Tree() const;                           // every window
  // The renderer's window: "shown", "hidden" or "none".
  std::string VideoWindow() const;
  // Polls until the window is in the given state or a few seconds pass.
  std::string AwaitVideoWindow(const std::string& want) const;

 private:
  std::string display_, socket_, why_, oldDriver_;
  int pid_ = -1;
};

}  // namespace testsupport
