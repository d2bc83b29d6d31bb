// Rebuilds pictures from chunk payloads exactly as the handheld does.
// Safe on any bytes: every read is bounds-checked and a malformed payload
// yields an error status instead of a picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/cpu_level.h"
#include "codec/frame_types.h"

namespace qvf {

enum class DecodeStatus {
  kOk,
  kTooShort,          // fewer than the 4 bytes of section lengths
  kBadSections,       // section lengths odd, misaligned or past the payload
  kCodesExhausted,    // code bits ran out before the last macroblock
  kColoursExhausted,  // a code needs a colour beyond the colour section
  kMotionExhausted,   // a code needs a motion byte beyond the payload
  kMotionOutside,     // a displaced block reaches outside the picture
};

// One line of text naming the problem.
const char* DescribeDecodeStatus(DecodeStatus status);

// Decodes one payload of `length` bytes against `reference` into `out`
// (which must not be `reference`). A 1200-byte payload is a low-resolution
// frame and needs no reference. On an error `out` is partly written.
// `changed` (kMacroblocks bytes, may be null) receives 0 for each
// macroblock coded as a plain copy of the reference, 1 for the others.
DecodeStatus DecodePayload(const uint8_t* payload, size_t length,
                           const DecodedPicture& reference, DecodedPicture& out,
                           uint8_t* changed = nullptr);

// At a given vector level of the block moves (only kAvx512 has its own), for
// holding each to the plain one; a level above BestCpuLevel() falls back.
DecodeStatus DecodePayload(const uint8_t* payload, size_t length, const DecodedPicture& reference,
                           DecodedPicture& out, uint8_t* changed, CpuLevel level);

// The 1200-byte low-resolution frame: 15x10 units of two colours and a
// 4x4 index map, interpolated up to the full picture.
void DecodeLowResFrame(const uint8_t* payload, DecodedPicture& out);

// A player's view of a movie: carries the picture from chunk to chunk and
// starts again from black before chunk 1 and after every 600th chunk.
class ChunkDecoder {
 public:
  ChunkDecoder();

  void Reset();
  // Decodes the next chunk's payload. On an error the picture stays as it
  // was, but the chunk still counts, so later refresh points stay in step.
  DecodeStatus Decode(const uint8_t* payload, size_t length);
  const DecodedPicture& picture() const { return *current_; }
  uint32_t chunks() const { return chunks_; }

 private:
  DecodedPicture pictures_[2];
  DecodedPicture* current_;
  DecodedPicture* scratch_;
  uint32_t chunks_ = 0;
};

}  // namespace qvf
