/*
 * Runs a private Xvfb server for tests of the renderer's window and asks it, through xwininfo,
 * which windows it holds. The constructor checks that both programs exist, picks a display number
 * from the process id, points DISPLAY at it and clears SDL_VIDEODRIVER after saving its value.
 * Start then forks Xvfb and waits for its socket. Run, Tree, VideoWindow and AwaitVideoWindow all
 * run X clients against that display, so they only answer usefully once why() is empty. The
 * destructor unsets DISPLAY, restores a saved driver value and stops the server.
 */
#include "tests/support/own_display.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace testsupport {

// When either tool is missing, display_ stays empty, so Start does nothing and the destructor
// leaves the environment alone.
OwnDisplay::OwnDisplay(bool start) {
  if (std::system("command -v Xvfb >/dev/null && command -v xwininfo >/dev/null") != 0) {
    why_ = "Xvfb and xwininfo are needed";
    return;
  }
  // A display number of our own.
  int number = 70 + getpid() % 200;
  // The number lies in 70..269, and the socket path is where that server listens. For example, pid
  // 1234 gives 70 + 34 = 104, so display :104 and socket X104.
  display_ = ":" + std::to_string(number);
  socket_ = "/tmp/.X11-unix/X" + std::to_string(number);
  // The old value is saved so the destructor can put it back; once it is unset, SDL is not held to
  // a preset driver.
  oldDriver_ = std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "";
  unsetenv("SDL_VIDEODRIVER");
  setenv("DISPLAY", display_.c_str(), 1);
  // With start false the caller runs Start later; until then DISPLAY names a display with no
  // server.
  if (start) Start();
}

void OwnDisplay::Start() {
  // A second call while a server runs, or after the tool check failed, does nothing.
  if (pid_ > 0 || display_.empty()) return;
  pid_ = fork();
  // In the child, execlp replaces the process with Xvfb; _exit(127) is reached only when exec
  // fails, and it skips the parent's exit handlers.
  if (pid_ == 0) {
    execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // The server is up once its socket is.
  for (int i = 0; i < 50 && access(socket_.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Fifty polls of 100 ms give the server about five seconds. A missing socket only sets why_, and
  // pid_ stays set, so the destructor still stops the child.
  if (access(socket_.c_str(), F_OK) != 0) why_ = "Xvfb did not start on " + display_;
}

OwnDisplay::~OwnDisplay() {
  // An empty saved driver means it was unset or empty before, so it stays unset.
  if (!display_.empty()) {
    unsetenv("DISPLAY");
    if (!oldDriver_.empty()) setenv("SDL_VIDEODRIVER", oldDriver_.c_str(), 1);
  }
  if (pid_ > 0) {
    // SIGTERM followed by a blocking waitpid, so the Xvfb child is reaped before the destructor
    // returns.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string OwnDisplay::Run(const std::string& command) const {
  std::string text;
  // -display is appended after the whole command, so the command must be an X client that takes it
  // last. stderr is merged, so error text comes back too. A failed popen gives an empty string.
  FILE* p = popen((command + " -display " + display_ + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t got;
  while (p && (got = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, got);
  if (p) pclose(p);
  return text;
}

std::string OwnDisplay::Tree() const { return Run("xwininfo -root -tree"); }

std::string OwnDisplay::VideoWindow() const {
  std::string info = Run("xwininfo -name 'Video Renderer'");
  // xwininfo prints a Map State line only when it finds the named window; IsViewable counts as
  // shown, any other state as hidden, and no such line as none.
  if (info.find("Map State: IsViewable") != std::string::npos) return "shown";
  if (info.find("Map State:") != std::string::npos) return "hidden";
  return "none";
}

std::string OwnDisplay::AwaitVideoWindow(const std::string& want) const {
  // Checks once before waiting, so a window already in the wanted state returns at once. Otherwise
  // it polls every 100 ms for about five seconds and returns the last state seen, which the caller
  // compares with want.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string state = VideoWindow();
  while (state != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state = VideoWindow();
  }
  return state;
}

}  // namespace testsupport
