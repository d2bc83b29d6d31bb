// Reading a whole movie file into its header and chunk list, with every
// length checked against the bytes that are really there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/movie_header.h"

namespace qvftool {

struct ChunkRef {
  size_t offset;    // of the payload in the file
  uint32_t length;  // L
};

struct MovieFile {
  std::vector<uint8_t> bytes;
  qvf::MovieHeader header;
  std::vector<ChunkRef> chunks;
};

// Returns an empty string on success, else a one-line description.
std::string LoadMovie(const std::string& path, MovieFile* movie);

}  // namespace qvftool
