/*
 * Parses a RIFF WAVE header for 4-bit IMA ADPCM sound and decodes frames on demand from any
 * ByteSource, in memory or on disk. Open walks the chunks, checks the format, clamps the data size
 * to the bytes actually present and derives the playable frame count. Read maps a frame number to
 * its block, decodes that block through LoadBlock into a one-block cache and copies interleaved
 * samples out. ReadAll is Read over the whole count, and a new Open discards the cached block.
 */
#include "components/qaf/qaf_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "components/qaf/ima_adpcm.h"
#include "components/qaf/qaf_format.h"

namespace qaf {
namespace {

// Little-endian reads, the byte order RIFF uses.
uint32_t Get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

bool Fail(std::string* error, const char* what) {
  if (error) *error = what;
  return false;
}

}  // namespace

size_t MemorySource::ReadAt(uint64_t offset, uint8_t* buffer, size_t n) {
  // An offset at or past the end reads nothing; otherwise n is cut to what is left, e.g. size 100,
  // offset 90 and n 20 copy 10 bytes.
  if (offset >= size_) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  std::memcpy(buffer, data_ + offset, n);
  return n;
}

std::unique_ptr<FileSource> FileSource::Open(const std::string& path, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f || std::fseek(f, 0, SEEK_END) != 0) {
    if (error) *error = "cannot open '" + path + "': " + std::strerror(errno);
    if (f) std::fclose(f);
    return nullptr;
  }
  const long size = std::ftell(f);
  auto s = std::unique_ptr<FileSource>(new FileSource);
  s->file_ = f;
  // A negative ftell result becomes size 0, so every ReadAt then returns 0.
  s->size_ = size < 0 ? 0 : static_cast<uint64_t>(size);
  return s;
}

FileSource::~FileSource() {
  if (file_) std::fclose(file_);
}

size_t FileSource::ReadAt(uint64_t offset, uint8_t* buffer, size_t n) {
  if (offset >= size_ || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return 0;
  return std::fread(buffer, 1, n, file_);
}

bool QafReader::OpenFile(const std::string& path, std::string* error) {
  auto src = FileSource::Open(path, error);
  return src && Open(std::move(src), error);
}

bool QafReader::Open(std::unique_ptr<ByteSource> source, std::string* error) {
  source_ = std::move(source);
  // Resetting info_ keeps frames at 0 unless Open gets all the way through, so Read after a failed
  // Open returns 0; forgetting the cached block keeps a block of the previous source from being
  // served.
  info_ = QafInfo{};
  cachedBlock_ = UINT64_MAX;
  const uint64_t size = source_->Size();
  uint8_t h[12];
  if (source_->ReadAt(0, h, 12) != 12 || std::memcmp(h, "RIFF", 4) != 0 ||
      std::memcmp(h + 8, "WAVE", 4) != 0) {
    return Fail(error, "not a RIFF WAVE file");
  }
  bool haveFmt = false;
  bool haveFact = false;
  uint64_t factFrames = 0;
  uint64_t pos = 12;
  // Chunks are walked until the data chunk; a damaged size cannot loop
  // because every step moves forward by at least the chunk header.
  while (true) {
    uint8_t c[8];
    if (source_->ReadAt(pos, c, 8) != 8) return Fail(error, "no sound data in the file");
    const uint64_t len = Get32(c + 4);
    const uint64_t body = pos + 8;
    if (std::memcmp(c, "fmt ", 4) == 0) {
      uint8_t f[16];
      if (len < 16 || source_->ReadAt(body, f, 16) != 16) return Fail(error, "short format chunk");
      if (Get16(f) != kFormatTagImaAdpcm) return Fail(error, "not IMA ADPCM sound");
      info_.channels = static_cast<int>(Get16(f + 2));
      info_.sampleRate = Get32(f + 4);
      info_.blockAlign = Get16(f + 12);
      if (Get16(f + 14) != 4) return Fail(error, "not 4-bit ADPCM");
      if (info_.channels < 1 || info_.channels > 2) return Fail(error, "unsupported channel count");
      if (info_.sampleRate == 0 || info_.sampleRate > 1000000) return Fail(error, "bad sample rate");
      const uint32_t unit = 4u * static_cast<uint32_t>(info_.channels);
      // The block size must be a whole number of 4-byte units per channel: with 2 channels, 2048
      // passes and 2044 fails.
      if (info_.blockAlign < unit || info_.blockAlign % unit != 0) return Fail(error, "bad block size");
      info_.samplesPerBlock = static_cast<uint32_t>(ImaBlockFrames(info_.channels, info_.blockAlign));
      haveFmt = true;
    } else if (std::memcmp(c, "fact", 4) == 0 && len >= 4) {
      uint8_t f[4];
      if (source_->ReadAt(body, f, 4) == 4) {
        factFrames = Get32(f);
        haveFact = true;
      }
    } else if (std::memcmp(c, "data", 4) == 0) {
      // The format must come first because the frame count is derived from it.
      if (!haveFmt) return Fail(error, "sound data before its format");
      info_.dataOffset = body;
      // A size of 0 is left by a writer that never finished; a size past
      // the end by a truncated copy. Both play what the file holds.
      const uint64_t avail = size > body ? size - body : 0;
      info_.dataBytes = (len == 0 || len > avail) ? avail : len;
      break;
    }
    // Bodies are padded to an even length: a 5-byte chunk at 12 has its body at 20 and puts the
    // next chunk at 26.
    pos = body + len + (len & 1);
  }
  // Capacity is the whole blocks plus what the partial tail can decode: 5000 data bytes with
  // blockAlign 2048 give 2 full blocks and a 904-byte tail.
  const uint64_t full = info_.dataBytes / info_.blockAlign;
  const uint64_t capacity =
      full * info_.samplesPerBlock +
      ImaBlockFrames(info_.channels, static_cast<size_t>(info_.dataBytes % info_.blockAlign));
  // A zero count is the placeholder of an unfinished file, not an empty one.
  info_.frames = (haveFact && factFrames > 0 && factFrames <= capacity) ? factFrames : capacity;
  raw_.resize(info_.blockAlign);
  decoded_.resize(size_t{info_.samplesPerBlock} * info_.channels);
  return true;
}

bool QafReader::LoadBlock(uint64_t index) {
  // A cached block is never reread, even one that decoded to no frames.
  if (index == cachedBlock_) return cachedFrames_ > 0;
  const uint64_t offset = index * info_.blockAlign;
  if (offset >= info_.dataBytes) return false;
  // Only the last block can be short, and got may be smaller still if the source ends early.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(info_.blockAlign, info_.dataBytes - offset));
  const size_t got = source_->ReadAt(info_.dataOffset + offset, raw_.data(), want);
  cachedBlock_ = index;
  cachedFrames_ = ImaDecodeBlock(raw_.data(), got, info_.channels, decoded_.data());
  return cachedFrames_ > 0;
}

size_t QafReader::Read(uint64_t first, int16_t* out, size_t count) {
  if (!source_) return 0;
  const size_t ch = static_cast<size_t>(info_.channels);
  size_t done = 0;
  // With samplesPerBlock 100, first 250 is frame 50 of block 2; the loop copies from there, then
  // continues at block 3.
  while (done < count && first < info_.frames) {
    const uint64_t block = first / info_.samplesPerBlock;
    const size_t inBlock = static_cast<size_t>(first % info_.samplesPerBlock);
    // A block that fails to load, or decodes fewer frames than the position needs, ends the read
    // early.
    if (!LoadBlock(block) || inBlock >= cachedFrames_) break;
    size_t n = std::min(count - done, cachedFrames_ - inBlock);
    n = static_cast<size_t>(std::min<uint64_t>(n, info_.frames - first));
    std::memcpy(out + done * ch, decoded_.data() + inBlock * ch, n * ch * sizeof(int16_t));
    done += n;
    first += n;
  }
  return done;
}

std::vector<int16_t> QafReader::ReadAll() {
  // Sized for the full count, then shrunk to what Read actually delivered.
  std::vector<int16_t> all(static_cast<size_t>(info_.frames) * info_.channels);
  const size_t n = Read(0, all.data(), static_cast<size_t>(info_.frames));
  all.resize(n * info_.channels);
  return all;
}

}  // namespace qaf
