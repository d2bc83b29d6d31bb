// For tests that walk the vector levels: a level this processor (or
// PLUMTREE_CPU) does not run is noted, and the test ends skipped naming it
// rather than passing as if it had run.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "codec/cpu_level.h"

namespace qvf {

class LevelWalk {
 public:
  bool Runs(CpuLevel level) {
    if (CpuRuns(level)) return true;
    const std::string name = std::string(" ") + CpuLevelName(level);
    if (skipped_.find(name) == std::string::npos) skipped_ += name;
    return false;
  }
  const std::string& skipped() const { return skipped_; }

 private:
  std::string skipped_;
};

}  // namespace qvf

// At the end of the test body, after every level that runs has passed.
#define SKIP_LEVELS_NOT_RUN(walk) \
  if (!(walk).skipped().empty()) GTEST_SKIP() << "levels not run here:" << (walk).skipped()
