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

GateDecision PassFrame(FrameGate& gate, bool timesValid, int64_t start, uint32_t& chunksSinceDrop) {
  GateDecision d;
  if (!timesValid) {
    d.accept = true;
    return d;
  }
  const bool first = !gate.taken;
  const int64_t previous = gate.next;
  if (!AcceptFrame(gate, true, start, chunksSinceDrop)) return d;
  d.accept = true;
  gate.taken = true;
  if (first) {
    if (start >= kFrameInterval) d.copiesAfter = start / kFrameInterval;
  } else if (previous == 0) {
    // The grid re-anchors at this second sample; the first, at 0, stands
    // for the grid points between them.
    if (start > kFrameInterval) d.repeatsBefore = start / kFrameInterval - 1;
  } else if (start - gate.next >= kFrameInterval) {
    d.repeatsBefore = (start - gate.next) / kFrameInterval;
    gate.next += d.repeatsBefore * kFrameInterval;
  }
  return d;
}

int64_t TrailingRepeats(FrameGate& gate, int64_t end) {
  if (!gate.taken || end <= gate.next) return 0;
  // Grid points after the last chunk's that lie before the end.
  const int64_t n = (end - gate.next - 1) / kFrameInterval;
  gate.next += n * kFrameInterval;
  return n;
}

}  // namespace qvf
