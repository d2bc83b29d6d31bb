// The 512-byte header at the start of a movie file, written when a run ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvf {

inline constexpr int kHeaderBytes = 512;

struct MovieHeader {
  uint32_t fileLength = 0;  // whole file, header included
  int32_t mode = 0;         // encoder Mode 0..5 of the run
};

enum class HeaderStatus {
  kOk,
  kTooShort,     // fewer than 512 bytes
  kNotWritten,   // all zero: the run that made the file did not finish
  kBadMagic,     // not a movie file
  kBadMode,      // Mode outside 0..5
};

const char* DescribeHeaderStatus(HeaderStatus status);

// Fills all 512 bytes.
void WriteMovieHeader(const MovieHeader& header, uint8_t out[kHeaderBytes]);
// Reads the first `size` bytes of a file; never reads beyond them.
HeaderStatus ReadMovieHeader(const uint8_t* data, size_t size, MovieHeader* header);

}  // namespace qvf
