/*
 * Thin wrappers over system and popen for tests that call command-line tools, plus shell quoting.
 */
#include "tests/support/process.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

int Shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  // system returns a wait status. When the shell was ended by a signal, WIFEXITED is false and -1
  // is reported instead of an exit code.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Capture(const std::string& command, int* rc) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    *rc = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *rc = pclose(p);
  return out;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  // Each single quote closes the quoted word, adds an escaped quote and reopens it, so it's
  // becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool HaveFfmpeg() {
  int rc = 0;
  // Output is discarded; the status is 0 only when both tools ran and exited with 0.
  Capture("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1", &rc);
  return rc == 0;
}

}  // namespace testsupport
