// Takes frames on a 0.1-second grid of stream time (100-ns units).
#pragma once

#include <cstdint>

namespace qvf {

inline constexpr int64_t kFrameInterval = 1'000'000;

struct FrameGate {
  // Next grid point; 0 means no frame has been taken yet.
  int64_t next = 0;
};

// Decides one sample. `timesValid` is true only when the sample's start and
// stop times were both read successfully; other samples pass without moving
// the grid. A dropped sample resets `chunksSinceDrop`.
//
// A stored grid point of 0 reads as "nothing taken yet": a stream starting
// at time 0 therefore takes its second sample too and re-anchors there.
bool AcceptFrame(FrameGate& gate, bool timesValid, int64_t start, uint32_t& chunksSinceDrop);

}  // namespace qvf
