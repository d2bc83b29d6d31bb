// Fits each frame into its byte budget by coding it with ever coarser
// parameters and keeping the first result that fits.
#pragma once

#include <cstdint>
#include <span>

#include "codec/block_coder.h"
#include "codec/block_tests.h"
#include "codec/frame_types.h"

namespace qvf {

struct ScheduleStep {
  uint8_t tolerance[5];  // levels for size classes A..E
  uint8_t pass;          // 0: half budget with early stop
};

// The fixed attempt schedule of a Mode (0..5).
std::span<const ScheduleStep> AttemptSchedule(int mode);

struct RateResult {
  int length = 0;        // payload bytes, never above the Mode's cap
  int attempts = 0;      // coding attempts run, the over-cap ones included
  bool fallback = false; // the all-flat last resort was written
};

class RateControl {
 public:
  RateControl(BlockTests& tests, BlockCoder& coder) : tests_(tests), coder_(coder) {}

  // Codes `frame` (the tests' frames must already be set) with `frameSize`
  // as full budget. `payload` needs room for kMaxAttemptPayload bytes.
  //
  // An attempt is kept when it fits both its budget and the Mode's chunk
  // cap. If the schedule's last attempt is still above the cap, one more
  // attempt runs with every level at 4 and pass 6 (this always fits outside
  // the strict Mode 1); if even that is above the cap, the all-flat payload
  // is written. Below the cap the schedule is
  // followed exactly.
  RateResult CodeFrame(const WorkingFrame& frame, int frameSize, int mode, uint8_t* payload);

 private:
  BlockTests& tests_;
  BlockCoder& coder_;
};

}  // namespace qvf
