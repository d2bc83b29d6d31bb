// Codes one working frame into a block-coded payload under one attempt's
// parameters: each macroblock becomes a tree of halvings whose leaves are
// skipped, flat-filled, motion-copied or (2-pixel blocks) raw.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/bit_packing.h"
#include "codec/block_tests.h"
#include "codec/frame_types.h"

namespace qvf {

class BlockCoder {
 public:
  // The coder asks `tests` (frames, caches and parameters set by the caller).
  explicit BlockCoder(BlockTests& tests);

  // Runs one attempt with the parameters set on the tests. Returns the exact
  // payload length after writing it to `payload` (room for
  // kMaxAttemptPayload bytes); at pass 0 it may instead stop early and return
  // a running estimate above the budget, leaving `payload` meaningless.
  int EncodeAttempt(const WorkingFrame& frame, uint8_t* payload);

  // EncodeAttempt at pass 1 in Mode 0 together with its twin: the
  // half-budget attempt with the same levels at pass 0, which differs only
  // in the 2-pixel blocks (levels up to 2, so their large deviations never
  // pass). When the twin's payload is at most `twinLimit` bytes it is the
  // one written (*twinKept set), else the pass 1 payload. Returns the
  // length written.
  int EncodeAttemptWithTwin(const WorkingFrame& frame, uint8_t* payload, int twinLimit, bool* twinKept);

  // Last resort that always fits any chunk: every macroblock one flat 8x8
  // block in its mean colour (1,432 bytes). Returns the payload length.
  int EncodeAllFlat(const WorkingFrame& frame, uint8_t* payload);

  // The blocks the last complete payload fills, when it has no motion
  // codes (else null): per macroblock m, entries [end[m - 1], end[m]) of
  // `slots` in coding order, each a slot, with kRawLeaf for a raw 2-pixel
  // block; their colours are `colours`, in the payload's order. Every other
  // block is skipped, so the decoded picture follows without decoding.
  struct Leaves {
    const uint16_t* slots;
    const int* end;
    const uint16_t* colours;
  };
  static constexpr uint16_t kRawLeaf = 0x100;
  const Leaves* leaves() const { return leavesValid_ ? &leaves_ : nullptr; }

 private:
  // Blocks by slot among the macroblock's 161.
  void CodeNode(int slot);
  // CodeNode(0) for attempts without motion; the sink takes the codes (a
  // writer into the streams, or a counter of their sizes).
  template <class Sink>
  void WalkStill(Sink& sink);
  void CodeStill();
  void CountStill(int& bits, int& colours);
  // Sizing by vectors notes no flat entries. Only a pass 5 attempt depends
  // on those notes, and few frames get there: the walks of the attempts
  // that stopped early are run before one. An attempt that did not stop
  // has its walk run anyway.
  struct Unnoted {
    AttemptParams params;
    int macroblocks;
  };
  static constexpr int kMaxUnnoted = 8;
  void NoteFlats();
  struct StreamSink;
  struct CountSink;
  struct TwinSink;
  bool AnyTestAccepts(int slot);
  void PutRaw(PayloadStreams& s, int slot);
  // The two pixels of a 2-pixel block, as 15-bit colours.
  void RawColours(int slot, uint16_t* out) const;

  // An attempt's streams and the blocks they fill. There are two: a kept
  // twin is built in the one the pass 1 attempt did not write.
  struct Output {
    Output();
    PayloadStreams streams;
    std::unique_ptr<uint16_t[]> leafSlots;
    std::unique_ptr<int[]> leafEnd;
    int nleaves = 0;
  };
  void Use(Output& o);

  // Where the twin's codes differ from the pass 1 attempt's: below a block
  // split into 2-pixel halves, the split code and two leaves (at `bit`,
  // `colour`, `leaf` of the pass 1 streams, up to the ends) are the twin's
  // `code` (`nbits` bits), colours and leaves instead.
  struct Patch {
    int bit, colour, leaf;
    int bitEnd, colourEnd, leafEnd;
    uint16_t code;
    uint8_t nbits, ncolours, nleaves;
    uint16_t colours[4];
    uint16_t leaves[2];
  };
  // At most one per pair of 2-pixel blocks.
  static constexpr int kMaxPatches = kMacroblocks * 16;
  void BuildTwin(const Output& main, Output& twin, int npatches);

  BlockTests& tests_;
  Output outputs_[2];
  Output* o_ = nullptr;  // the one attempts write and leaves() shows
  std::unique_ptr<Patch[]> patches_;
  const uint8_t* frame_ = nullptr;
  int mbOffset_ = 0;
  bool motion_ = false;
  bool leavesValid_ = false;
  Unnoted unnoted_[kMaxUnnoted];
  int nunnoted_ = 0;
  uint32_t unnotedGeneration_ = 0;  // of the tests' caches they belong to
  Leaves leaves_;
};

}  // namespace qvf
