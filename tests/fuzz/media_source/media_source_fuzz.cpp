// Any bytes as a video file: opening, reading, seeking and reading again
// must end cleanly (no crash, no hang, no leak).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "media/filters/av/media_reader.h"

using media::av::DecodedFrame;
using media::av::MediaReader;
using media::av::StreamKind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/plumtree-fuzz-" + std::to_string(getpid()) + ".avi";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
    std::string error;
    auto reader = MediaReader::Open(path, kind, &error);
    if (!reader) continue;
    DecodedFrame frame;
    for (int i = 0; i < 40 && reader->Next(frame); ++i) {
    }
    reader->Seek(10'000'000);
    for (int i = 0; i < 10 && reader->Next(frame); ++i) {
    }
    reader->Seek(0);
    reader->Next(frame);
  }
  return 0;
}
