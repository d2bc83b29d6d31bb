/*
 * Codes a working frame macroblock by macroblock as a tree of halvings, asking the BlockTests at
 * each slot whether the block is skipped, flat, motion-copied, raw or split, and appending codes,
 * colours and motion bytes to PayloadStreams. Attempts with motion recurse through CodeNode.
 * Attempts without motion walk the tree in WalkStill with a sink that writes the streams, counts
 * their sizes, or writes them while recording patches for a twin attempt. Two Output buffers
 * exist; o_ names the one written, and Use must re-point leaves_ whenever o_ changes. Pass 0
 * attempts may stop early on a size estimate, and those sized by vectors are remembered so
 * NoteFlats can replay their walks before a pass 5 attempt.
 */
#include "codec/block_coder.h"

#include <algorithm>

#include "codec/block_tree.h"

namespace qvf {

// Each filled leaf takes at least one colour, so nleaves never exceeds ncolours and kMaxColours
// slots are enough.
BlockCoder::Output::Output() : leafSlots(new uint16_t[kMaxColours]), leafEnd(new int[kMacroblocks]) {}

BlockCoder::BlockCoder(BlockTests& tests) : tests_(tests), patches_(new Patch[kMaxPatches]) { Use(outputs_[0]); }

void BlockCoder::Use(Output& o) {
  o_ = &o;
  // leaves_ holds raw pointers into o's buffers, so it must be reset on every switch of o_.
  leaves_ = {o.leafSlots.get(), o.leafEnd.get(), o.streams.colours()};
}

int BlockCoder::EncodeAttempt(const WorkingFrame& frame, uint8_t* payload) {
  frame_ = frame.data();
  o_->streams.Clear();
  const AttemptParams& params = tests_.params();
  // Where the Mode and pass allow no motion, the test is not asked at all.
  motion_ = !(params.mode == 0 || params.mode == 1 || (params.mode == 2 && params.pass == 0));
  // The leaves list describes the payload only when it has no motion codes.
  leavesValid_ = !motion_;
  o_->nleaves = 0;
  // Recorded attempts belong to one generation of the tests' caches; on a new generation they are
  // dropped unreplayed.
  if (tests_.generation() != unnotedGeneration_) {
    nunnoted_ = 0;
    unnotedGeneration_ = tests_.generation();
  }
  if (params.pass >= 5 && nunnoted_ != 0) NoteFlats();
  if (!motion_ && params.pass == 0) {
    // Half-budget attempts mostly fail: sizes alone decide that, and only
    // an attempt that fits is walked again to write its streams.
    int bits = 0, colours = 0;
    const bool vectors = tests_.HasStillCounter() && tests_.Still().Countable();
    for (int m = 0; m < kMacroblocks; ++m) {
      tests_.SetMacroblock(m);
      if (vectors)
        tests_.Still().Count(&bits, &colours);
      else
        CountStill(bits, colours);
      // This has no motion bytes because the pass has no motion; the 4 is the two 16-bit section
      // lengths. For example, 8000 bits and 1000 colours give 1000 + 2000 + 4 = 3004 bytes.
      const int estimate = bits / 8 + 2 * colours + 4;
      if (estimate > params.budget) {
        if (vectors) {
          // A full list is replayed first to make room.
          if (nunnoted_ == kMaxUnnoted) NoteFlats();
          // m + 1 is the number of macroblocks counted, so NoteFlats replays exactly those.
          unnoted_[nunnoted_++] = {params, m + 1};
        }
        return estimate;
      }
    }
  }
  for (int m = 0; m < kMacroblocks; ++m) {
    tests_.SetMacroblock(m);
    mbOffset_ = MacroblockOffset(m);
    if (motion_)
      CodeNode(0);
    else
      CodeStill();
    // Cumulative, so macroblock m owns leaves [leafEnd[m - 1], leafEnd[m]).
    o_->leafEnd[m] = o_->nleaves;
    if (params.pass == 0) {
      const int estimate = o_->streams.nbits() / 8 + 2 * o_->streams.ncolours() + o_->streams.nbytes() + 4;
      // Only pass 0 stops early. The returned value is an estimate, and the payload is left
      // unwritten.
      if (estimate > params.budget) return estimate;
    }
  }
  return o_->streams.Pack(payload);
}

int BlockCoder::EncodeAllFlat(const WorkingFrame& frame, uint8_t* payload) {
  frame_ = frame.data();
  o_->streams.Clear();
  uint8_t bgr[3];
  for (int m = 0; m < kMacroblocks; ++m) {
    tests_.SetMacroblock(m);
    tests_.MeanColour(kShape8x8, 0, bgr);
    o_->streams.PutBits(0b111, 3);
    o_->streams.PutColour(PackColour(bgr[0], bgr[1], bgr[2]));
    // Slot 0 is the whole 8x8 root, so each macroblock has one flat leaf.
    o_->leafSlots[m] = 0;
    o_->leafEnd[m] = m + 1;
  }
  leavesValid_ = true;
  return o_->streams.Pack(payload);
}


// Inlined: it runs twice for most split nodes.
__attribute__((always_inline)) inline bool BlockCoder::AnyTestAccepts(int slot) {
  // The colour and motion code found are discarded; only whether some test accepts the half
  // matters.
  const TreeNode& n = kTree.node[slot];
  uint16_t colour;
  uint8_t code;
  return tests_.SkipAt(slot, n.sizeClass) || tests_.FlatAt(n.shape, slot, &colour) ||
         (motion_ && tests_.Motion(n.shape, n.index, &code));
}

void BlockCoder::RawColours(int slot, uint16_t* out) const {
  const TreeNode& n = kTree.node[slot];
  const uint8_t* a = frame_ + mbOffset_ + n.byteOffset;
  // The second pixel is to the right of a 2x1 block, below a 1x2 block.
  const uint8_t* b = n.shape == kShape2x1 ? a + 3 : a + kRowBytes24;
  out[0] = PackColour(a[0], a[1], a[2]);
  out[1] = PackColour(b[0], b[1], b[2]);
}

void BlockCoder::PutRaw(PayloadStreams& s, int slot) {
  uint16_t colours[2];
  RawColours(slot, colours);
  s.PutBits(0b111, 3);
  s.PutColour(colours[0]);
  s.PutColour(colours[1]);
}

// Without motion both orders of the tests are skip, then flat; the tree is
// walked with an explicit stack, halves pushed second-first. A half whose
// answer the split look-ahead found carries it on the stack: asking again
// within the attempt would give the same.
template <class Sink>
__attribute__((always_inline)) inline void BlockCoder::WalkStill(Sink& sink) {
  // An answer lives in the high byte so a stack entry can hold a slot in its low byte and an
  // answer already found. Zero means the answer is not yet known.
  enum : uint16_t { kUnknown = 0, kSkip = 1 << 8, kFlat = 2 << 8, kNeither = 3 << 8 };
  const BlockTests::StillAnswers answers = tests_.Still();
  // Maps the tests' answers 0, 1 and 2 to kSkip, kFlat and kNeither.
  auto ask = [&answers](int slot) { return uint16_t((answers(slot) + 1) << 8); };
  uint16_t stack[kBlocksPerMacroblock];
  int top = 0;
  stack[top++] = 0;
  while (top != 0) {
    const int entry = stack[--top];
    const int slot = entry & 0xFF;
    const TreeNode& n = kTree.node[slot];
    // An answer carried from the look-ahead is used as is.
    const int answer = (entry & ~0xFF) == kUnknown ? ask(slot) : entry & ~0xFF;
    if (answer == kSkip) {
      sink.Skip();
      continue;
    }
    if (answer == kFlat) {
      sink.Flat(slot, n.twoPixel);
      continue;
    }
    if (n.twoPixel) {
      sink.Raw(slot);
      continue;
    }
    // Blocks split into 2-pixel halves: the twin's own cost.
    if constexpr (Sink::kTwin)
      if (n.shape >= kShape1x4) sink.Lower(slot);
    if (n.twoOrientations) {
      const int a = n.half[0][0], b = n.half[0][1];
      const uint16_t first = ask(a);
      // The second half is asked only when needed. If the first is accepted, the second stays
      // unknown and is asked when popped.
      const uint16_t second = first == kNeither ? ask(b) : uint16_t(kUnknown);
      if (first == kNeither && second == kNeither) {
        sink.Split(n.code[1], 3);
        // The other orientation's halves were never asked, so they are pushed without answers.
        stack[top++] = n.half[1][1];
        stack[top++] = n.half[1][0];
      } else {
        sink.Split(n.code[0], 3);
        // Second half pushed first so the first half is popped and coded first.
        stack[top++] = uint16_t(b | second);
        stack[top++] = uint16_t(a | first);
      }
    } else {
      sink.Split(n.code[0], 2);
      stack[top++] = n.half[0][1];
      stack[top++] = n.half[0][0];
    }
  }
}

// Writes the codes to a set of streams and notes the blocks they fill.
struct BlockCoder::StreamSink {
  static constexpr bool kTwin = false;
  BlockCoder& c;
  Output& o;
  void Skip() { o.streams.PutBits(0b00, 2); }
  void Flat(int slot, bool twoPixel) {
    // In 2-pixel blocks 1 1 0 is flat, 1 1 1 raw.
    o.streams.PutBits(twoPixel ? 0b110 : 0b111, 3);
    o.streams.PutColour(c.tests_.FlatColourAt(slot));
    // Skipped blocks are not listed; only filled blocks are.
    o.leafSlots[o.nleaves++] = uint16_t(slot);
  }
  void Raw(int slot) {
    c.PutRaw(o.streams, slot);
    o.leafSlots[o.nleaves++] = uint16_t(slot | kRawLeaf);
  }
  void Split(int code, int n) { o.streams.PutBits(uint32_t(code), n); }
};

struct BlockCoder::CountSink {
  static constexpr bool kTwin = false;
  int bits = 0, colours = 0;
  void Skip() { bits += 2; }
  void Flat(int, bool) {
    bits += 3;
    colours += 1;
  }
  void Raw(int) {
    bits += 3;
    colours += 2;
  }
  void Split(int, int n) { bits += n; }
};

// Writes the pass 1 attempt's streams and notes where its twin differs:
// only below a block split into 2-pixel halves, whose split code and two
// leaves Lower replaces with the twin's own. The twin's streams are those
// with the patches applied.
struct BlockCoder::TwinSink {
  static constexpr bool kTwin = true;
  StreamSink out;
  Patch* patch;      // the next one
  int replaced = 0;  // codes still to leave out of the twin
  int flatPass = 0;  // the twin's for 2-pixel blocks
  // The twin's sizes minus the pass 1 attempt's.
  int bits = 0, colours = 0, leaves = 0;

  void Code() {
    // Lower sets replaced to 3: the split code and its two 2-pixel leaves. The third code closes
    // the patch.
    if (replaced == 0 || --replaced != 0) return;
    // Lower has already advanced patch, so patch[-1] is the one being closed.
    Patch& p = patch[-1];
    const Output& o = out.o;
    p.bitEnd = o.streams.nbits();
    p.colourEnd = o.streams.ncolours();
    p.leafEnd = o.nleaves;
    // Removes the span of the pass 1 attempt that the patch replaces. For example, a 3-bit split
    // and two raw leaves take 9 bits and 4 colours. A twin with a 3-bit split and two skips adds 7
    // bits and 0 colours, for a net -2 bits and -4 colours.
    bits -= p.bitEnd - p.bit;
    colours -= p.colourEnd - p.colour;
    leaves -= p.leafEnd - p.leaf;
  }
  void Skip() {
    out.Skip();
    Code();
  }
  void Flat(int slot, bool twoPixel) {
    out.Flat(slot, twoPixel);
    Code();
  }
  void Raw(int slot) {
    out.Raw(slot);
    Code();
  }
  void Split(int code, int n) {
    out.Split(code, n);
    Code();
  }
  // 0 skip, 1 flat, 2 neither, for the twin.
  int Answer(int slot) {
    const TreeNode& n = kTree.node[slot];
    BlockTests& t = out.c.tests_;
    if (t.SkipAt(slot, n.sizeClass)) return 0;
    // The twin counts a block as flat when its bin is within the twin's flat pass.
    return t.FlatBin(slot) <= flatPass ? 1 : 2;
  }
  void Leaf(Patch& p, int slot) {
    switch (Answer(slot)) {
      case 0:
        // At most 3 + 3 + 3 = 9 bits, so the code fits in 16 bits.
        p.code = uint16_t(p.code << 2);
        p.nbits += 2;
        break;
      case 1:
        p.code = uint16_t(p.code << 3 | 0b110);
        p.nbits += 3;
        p.colours[p.ncolours++] = out.c.tests_.FlatColourAt(slot);
        p.leaves[p.nleaves++] = uint16_t(slot);
        break;
      default:
        p.code = uint16_t(p.code << 3 | 0b111);
        p.nbits += 3;
        out.c.RawColours(slot, p.colours + p.ncolours);
        p.ncolours += 2;
        p.leaves[p.nleaves++] = uint16_t(slot | kRawLeaf);
    }
  }
  void Lower(int slot) {
    const TreeNode& n = kTree.node[slot];
    Patch& p = *patch++;
    const Output& o = out.o;
    p.bit = o.streams.nbits();
    p.colour = o.streams.ncolours();
    p.leaf = o.nleaves;
    int k = 0;
    if (n.twoOrientations) {
      // Same orientation rule as the walk, but with the twin's answers.
      if (Answer(n.half[0][0]) == 2 && Answer(n.half[0][1]) == 2) k = 1;
      p.code = n.code[k];
      p.nbits = 3;
    } else {
      p.code = n.code[0];
      p.nbits = 2;
    }
    p.ncolours = p.nleaves = 0;
    Leaf(p, n.half[k][0]);
    Leaf(p, n.half[k][1]);
    bits += p.nbits;
    colours += p.ncolours;
    leaves += p.nleaves;
    replaced = 3;
  }
};

int BlockCoder::EncodeAttemptWithTwin(const WorkingFrame& frame, uint8_t* payload, int twinLimit, bool* twinKept) {
  frame_ = frame.data();
  motion_ = false;
  leavesValid_ = true;
  Output& main = *o_;
  // The twin goes into whichever Output the pass 1 attempt is not writing.
  Output& twin = &main == &outputs_[0] ? outputs_[1] : outputs_[0];
  main.streams.Clear();
  main.nleaves = 0;
  TwinSink sink{{*this, main}, patches_.get(), 0, tests_.FlatPass(4)};
  bool alive = true;
  for (int m = 0; m < kMacroblocks; ++m) {
    tests_.SetMacroblock(m);
    mbOffset_ = MacroblockOffset(m);
    if (alive) {
      WalkStill(sink);
      // The twin's leaf ends are the main's ends shifted by the leaf difference so far.
      twin.leafEnd[m] = main.nleaves + sink.leaves;
      // The running size never exceeds the packed one.
      alive = (main.streams.nbits() + sink.bits) / 8 + 2 * (main.streams.ncolours() + sink.colours) + 4 <= twinLimit;
    } else {
      CodeStill();
    }
    main.leafEnd[m] = main.nleaves;
  }
  const int twinBits = main.streams.nbits() + sink.bits;
  const int twinColours = main.streams.ncolours() + sink.colours;
  *twinKept = alive && 4 + 4 * ((twinBits + 31) / 32) + 2 * twinColours <= twinLimit;
  if (*twinKept) {
    // The patch pointer's advance gives the patch count.
    BuildTwin(main, twin, int(sink.patch - patches_.get()));
    // The twin becomes what leaves() shows and what Pack writes.
    Use(twin);
  }
  return o_->streams.Pack(payload);
}

// The twin's streams and leaves: the pass 1 attempt's with the patches in.
void BlockCoder::BuildTwin(const Output& main, Output& twin, int npatches) {
  // Patches are in stream order. Each one copies the main streams up to its start, inserts its own
  // codes and skips the main's span to its ends.
  twin.streams.Clear();
  twin.nleaves = 0;
  int bit = 0, colour = 0, leaf = 0;
  auto copyTo = [&](int bitEnd, int colourEnd, int leafEnd) {
    twin.streams.AppendBits(main.streams, bit, bitEnd - bit);
    twin.streams.AppendColours(main.streams, colour, colourEnd - colour);
    std::copy(main.leafSlots.get() + leaf, main.leafSlots.get() + leafEnd, twin.leafSlots.get() + twin.nleaves);
    twin.nleaves += leafEnd - leaf;
  };
  for (const Patch* p = patches_.get(); p != patches_.get() + npatches; ++p) {
    copyTo(p->bit, p->colour, p->leaf);
    twin.streams.PutBits(p->code, p->nbits);
    for (int i = 0; i < p->ncolours; ++i) twin.streams.PutColour(p->colours[i]);
    for (int i = 0; i < p->nleaves; ++i) twin.leafSlots[twin.nleaves++] = p->leaves[i];
    bit = p->bitEnd;
    colour = p->colourEnd;
    leaf = p->leafEnd;
  }
  copyTo(main.streams.nbits(), main.streams.ncolours(), main.nleaves);
}

void BlockCoder::CodeStill() {
  StreamSink sink{*this, *o_};
  WalkStill(sink);
}

void BlockCoder::NoteFlats() {
  // Params are saved because replaying sets each recorded attempt's params, and they are restored
  // afterwards.
  const AttemptParams params = tests_.params();
  for (int i = 0; i < nunnoted_; ++i) {
    tests_.SetParams(unnoted_[i].params);
    int bits = 0, colours = 0;
    for (int m = 0; m < unnoted_[i].macroblocks; ++m) {
      tests_.SetMacroblock(m);
      // The counts are discarded; only the walks' calls on the tests matter.
      CountStill(bits, colours);
    }
  }
  nunnoted_ = 0;
  tests_.SetParams(params);
}

void BlockCoder::CountStill(int& bits, int& colours) {
  // The sink starts from the caller's totals, so counts add up across macroblocks.
  CountSink sink{bits, colours};
  WalkStill(sink);
  bits = sink.bits;
  colours = sink.colours;
}

void BlockCoder::CodeNode(int slot) {
  PayloadStreams& s = o_->streams;
  const TreeNode& n = kTree.node[slot];
  const int shape = n.shape, index = n.index;
  uint16_t colour;
  uint8_t code;
  if (tests_.SkipAt(slot, n.sizeClass)) {
    s.PutBits(0b00, 2);
    return;
  }
  // For shapes up to 4x2, flat is tried before motion. For smaller shapes, motion comes first,
  // then flat, then raw for 2-pixel blocks.
  if (shape <= kShape4x2) {
    if (tests_.FlatAt(shape, slot, &colour)) {
      s.PutBits(0b111, 3);
      s.PutColour(colour);
      return;
    }
    if (motion_ && tests_.Motion(shape, index, &code)) {
      s.PutBits(0b01, 2);
      s.PutMotion(code);
      return;
    }
  } else {
    if (motion_ && tests_.Motion(shape, index, &code)) {
      s.PutBits(0b01, 2);
      s.PutMotion(code);
      return;
    }
    if (tests_.FlatAt(shape, slot, &colour)) {
      // In 2-pixel blocks 1 1 0 is flat, 1 1 1 raw.
      s.PutBits(shape >= kShape1x2 ? 0b110 : 0b111, 3);
      s.PutColour(colour);
      return;
    }
    // Shapes from 1x2 on are the 2-pixel blocks, which cannot split, so they end raw.
    if (shape >= kShape1x2) {
      PutRaw(s, slot);
      return;
    }
  }

  int k = 0;
  if (n.twoOrientations) {
    // The other orientation is chosen only when no test accepts either preferred half.
    if (!AnyTestAccepts(n.half[0][0]) && !AnyTestAccepts(n.half[0][1])) k = 1;
    s.PutBits(n.code[k], 3);
  } else {
    s.PutBits(n.code[0], 2);
  }
  CodeNode(n.half[k][0]);
  CodeNode(n.half[k][1]);
}

}  // namespace qvf
