// Any bytes given to the movie player's file reading and chunk decoding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "components/tavoplay/movie_file.h"
#include "codec/chunk_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavo::MovieFile movie;
  std::string error;
  if (!movie.Open(std::make_unique<qaf::MemorySource>(data, size), &error)) return 0;
  qvf::ChunkDecoder decoder;
  std::vector<uint8_t> payload;
  for (size_t i = 0; i < movie.ChunkCount(); ++i) {
    if (!movie.ReadPayload(i, payload)) break;
    decoder.Decode(payload.data(), payload.size());
  }
  return 0;
}
