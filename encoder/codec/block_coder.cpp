/*
 * Codes a frame macroblock by macroblock as a tree of blocks: each node, starting at 8x8, is
 * skipped (00), moved (01), filled flat, written raw when it has two pixels, or split into two
 * halves that are coded in turn. EncodeAllFlat instead writes each macroblock as one flat 8x8
 * block.
 */
#include "encoder/codec/block_coder.h"

namespace qvf {

// Returns the packed size or, on pass 0, the size estimate as soon as it exceeds the budget, with
// payload left unwritten.
int BlockCoder::EncodeAttempt(const WorkingFrame& frame, uint8_t* payload) {
  frame_ = frame.data();
  streams_.Clear();
  const AttemptParams& params = tests_.params();
  // Where the Mode and pass allow no motion, the test is not asked at all.
  motion_ = !(params.mode == 0 || params.mode == 1 || (params.mode == 2 && params.pass == 0));
  for (int m = 0; m < kMacroblocks; ++m) {
    tests_.SetMacroblock(m);
    mbOffset_ = MacroblockOffset(m);
    CodeNode(kShape8x8, 0);
    if (params.pass == 0) {
      // Follows Pack's layout: 100 bits, 3 colours and 5 motion bytes give 12 + 6 + 5 + 4 = 27.
      const int estimate = streams_.nbits() / 8 + 2 * streams_.ncolours() + streams_.nbytes() + 4;
      if (estimate > params.budget) return estimate;
    }
  }
  return streams_.Pack(payload);
}

int BlockCoder::EncodeAllFlat(const WorkingFrame& frame, uint8_t* payload) {
  frame_ = frame.data();
  streams_.Clear();
  uint8_t bgr[3];
  for (int m = 0; m < kMacroblocks; ++m) {
    tests_.SetMacroblock(m);
    tests_.MeanColour(kShape8x8, 0, bgr);
    streams_.PutBits(0b111, 3);
    streams_.PutColour(PackColour(bgr[0], bgr[1], bgr[2]));
  }
  return streams_.Pack(payload);
}

// Motion is asked only when this attempt allows it, as in CodeNode.
bool BlockCoder::AnyTestAccepts(int shape, int index) {
  uint16_t colour;
  uint8_t code;
  return tests_.Skip(shape, index) || tests_.Flat(shape, index, &colour) ||
         (motion_ && tests_.Motion(shape, index, &code));
}

void BlockCoder::PutRaw(int shape, int index) {
  const BlockPos p = ShapePosition(shape, index);
  const uint8_t* a = frame_ + mbOffset_ + 3 * p.x + kRowBytes24 * p.y;
  // The second pixel is to the right of a 2x1 block, below a 1x2 block.
  const uint8_t* b = shape == kShape2x1 ? a + 3 : a + kRowBytes24;
  streams_.PutBits(0b111, 3);
  streams_.PutColour(PackColour(a[0], a[1], a[2]));
  streams_.PutColour(PackColour(b[0], b[1], b[2]));
}

void BlockCoder::CodeNode(int shape, int index) {
  uint16_t colour;
  uint8_t code;
  if (tests_.Skip(shape, index)) {
    streams_.PutBits(0b00, 2);
    return;
  }
  // Shapes numbered up to kShape4x2 try flat before motion, the others motion first.
  if (shape <= kShape4x2) {
    if (tests_.Flat(shape, index, &colour)) {
      streams_.PutBits(0b111, 3);
      streams_.PutColour(colour);
      return;
    }
    if (motion_ && tests_.Motion(shape, index, &code)) {
      streams_.PutBits(0b01, 2);
      streams_.PutMotion(code);
      return;
    }
  } else {
    if (motion_ && tests_.Motion(shape, index, &code)) {
      streams_.PutBits(0b01, 2);
      streams_.PutMotion(code);
      return;
    }
    if (tests_.Flat(shape, index, &colour)) {
      // In 2-pixel blocks 1 1 0 is flat, 1 1 1 raw.
      streams_.PutBits(shape >= kShape1x2 ? 0b110 : 0b111, 3);
      streams_.PutColour(colour);
      return;
    }
    // A 2-pixel block that fails every test is not split but written as its two colours.
    if (shape >= kShape1x2) {
      PutRaw(shape, index);
      return;
    }
  }

  Split split = PreferredSplit(shape, index);
  // Where both orientations exist, the other one is taken when no test accepts either half of the
  // preferred split; 101 marks a left-right split.
  if (HasTwoOrientations(shape)) {
    if (!AnyTestAccepts(split.shape, split.first) && !AnyTestAccepts(split.shape, split.second))
      split = OtherSplit(shape, index);
    streams_.PutBits(split.leftRight ? 0b101 : 0b100, 3);
  } else {
    streams_.PutBits(0b10, 2);
  }
  CodeNode(split.shape, split.first);
  CodeNode(split.shape, split.second);
}

}  // namespace qvf
