// Reads IMA ADPCM WAVE files (ours and others'): any bytes are safe input;
// a truncated file plays up to where its data ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qaf {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to n bytes at `offset`; returns how many were read.
  virtual size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t n) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

class FileSource : public ByteSource {
 public:
  static std::unique_ptr<FileSource> Open(const std::string& path, std::string* error);
  ~FileSource() override;
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t n) override;

 private:
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

struct QafInfo {
  int channels = 0;
  uint32_t sampleRate = 0;
  uint32_t blockAlign = 0;
  uint32_t samplesPerBlock = 0;
  uint64_t dataOffset = 0;
  uint64_t dataBytes = 0;  // what the file really holds
  uint64_t frames = 0;     // frames per channel that can be decoded
};

class QafReader {
 public:
  // Parses the header; false with a one-line reason when the bytes are not
  // an IMA ADPCM WAVE file this reader can play.
  bool Open(std::unique_ptr<ByteSource> source, std::string* error);
  bool OpenFile(const std::string& path, std::string* error);
  const QafInfo& Info() const { return info_; }
  // Decodes up to `count` frames starting at frame `first` into `out`
  // (interleaved); returns the frames written.
  size_t Read(uint64_t first, int16_t* out, size_t count);
  std::vector<int16_t> ReadAll();

 private:
  bool LoadBlock(uint64_t index);

  std::unique_ptr<ByteSource> source_;
  QafInfo info_;
  std::vector<uint8_t> raw_;
  std::vector<int16_t> decoded_;
  uint64_t cachedBlock_ = UINT64_MAX;
  size_t cachedFrames_ = 0;
};

}  // namespace qaf
