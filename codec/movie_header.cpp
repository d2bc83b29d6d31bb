/*
 * Writes and checks the 512-byte movie header: "Tavo" at byte 0, the little-endian file length at
 * 4, "MOVI" at 8 and the Mode at 16, with every other byte zero. ReadMovieHeader tests, in this
 * order, the size, an all-zero start, both signatures and the Mode. It fills the header only when
 * every test passes and leaves it untouched otherwise.
 */
#include "codec/movie_header.h"

#include <algorithm>
#include <cstring>

#include "codec/bit_packing.h"

namespace qvf {

const char* DescribeHeaderStatus(HeaderStatus status) {
  switch (status) {
    case HeaderStatus::kOk: return "ok";
    case HeaderStatus::kTooShort: return "file shorter than the 512-byte movie header";
    case HeaderStatus::kNotWritten: return "movie header never written (encoding did not finish)";
    case HeaderStatus::kBadMagic: return "not a movie file (no Tavo/MOVI signature)";
    case HeaderStatus::kBadMode: return "movie header names an unknown Mode";
  }
  return "unknown header status";
}

void WriteMovieHeader(const MovieHeader& header, uint8_t out[kHeaderBytes]) {
  std::memset(out, 0, kHeaderBytes);
  std::memcpy(out, "Tavo", 4);
  StoreLE32(out + 4, header.fileLength);
  std::memcpy(out + 8, "MOVI", 4);
  StoreLE32(out + 16, uint32_t(header.mode));
}

HeaderStatus ReadMovieHeader(const uint8_t* data, size_t size, MovieHeader* header) {
  if (size < size_t(kHeaderBytes)) return HeaderStatus::kTooShort;
  // The first 20 bytes cover every field WriteMovieHeader sets, so all zero there means the header
  // was never written.
  if (std::all_of(data, data + 20, [](uint8_t b) { return b == 0; })) return HeaderStatus::kNotWritten;
  if (std::memcmp(data, "Tavo", 4) != 0 || std::memcmp(data + 8, "MOVI", 4) != 0)
    return HeaderStatus::kBadMagic;
  const uint32_t mode = LoadLE32(data + 16);
  // The Mode is read unsigned, so a negative Mode stored as its 32-bit pattern is rejected too.
  if (mode > 5) return HeaderStatus::kBadMode;
  header->fileLength = LoadLE32(data + 4);
  header->mode = int32_t(mode);
  return HeaderStatus::kOk;
}

}  // namespace qvf
