#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "codec/block_tests.h"
#include "tests/codec/synthetic_scene.h"
#include "tests/codec/level_walk.h"

namespace qvf {
namespace {

// Answers of the motion test for every block of a frame, asked macroblock
// by macroblock in a shuffled order of blocks (the search keeps statistics
// of the macroblock at hand and of blocks it has searched), at each
// tolerance that changes the acceptance limit.
std::vector<int> AllAnswers(CpuLevel simd, const WorkingFrame& cur, const ReferenceFrame& ref) {
  BlockTests tests(simd);
  tests.SetFrames(&cur, &ref);
  tests.ClearCaches();
  std::vector<std::pair<int, int>> blocks;
  for (int s = 0; s < kShapeCount; ++s)
    for (int a = 0; a < kShapes[s].count; ++a) blocks.emplace_back(s, a);
  std::mt19937 rng(5);
  std::vector<int> answers;
  for (int m = 0; m < kMacroblocks; ++m) {
    tests.SetMacroblock(m);
    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (int t : {0, 1, 2}) {
      AttemptParams p;
      p.tolerance.fill(uint8_t(t));
      p.pass = 1;
      p.mode = 3;
      p.budget = 100000;
      tests.SetParams(p);
      for (const auto& [s, a] : blocks) {
        uint8_t code = 0;
        const bool accepted = tests.Motion(s, a, &code);
        answers.push_back((m << 20) | (s << 16) | (a << 9) | (accepted << 8) | code);
      }
    }
  }
  return answers;
}

TEST(MotionSearch, EverySimdLevelGivesThePortableAnswersOnEveryBlock) {
  LevelWalk levels;
  struct Content {
    const char* what;
    int noise;  // per-byte noise on the current picture, -1: the scene unchanged
    int frame;  // the current picture's camera frame; the reference's is 10
  };
  const Content contents[] = {{"moving scene", 0, 12}, {"noisy scene", 30, 11}, {"still scene", -1, 10}};
  for (const Content& c : contents) {
    SCOPED_TRACE(c.what);
    auto cur = std::make_unique<WorkingFrame>();
    auto ref = std::make_unique<ReferenceFrame>();
    testing::SyntheticScene(3).RenderPair(10, c.frame, ref->data(), cur->data());
    std::mt19937 rng(9);
    if (c.noise > 0)
      for (auto& b : *cur) b = uint8_t(std::clamp(int(b) + int(rng() % (2 * c.noise + 1)) - c.noise, 0, 255));
    const std::vector<int> want = AllAnswers(CpuLevel::kPortable, *cur, *ref);
    for (const auto simd : {CpuLevel::kSse2, CpuLevel::kAvx2, CpuLevel::kAvx512}) {
      if (!levels.Runs(simd)) continue;
      SCOPED_TRACE(int(simd));
      const std::vector<int> got = AllAnswers(simd, *cur, *ref);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "macroblock " << (want[i] >> 20) << " shape " << ((want[i] >> 16) & 15)
                                   << " index " << ((want[i] >> 9) & 127);
    }
  }
  SKIP_LEVELS_NOT_RUN(levels);
}

}  // namespace
}  // namespace qvf
