/*
 * Loads a whole movie file into memory, has its header parsed, and checks that header against the
 * real file size. It then walks the rest of the file as a run of chunks, each a two-byte length
 * read by LoadLE16 followed by that many payload bytes. Each ChunkRef keeps an offset into
 * movie->bytes, so the list is only meaningful while those bytes stay unchanged.
 */
#include "tools/qvftool/movie_file.h"

#include <fstream>
#include <iterator>

#include "codec/bit_packing.h"
#include "codec/frame_types.h"

namespace qvftool {

std::string LoadMovie(const std::string& path, MovieFile* movie) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path;
  movie->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot read " + path;
  const auto& b = movie->bytes;
  const qvf::HeaderStatus hs = qvf::ReadMovieHeader(b.data(), b.size(), &movie->header);
  if (hs != qvf::HeaderStatus::kOk) return path + ": " + qvf::DescribeHeaderStatus(hs);
  // The header's length must equal the byte count exactly, so a short file and one with trailing
  // bytes both stop here, before any chunk is walked.
  if (movie->header.fileLength != b.size())
    return path + ": header gives " + std::to_string(movie->header.fileLength) + " bytes but the file has " +
           std::to_string(b.size());
  const uint32_t cap = uint32_t(qvf::PayloadCap(movie->header.mode));
  size_t pos = qvf::kHeaderBytes;
  movie->chunks.clear();
  while (pos < b.size()) {
    const size_t number = movie->chunks.size() + 1;
    // A single leftover byte cannot hold a length, so it is reported as a cut-off chunk.
    if (b.size() - pos < 2) return path + ": chunk " + std::to_string(number) + " is cut off in its length";
    const uint32_t length = qvf::LoadLE16(&b[pos]);
    if (length > cap)
      return path + ": chunk " + std::to_string(number) + " claims " + std::to_string(length) +
             " bytes, above the Mode's limit of " + std::to_string(cap);
    // The earlier check guarantees pos + 2 <= size, so this subtraction cannot wrap; with size
    // 100, pos 90 and length 10, only 8 bytes remain, giving "cut off (8 of 10 bytes)".
    if (b.size() - pos - 2 < length)
      return path + ": chunk " + std::to_string(number) + " is cut off (" + std::to_string(b.size() - pos - 2) +
             " of " + std::to_string(length) + " bytes)";
    movie->chunks.push_back({pos + 2, length});
    // Even a zero-length chunk advances pos by 2, so the loop always makes progress and ends
    // exactly at the file's end.
    pos += 2 + size_t(length);
  }
  return {};
}

}  // namespace qvftool
