// Writes a .qaf file as sound arrives: a header placeholder first, whole
// ADPCM blocks as they fill, and at Finish the short last block and the
// completed header.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "components/qaf/ima_adpcm.h"
#include "components/qaf/qaf_format.h"

namespace qaf {

class QafWriter {
 public:
  QafWriter() = default;
  QafWriter(const QafWriter&) = delete;
  QafWriter& operator=(const QafWriter&) = delete;
  ~QafWriter();  // finishes an open file

  // Creates (or empties) the file and writes the placeholder header.
  bool Open(const std::string& path, const QafLayout& layout);
  // Interleaved 16-bit frames with layout.channels samples each.
  bool Append(const int16_t* frames, size_t count);
  // Writes what is pending and the header, and closes. Safe to call twice.
  bool Finish();

  bool IsOpen() const { return file_ != nullptr; }
  // Bytes handed to the file so far, header included; safe from any thread.
  uint64_t BytesWritten() const { return bytes_.load(std::memory_order_relaxed); }
  uint64_t FramesWritten() const { return frames_; }
  const QafLayout& Layout() const { return layout_; }
  const std::string& Error() const { return error_; }
  int ErrorNumber() const { return errno_; }  // errno of the first failure

 private:
  bool WriteBlock(size_t frames);
  bool WriteBytes(const void* data, size_t n);
  bool Fail(const std::string& what);

  std::FILE* file_ = nullptr;
  QafLayout layout_;
  ImaChannelState states_[2];
  std::vector<int16_t> pending_;  // up to one block of frames
  size_t pendingFrames_ = 0;
  std::vector<uint8_t> block_;
  uint64_t frames_ = 0;
  uint64_t dataBytes_ = 0;
  std::atomic<uint64_t> bytes_{0};
  std::string path_;
  std::string error_;
  int errno_ = 0;
};

}  // namespace qaf
