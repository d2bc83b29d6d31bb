#include "codec/frame_gate.h"

namespace qvf {

bool AcceptFrame(FrameGate& gate, bool timesValid, int64_t start, uint32_t& chunksSinceDrop) {
  if (!timesValid) return true;
  if (gate.next == 0) {
    gate.next = start;
    return true;
  }
  const int64_t next = gate.next + kFrameInterval;
  if (start < next) {
    chunksSinceDrop = 0;
    return false;
  }
  // The grid moves by one step, never to the sample's own time, so it
  // catches up after a gap.
  gate.next = next;
  return true;
}

}  // namespace qvf
