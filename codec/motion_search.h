// The motion test's search: for a block, the best of the 256 displaced
// candidates in the reference by score, found once per frame.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/block_shape.h"
#include "codec/cpu_level.h"
#include "codec/motion_search_kernels.h"

namespace qvf {

class MotionSearch {
 public:
  // Every level finds the same candidates; a level above BestCpuLevel()
  // falls back to it.
  explicit MotionSearch(CpuLevel level);
  ~MotionSearch();
  MotionSearch(const MotionSearch&) = delete;
  MotionSearch& operator=(const MotionSearch&) = delete;

  // Forgets every search; call before the first attempt of each frame.
  void ClearCaches();
  // The search result of a block of macroblock m of cur, candidates from
  // ref. The frames must stay unchanged from one ClearCaches call to the
  // next.
  MotionEntry Find(const uint8_t* cur, const uint8_t* ref, int m, int shape, int index) {
    if (!entriesReady_[m]) ClearEntries(m);
    MotionEntry& e = entries_[m * kBlocksPerMacroblock + kShapes[shape].firstSlot + index];
    if (e.state == 0) e = Search(cur, ref, m, shape, index);
    return e;
  }

 private:
  void ClearEntries(int m);
  MotionEntry Search(const uint8_t* cur, const uint8_t* ref, int m, int shape, int index);

  const MotionKernels* kernels_;
  // One entry per block of every macroblock, cleared when the macroblock is
  // first searched in a frame.
  std::unique_ptr<MotionEntry[]> entries_;
  std::unique_ptr<bool[]> entriesReady_;
  // The kernels' planes and statistics, and which frame and macroblock they
  // hold.
  std::unique_ptr<MotionWork> work_;
  bool planesReady_ = false;
  int statsMacroblock_ = -1;
};

}  // namespace qvf
