// Skip, flat and motion acceptance tests for the blocks of a macroblock,
// with their per-frame statistics caches.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/block_shape.h"
#include "codec/block_test_kernels.h"
#include "codec/cpu_level.h"
#include "codec/frame_types.h"

namespace qvf {

class MotionSearch;

// The tests read the current frame and reference; their statistics do not
// depend on the attempt parameters (except the flat abandon rule, see Flat),
// so rate control can code one frame many times at the cost of one.
class BlockTests {
 public:
  // Every level gives the same answers; a level above BestCpuLevel() falls
  // back to it.
  explicit BlockTests(CpuLevel level = BestCpuLevel());
  ~BlockTests();
  CpuLevel simd() const { return simd_; }
  // Whether this level sizes a still macroblock by StillAnswers::Count
  // rather than by the coder's walk.
  bool HasStillCounter() const { return kernels_->countStill != nullptr; }
  BlockTests(const BlockTests&) = delete;
  BlockTests& operator=(const BlockTests&) = delete;

  // The frames must stay alive, and unchanged from one ClearCaches call to
  // the next.
  void SetFrames(const WorkingFrame* current, const ReferenceFrame* reference);
  // Forgets every statistic; call before the first attempt of each frame.
  void ClearCaches();
  // Changes with every ClearCaches call.
  uint32_t generation() const { return generation_; }
  void SetParams(const AttemptParams& params);
  const AttemptParams& params() const { return params_; }
  // Selects the macroblock (0..599) the tests below refer to.
  void SetMacroblock(int m);

  // May the block be copied unchanged from the reference?
  bool Skip(int shape, int index) { return SkipAt(kShapes[shape].firstSlot + index, kShapes[shape].sizeClass); }
  // May the block be filled with its mean colour (returned as a 15-bit value,
  // only where it may)?
  bool Flat(int shape, int index, uint16_t* colour) {
    return FlatAt(shape, kShapes[shape].firstSlot + index, colour);
  }
  // The same by slot within the macroblock, for callers that walk slots and
  // already know the shape (and, for skip, its size class).
  bool SkipAt(int slot, int sizeClass) const { return mbSkip_[slot] < skipBelow_[sizeClass]; }
  bool FlatAt(int shape, int slot, uint16_t* colour) {
    const bool flat = FlatAnswer(shape, slot);
    // The colours are another line: read only where used.
    if (flat) *colour = mbColour_[slot];
    return flat;
  }
  // FlatAt without the colour.
  bool FlatAnswer(int shape, int slot) {
    FlatEntry& e = mbFlat_[slot];
    // Only deviations of 48 or more (bins 6 and 7) can be abandoned.
    const bool accepted = e.bin <= flatLimit_[slot];
    if (e.bin <= 6) return accepted;
    // Once the computation in use is settled for this pass and its answer
    // known, no call is needed; nor for noting the first computation of a
    // rejected block.
    const int count = e.state & kFlatCountMask;
    if (count == 0 && !accepted) {
      e.state = uint8_t(1 | (params_.pass < 5 ? kFlatWithRule : 0));
      return false;
    }
    if (count != 0 && (params_.pass <= 5 || count == 2)) {
      if (!accepted || !(e.state & kFlatWithRule)) return accepted;
      if (e.state & kFlatAnswerKnown) return !(e.state & kFlatAbandoned);
    }
    return FlatLargeDeviation(e, shape, slot - kShapes[shape].firstSlot);
  }
  // SkipAt, then FlatAt, for the blocks of the current macroblock, as a
  // value a walk keeps in registers (defined below).
  class StillAnswers;
  StillAnswers Still();

  // The slot's flat colour in the current macroblock.
  uint16_t FlatColourAt(int slot) const { return mbColour_[slot]; }
  // The slot's flat entry (deviation / 8 + 1, at most 8), its first
  // computation noted as FlatAt would, without answering.
  int FlatBin(int slot) {
    FlatEntry& e = mbFlat_[slot];
    if (e.bin > 6 && (e.state & kFlatCountMask) == 0) e.state = uint8_t(1 | (params_.pass < 5 ? kFlatWithRule : 0));
    return e.bin;
  }
  // The largest flat entry that passes in a size class, shapes accepted
  // outright aside.
  int FlatPass(int sizeClass) const { return flatPass_[sizeClass]; }

  // May the block be copied from a displaced place (returned as a motion code)?
  bool Motion(int shape, int index, uint8_t* code);

  // The block's mean colour as blue, green, red.
  void MeanColour(int shape, int index, uint8_t bgr[3]) const;

 private:
  // FlatEntry::state of the bins 6 and 7: computations this frame (as a
  // count of 0..2, it decides whether the abandon rule holds), whether the
  // computation in use had the rule, and the rule's answer once known.
  static constexpr uint8_t kFlatCountMask = 3;
  static constexpr uint8_t kFlatWithRule = 4;
  static constexpr uint8_t kFlatAnswerKnown = 8;
  static constexpr uint8_t kFlatAbandoned = 16;

  int BlockOffset(int shape, int index) const {
    const BlockPos p = ShapePosition(shape, index);
    return mbOffset_ + 3 * p.x + kRowBytes24 * p.y;
  }
  bool FlatLargeDeviation(FlatEntry& e, int shape, int index);
  bool Abandoned(int shape, int index) const;
  // For StillAnswers: the flat answer of bins that may be abandoned (1
  // flat, 2 neither).
  int FlatSlow(int slot);
  void PrepareBlockStats();

  CpuLevel simd_;
  const BlockTestKernels* kernels_;
  const uint8_t* cur_ = nullptr;
  const uint8_t* ref_ = nullptr;
  AttemptParams params_;
  // From params_: per size class, the largest skip and flat entry that
  // passes (an entry is the difference or deviation / 8 + 1), the skip
  // test's as a bound on the difference, and the first shape the pass
  // accepts as flat outright.
  uint8_t skipPass_[5] = {}, flatPass_[5] = {}, skipBelow_[5] = {};
  int firstOutright_ = kShapeCount;
  // Per slot: the largest flat entry that passes (255 where the shape
  // passes outright).
  uint8_t flatLimit_[kBlocksPerMacroblock] = {};
  // Per slot: skipBelow_ of its size class.
  uint8_t skipBelowBySlot_[kBlocksPerMacroblock] = {};
  int mbOffset_ = 0;

  // Per macroblock, for every block: its statistics.
  using Answers = BlockStats;
  static constexpr int kSlotBase = BlockStats::kSlotBase;
  std::unique_ptr<Answers[]> answers_;
  const uint8_t* mbSkip_ = nullptr;  // the current macroblock's, by slot
  FlatEntry* mbFlat_ = nullptr;
  const uint16_t* mbColour_ = nullptr;
  std::unique_ptr<bool[]> blockStatsReady_;  // per macroblock, this frame

  int macroblock_ = 0;
  uint32_t generation_ = 0;

  // The motion test's searches and their caches.
  std::unique_ptr<MotionSearch> search_;

 public:
  // Stores into the caches cannot make a walk reload its pointers.
  // Answers 0 skip, 1 flat, 2 neither.
  class StillAnswers {
   public:
    explicit StillAnswers(BlockTests& t)
        : skip_(t.mbSkip_),
          flat_(t.mbFlat_),
          skipBelow_(t.skipBelowBySlot_),
          flatLimit_(t.flatLimit_),
          tests_(&t),
          firstState_(uint8_t(1 | (t.params_.pass < 5 ? kFlatWithRule : 0))),
          redo_(t.params_.pass > 5) {}
    int operator()(int slot) const {
      if (skip_[slot] < skipBelow_[slot]) return 0;
      FlatEntry& e = flat_[slot];
      const int bin = e.bin;
      if (bin <= flatLimit_[slot]) return bin <= 6 ? 1 : tests_->FlatSlow(slot);
      // Rejected: only the first computation is noted, as FlatAt does.
      if (bin > 6) {
        const int count = e.state & kFlatCountMask;
        if (count == 0)
          e.state = firstState_;
        else if (count == 1 && redo_)
          return tests_->FlatSlow(slot);
      }
      return 2;
    }
    // Whether Count serves these parameters: no flat answer needs the
    // pixels (as at pass 0).
    bool Countable() const;
    // Adds the code bits and colours of the macroblock's walk to *bits and
    // *colours. Unlike the walk it does not note the flat entries it asks
    // (BlockCoder has the walk do it when it matters). Only where the
    // level has a counter (HasStillCounter).
    void Count(int* bits, int* colours) const { tests_->kernels_->countStill(Inputs(), bits, colours); }
    // What the counter reads.
    StillInputs Inputs() const { return {skip_, flat_, skipBelow_, flatLimit_}; }

   private:
    const uint8_t* skip_;
    FlatEntry* flat_;
    const uint8_t* skipBelow_;
    const uint8_t* flatLimit_;
    BlockTests* tests_;
    uint8_t firstState_;  // a first computation's state at this pass
    bool redo_;           // the pass computes bins 6 and 7 a second time
  };
};

inline BlockTests::StillAnswers BlockTests::Still() { return StillAnswers(*this); }

}  // namespace qvf
