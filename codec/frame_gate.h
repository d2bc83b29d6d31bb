// Takes frames on a 0.1-second grid of stream time (100-ns units).
#pragma once

#include <cstdint>

namespace qvf {

inline constexpr int64_t kFrameInterval = 1'000'000;

struct FrameGate {
  // Next grid point; 0 means no frame has been taken yet.
  int64_t next = 0;
  // A frame has been taken (also one at time 0, which leaves `next` at 0).
  bool taken = false;
};

// Decides one sample. `timesValid` is true only when the sample's start and
// stop times were both read successfully; other samples pass without moving
// the grid. A dropped sample resets `chunksSinceDrop`.
//
// A stored grid point of 0 reads as "nothing taken yet": a stream starting
// at time 0 therefore takes its second sample too and re-anchors there.
bool AcceptFrame(FrameGate& gate, bool timesValid, int64_t start, uint32_t& chunksSinceDrop);

// What the movie gets for one sample: the grid keeps one chunk per 0.1 s of
// stream time, so where the source has no picture of its own for a grid
// point (slower than 10 a second, or a gap) the last picture is shown again.
struct GateDecision {
  bool accept = false;
  // Grid points before this sample's own that have no picture: the previous
  // picture is repeated for them first.
  int64_t repeatsBefore = 0;
  // A first picture that comes later than one step after the start also
  // stands for the grid points before it: repeated after it is written.
  int64_t copiesAfter = 0;
};

// AcceptFrame with the repeats. While samples come at least ten a second
// nothing is repeated and the same samples are taken as by AcceptFrame;
// after a gap the grid has caught up at once, where AcceptFrame would take
// every sample until it had.
GateDecision PassFrame(FrameGate& gate, bool timesValid, int64_t start, uint32_t& chunksSinceDrop);

// At the end of the stream: the grid points still covered by the last
// picture, which lasts until `end` (the latest stop time seen). Moves the
// grid past them.
int64_t TrailingRepeats(FrameGate& gate, int64_t end);

}  // namespace qvf
