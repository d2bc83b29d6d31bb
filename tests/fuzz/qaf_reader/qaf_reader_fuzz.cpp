// Any bytes given to the sound reader: it refuses or decodes, never more.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "components/qaf/qaf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qaf::QafReader reader;
  std::string error;
  if (!reader.Open(std::make_unique<qaf::MemorySource>(data, size), &error)) return 0;
  const qaf::QafInfo& info = reader.Info();
  std::vector<int16_t> out(2 * 4096);
  // Sequential reads, then a jump back into the middle as a seek does.
  uint64_t at = 0;
  while (at < info.frames) {
    const size_t n = reader.Read(at, out.data(), 4096);
    if (n == 0) break;
    at += n;
  }
  reader.Read(info.frames / 2, out.data(), 100);
  return 0;
}
