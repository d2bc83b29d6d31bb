/*
 * Streams interleaved 16-bit frames into an IMA ADPCM WAVE file. Open writes a header with zero
 * counts, and Append gathers frames in pending_, encoding each full block through WriteBlock.
 * Finish pads and writes the short last block, rewrites the header with the real counts and closes
 * the file. The first failure is kept in error_ and errno_ and makes every later Append fail.
 */
#include "components/qaf/qaf_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qaf {
namespace {
// RIFF sizes are 32-bit; stop before the header would wrap.
constexpr uint64_t kMaxData = 0xFFFFFFFFull - kHeaderBytes;
}  // namespace

QafWriter::~QafWriter() { Finish(); }

bool QafWriter::Fail(const std::string& what) {
  // Only the first failure is recorded, and errno is copied before strerror or later calls can
  // change it.
  if (error_.empty()) {
    errno_ = errno;
    error_ = what + " '" + path_ + "': " + std::strerror(errno);
  }
  return false;
}

bool QafWriter::Open(const std::string& path, const QafLayout& layout) {
  Finish();
  path_ = path;
  error_.clear();
  errno_ = 0;
  layout_ = layout;
  states_[0] = states_[1] = ImaChannelState{};
  // Per-channel encoder state starts fresh, and pending_ holds exactly one block of frames.
  pending_.assign(size_t{layout.samplesPerBlock} * layout.channels, 0);
  block_.assign(layout.blockAlign, 0);
  pendingFrames_ = 0;
  frames_ = 0;
  dataBytes_ = 0;
  bytes_.store(0, std::memory_order_relaxed);
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return Fail("cannot create");
  const auto header = BuildHeader(layout_, 0, 0);
  return WriteBytes(header.data(), header.size());
}

bool QafWriter::WriteBytes(const void* data, size_t n) {
  if (std::fwrite(data, 1, n, file_) != n) return Fail("cannot write");
  bytes_.fetch_add(n, std::memory_order_relaxed);
  return true;
}

bool QafWriter::WriteBlock(size_t frames) {
  const size_t n = ImaBlockBytes(layout_.channels, frames);
  // Limits are checked before encoding, so a refused block leaves the encoder state untouched;
  // frames_ must fit the 32-bit header field.
  if (dataBytes_ + n > kMaxData || frames_ + frames > 0xFFFFFFFFull) {
    errno = EFBIG;
    return Fail("sound file full");
  }
  ImaEncodeBlock(pending_.data(), frames, layout_.channels, states_, block_.data());
  if (!WriteBytes(block_.data(), n)) return false;
  dataBytes_ += n;
  frames_ += frames;
  return true;
}

bool QafWriter::Append(const int16_t* in, size_t count) {
  if (!file_ || !error_.empty()) return false;
  const size_t ch = static_cast<size_t>(layout_.channels);
  while (count > 0) {
    // pendingFrames_ stays below samplesPerBlock between calls, so take is at least 1 and the loop
    // ends.
    const size_t take = std::min(count, layout_.samplesPerBlock - pendingFrames_);
    std::memcpy(pending_.data() + pendingFrames_ * ch, in, take * ch * sizeof(int16_t));
    pendingFrames_ += take;
    in += take * ch;
    count -= take;
    if (pendingFrames_ == layout_.samplesPerBlock) {
      if (!WriteBlock(pendingFrames_)) return false;
      pendingFrames_ = 0;
    }
  }
  return true;
}

bool QafWriter::Finish() {
  if (!file_) return error_.empty();
  bool ok = error_.empty();
  if (ok && pendingFrames_ > 0) {
    // A block holds 1 + 8k frames; the short last block is filled up to
    // that by holding the last frame, so every reader decodes the same count.
    const size_t ch = static_cast<size_t>(layout_.channels);
    // 10 pending frames become 1 + 16 = 17, while 9 stay 9 and 1 stays 1.
    const size_t frames = 1 + (pendingFrames_ - 1 + 7) / 8 * 8;
    for (size_t f = pendingFrames_; f < frames; ++f) {
      std::memcpy(pending_.data() + f * ch, pending_.data() + (pendingFrames_ - 1) * ch,
                  ch * sizeof(int16_t));
    }
    ok = WriteBlock(frames);
    pendingFrames_ = 0;
  }
  if (ok) {
    const auto header =
        BuildHeader(layout_, static_cast<uint32_t>(frames_), static_cast<uint32_t>(dataBytes_));
    if (std::fseek(file_, 0, SEEK_SET) != 0 ||
        std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
      ok = Fail("cannot complete");
    }
  }
  // The file is closed even after an error, and file_ is cleared so a second Finish only reports
  // whether error_ is empty.
  if (std::fclose(file_) != 0 && ok) ok = Fail("cannot close");
  file_ = nullptr;
  return ok;
}

}  // namespace qaf
