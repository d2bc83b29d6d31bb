/*
 * Runs a Mode's fixed schedule of coding attempts. Each step puts its tolerance levels and pass
 * into the block tests and codes the frame, and the first payload within both that step's budget
 * and the Mode's cap is returned. In Mode 0, a half-budget step followed by an identical pass-1
 * step is coded in one walk. If the schedule ends above the cap, one kOverCap attempt runs, then
 * the all-flat payload.
 */
#include "codec/rate_control.h"

#include <algorithm>

namespace qvf {
namespace {

constexpr ScheduleStep kMode0[] = {
    {{0, 0, 1, 1, 1}, 0}, {{1, 1, 1, 1, 1}, 0}, {{1, 1, 2, 2, 2}, 0}, {{1, 1, 2, 2, 2}, 1},
    {{1, 1, 2, 2, 2}, 2}, {{1, 1, 2, 2, 2}, 3}, {{1, 1, 3, 3, 4}, 4}, {{1, 1, 3, 3, 4}, 5},
    {{1, 1, 2, 2, 2}, 6}, {{1, 1, 2, 2, 2}, 7},
};
constexpr ScheduleStep kMode1[] = {
    {{0, 0, 0, 0, 1}, 1}, {{1, 1, 1, 1, 1}, 2}, {{1, 1, 2, 2, 2}, 3},
    {{2, 2, 3, 3, 3}, 4}, {{2, 2, 3, 3, 3}, 5}, {{2, 2, 3, 3, 3}, 6},
};
constexpr ScheduleStep kMode2[] = {
    {{0, 0, 1, 1, 1}, 0}, {{1, 1, 1, 1, 1}, 0}, {{1, 1, 2, 2, 2}, 0}, {{1, 1, 2, 2, 2}, 1},
    {{1, 1, 2, 2, 2}, 2}, {{1, 1, 2, 2, 2}, 3}, {{1, 1, 3, 3, 3}, 4}, {{1, 1, 3, 3, 3}, 5},
};
constexpr ScheduleStep kMode3[] = {
    {{0, 0, 1, 1, 1}, 1}, {{1, 1, 1, 1, 1}, 2}, {{1, 1, 2, 2, 2}, 3},
    {{2, 2, 3, 3, 3}, 4}, {{2, 2, 3, 3, 3}, 5}, {{2, 2, 3, 3, 3}, 6},
};
// Level 4 lets every flat histogram pass and pass 6 redoes statistics that
// were given up earlier, so outside the strict Mode every block is at worst
// one flat 8x8 block.
constexpr ScheduleStep kOverCap = {{4, 4, 4, 4, 4}, 6};

}  // namespace

std::span<const ScheduleStep> AttemptSchedule(int mode) {
  switch (mode) {
    case 0: return kMode0;
    case 1: return kMode1;
    case 2: return kMode2;
    // Every mode other than 0, 1 and 2 gets the kMode3 schedule.
    default: return kMode3;
  }
}

RateResult RateControl::CodeFrame(const WorkingFrame& frame, int frameSize, int mode, uint8_t* payload) {
  const int cap = PayloadCap(mode);
  AttemptParams params;
  params.mode = mode;
  auto attempt = [&](const ScheduleStep& step) {
    std::copy_n(step.tolerance, 5, params.tolerance.begin());
    params.pass = step.pass;
    // Pass 0 gets half the frame size, e.g. 1000 gives a budget of 500.
    params.budget = step.pass == 0 ? frameSize / 2 : frameSize;
    tests_.SetParams(params);
    return coder_.EncodeAttempt(frame, payload);
  };

  // In Mode 0 a half-budget attempt followed by the same levels at pass 1
  // runs as one walk: the second is coded, the first noted as its changes.
  auto twinOf = [&](const ScheduleStep& step, const ScheduleStep& next) {
    // In kMode0 only steps 2 and 3 qualify: both have {1,1,2,2,2}, with passes 0 and 1. Steps 0
    // and 1 are followed by another pass-0 step.
    return mode == 0 && step.pass == 0 && next.pass == 1 && step.tolerance[4] <= 2 &&
           std::equal(step.tolerance, step.tolerance + 5, next.tolerance);
  };

  RateResult result;
  // The caches are cleared once per frame, before the first attempt.
  tests_.ClearCaches();
  const std::span<const ScheduleStep> schedule = AttemptSchedule(mode);
  for (size_t i = 0; i < schedule.size(); ++i) {
    const ScheduleStep& step = schedule[i];
    if (i + 1 < schedule.size() && twinOf(step, schedule[i + 1])) {
      const ScheduleStep& next = schedule[i + 1];
      std::copy_n(next.tolerance, 5, params.tolerance.begin());
      params.pass = next.pass;
      params.budget = frameSize;
      tests_.SetParams(params);
      bool twinKept = false;
      // The twin's limit is the smaller of half the frame size and the cap. params already holds
      // the pass-1 step, so the walk codes that step.
      result.length = coder_.EncodeAttemptWithTwin(frame, payload, std::min(frameSize / 2, cap), &twinKept);
      if (twinKept) {
        ++result.attempts;
        return result;
      }
      // Both steps count as attempts. The pass-1 result is held to the full budget, and ++i skips
      // the step just coded.
      result.attempts += 2;
      if (result.length <= std::min(params.budget, cap)) return result;
      ++i;
      continue;
    }
    result.length = attempt(step);
    ++result.attempts;
    if (result.length <= std::min(params.budget, cap)) return result;
  }
  // Here the last step exceeded its own budget but not the cap, so it is kept.
  if (result.length <= cap) return result;
  result.length = attempt(kOverCap);
  ++result.attempts;
  if (result.length <= cap) return result;
  result.length = coder_.EncodeAllFlat(frame, payload);
  result.fallback = true;
  return result;
}

}  // namespace qvf
