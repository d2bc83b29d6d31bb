// Running commands (ffmpeg, our tools) from tests.
#pragma once

#include <string>

namespace testsupport {

// Runs a shell command; its exit status, or -1 when it did not exit.
int Shell(const std::string& command);
// Runs a shell command and returns its standard output; rc gets the raw
// status as pclose gives it (-1 when it could not start).
std::string Capture(const std::string& command, int* rc);
// The text as one single-quoted shell word.
std::string Quote(const std::string& s);
// Both ffmpeg and ffprobe answer.
bool HaveFfmpeg();

}  // namespace testsupport
