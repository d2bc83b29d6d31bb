// A movie file as a player sees it: header checks and an index of the
// chunks that are whole. Damaged files keep every chunk before the damage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/qaf/qaf_reader.h"

namespace tavo {

constexpr int64_t kFrameDuration = 1000000;  // 0.1 s in 100-ns units

struct ChunkEntry {
  uint64_t offset;  // of the payload
  uint32_t length;
};

class MovieFile {
 public:
  // False with a one-line reason when the file is shorter than a header.
  // A header never completed (the run was cut off) or damaged does not stop
  // the chunks after it from playing; HeaderProblem() then says what it was.
  bool Open(std::unique_ptr<qaf::ByteSource> source, std::string* error);
  bool OpenFile(const std::string& path, std::string* error);

  size_t ChunkCount() const { return chunks_.size(); }
  const ChunkEntry& Chunk(size_t i) const { return chunks_[i]; }
  int Mode() const { return mode_; }  // -1 when the header does not say
  bool Truncated() const { return truncated_; }
  const std::string& HeaderProblem() const { return headerProblem_; }
  int64_t Duration() const { return static_cast<int64_t>(chunks_.size()) * kFrameDuration; }
  // Reads payload i into `out`; false when the bytes cannot be read.
  bool ReadPayload(size_t i, std::vector<uint8_t>& out);

 private:
  std::unique_ptr<qaf::ByteSource> source_;
  std::vector<ChunkEntry> chunks_;
  int mode_ = -1;
  bool truncated_ = false;
  std::string headerProblem_;
};

}  // namespace tavo
