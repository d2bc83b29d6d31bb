// Any bytes as a movie: a header and then chunks, each payload decoded the
// way a player would. Nothing may read outside the input or the pictures.
// (Headers and chunk lengths are checked by their readers; the decoder
// must survive whatever they pass on.)
#include <cstddef>
#include <cstdint>

#include "codec/bit_packing.h"
#include "codec/chunk_decoder.h"
#include "codec/movie_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvf::MovieHeader header;
  qvf::ReadMovieHeader(data, size, &header);

  static qvf::ChunkDecoder decoder;
  decoder.Reset();
  // Without a header the input is one payload; with one, a chunk sequence.
  if (size < size_t(qvf::kHeaderBytes)) {
    decoder.Decode(data, size);
  } else {
    size_t pos = qvf::kHeaderBytes;
    // A bounded number of chunks keeps each run short.
    for (int n = 0; n < 64 && size - pos >= 2; ++n) {
      const size_t length = qvf::LoadLE16(data + pos);
      pos += 2;
      if (size - pos < length) break;
      decoder.Decode(data + pos, length);
      pos += length;
    }
  }
  return 0;
}
