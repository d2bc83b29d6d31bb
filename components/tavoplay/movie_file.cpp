/*
 * Opens a movie file, classifies its header and indexes each whole chunk, stored as a 2-byte
 * little-endian length followed by that many payload bytes. Open decides which header problems
 * still allow playing and bounds the scan by the header's file length or the real size. It marks
 * the file truncated where a chunk runs past that end, and ReadPayload then fetches one indexed
 * payload.
 */
#include "components/tavoplay/movie_file.h"

#include <algorithm>

#include "codec/movie_header.h"

namespace tavo {

bool MovieFile::OpenFile(const std::string& path, std::string* error) {
  auto src = qaf::FileSource::Open(path, error);
  return src && Open(std::move(src), error);
}

bool MovieFile::Open(std::unique_ptr<qaf::ByteSource> source, std::string* error) {
  source_ = std::move(source);
  chunks_.clear();
  mode_ = -1;
  truncated_ = false;
  headerProblem_.clear();
  uint8_t head[qvf::kHeaderBytes];
  const size_t got = source_->ReadAt(0, head, sizeof head);
  qvf::MovieHeader header;
  const qvf::HeaderStatus st = qvf::ReadMovieHeader(head, got, &header);
  uint64_t end = source_->Size();
  switch (st) {
    case qvf::HeaderStatus::kOk:
      mode_ = header.mode;
      // A length shorter than the file leaves trailing bytes out; a longer
      // one means the copy was cut short.
      if (header.fileLength >= qvf::kHeaderBytes && header.fileLength < end) end = header.fileLength;
      if (header.fileLength > end) truncated_ = true;
      break;
    case qvf::HeaderStatus::kNotWritten:
    case qvf::HeaderStatus::kBadMode:
    case qvf::HeaderStatus::kBadMagic:
      // Unfinished or damaged header: the chunks after it may still play.
      headerProblem_ = qvf::DescribeHeaderStatus(st);
      break;
    // Any other status, such as a header too short to read, rejects the file.
    default:
      if (error) *error = qvf::DescribeHeaderStatus(st);
      return false;
  }
  uint64_t pos = qvf::kHeaderBytes;
  while (pos + 2 <= end) {
    uint8_t len[2];
    if (source_->ReadAt(pos, len, 2) != 2) break;
    const uint32_t n = len[0] | (len[1] << 8);
    // A chunk running past the end is left out of the index.
    if (pos + 2 + n > end) {
      truncated_ = true;
      break;
    }
    chunks_.push_back({pos + 2, n});
    pos += 2 + n;
  }
  // A single stray byte after the last whole chunk also counts as truncation.
  if (pos < end && !truncated_) truncated_ = pos + 2 > end;
  return true;
}

bool MovieFile::ReadPayload(size_t i, std::vector<uint8_t>& out) {
  if (i >= chunks_.size()) return false;
  out.resize(chunks_[i].length);
  return source_->ReadAt(chunks_[i].offset, out.data(), out.size()) == out.size();
}

}  // namespace tavo
