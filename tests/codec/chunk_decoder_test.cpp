#include "codec/chunk_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/bit_packing.h"
#include "codec/block_tree.h"
#include "codec/motion_search_order.h"
#include "tests/codec/level_walk.h"

namespace qvf {
namespace {

// Builds block-coded payloads by hand: bits as a string of '0'/'1'.
struct PayloadBuilder {
  std::string bits;
  std::vector<uint16_t> colours;
  std::vector<uint8_t> motion;

  void AllSkipFrom(int macroblock) {
    for (int m = macroblock; m < kMacroblocks; ++m) bits += "00";
  }
  std::vector<uint8_t> Build() const {
    const size_t words = (bits.size() + 31) / 32;
    std::vector<uint8_t> out(4 + 4 * words + 2 * colours.size() + motion.size());
    StoreLE16(&out[0], uint32_t(4 * words));
    StoreLE16(&out[2], uint32_t(2 * colours.size()));
    for (size_t w = 0; w < words; ++w) {
      uint32_t v = 0;
      for (size_t i = 0; i < 32; ++i) {
        const size_t k = 32 * w + i;
        v = v << 1 | (k < bits.size() && bits[k] == '1');
      }
      StoreLE32(&out[4 + 4 * w], v);
    }
    size_t p = 4 + 4 * words;
    for (uint16_t c : colours) StoreLE16(&out[p], c), p += 2;
    for (uint8_t m : motion) out[p++] = m;
    return out;
  }
};

DecodedPicture Numbered() {
  DecodedPicture pic;
  for (int i = 0; i < kPixels; ++i) pic[i] = uint16_t(i & 0x7FFF);
  return pic;
}

uint16_t At(const DecodedPicture& p, int x, int y) { return p[y * kFrameWidth + x]; }

TEST(ChunkDecoder, AllSkipPayloadIs156BytesAndCopiesTheReference) {
  PayloadBuilder b;
  b.AllSkipFrom(0);
  const auto payload = b.Build();
  ASSERT_EQ(payload.size(), 156u);
  EXPECT_EQ(LoadLE16(&payload[0]), 152u);
  const DecodedPicture ref = Numbered();
  DecodedPicture out;
  ASSERT_EQ(DecodePayload(payload.data(), payload.size(), ref, out), DecodeStatus::kOk);
  EXPECT_EQ(out, ref);
}

TEST(ChunkDecoder, SplitFlatAndMotionFollowTheTreeInPreOrder) {
  // Macroblock 31 (x 8, y 8): split left/right; the left 4x8 is flat, the
  // right 4x8 moves from (+2, -1). Macroblock 32 is flat in another colour.
  PayloadBuilder b;
  for (int m = 0; m < 31; ++m) b.bits += "00";
  b.bits += "101" "111" "01";
  b.colours.push_back(0x1234);
  b.motion.push_back(MotionCode(2, -1));
  b.bits += "111";
  b.colours.push_back(0x0421);
  for (int m = 33; m < kMacroblocks; ++m) b.bits += "00";
  const auto payload = b.Build();
  const DecodedPicture ref = Numbered();
  DecodedPicture out;
  ASSERT_EQ(DecodePayload(payload.data(), payload.size(), ref, out), DecodeStatus::kOk);
  EXPECT_EQ(At(out, 8, 8), 0x1234);
  EXPECT_EQ(At(out, 11, 15), 0x1234);
  EXPECT_EQ(At(out, 12, 8), At(ref, 14, 7));
  EXPECT_EQ(At(out, 15, 15), At(ref, 17, 14));
  EXPECT_EQ(At(out, 16, 8), 0x0421);
  EXPECT_EQ(At(out, 7, 8), At(ref, 7, 8));
  EXPECT_EQ(At(out, 24, 8), At(ref, 24, 8));
}

TEST(ChunkDecoder, TwoBitsOneZeroMeanDifferentThingsByShape) {
  // 8x8 -> 1 0 1 (left/right) -> 4x8 -> 1 0 0 (top/bottom) -> 4x4 -> 1 0 0
  // -> 4x2 -> 1 0 0 -> 4x1 -> 1 0 (its only split) -> 2x1, where 1 0 is
  // motion with delta. The remaining blocks of macroblock 0 are skipped.
  PayloadBuilder b;
  b.bits = "101" "100" "100" "100" "10" "10" "00";  // first 2x1 motion+delta, second 2x1 skip
  b.motion.push_back(0x88);
  b.colours.push_back(0x0001);
  b.bits += "00";        // second 4x1
  b.bits += "00";        // second 4x2
  b.bits += "00";        // lower 4x4
  b.bits += "00";        // right 4x8
  b.AllSkipFrom(1);
  const auto payload = b.Build();
  DecodedPicture ref;
  ref.fill(0x0010);
  ref[0] = 0xFFFF;  // the carry out of the left pixel enters the right one
  DecodedPicture out;
  ASSERT_EQ(DecodePayload(payload.data(), payload.size(), ref, out), DecodeStatus::kOk);
  EXPECT_EQ(out[0], 0x0000);
  EXPECT_EQ(out[1], 0x0012);
  EXPECT_EQ(out[2], 0x0010);
  EXPECT_EQ(out[kFrameWidth], 0x0010);
}

TEST(ChunkDecoder, TwoPixelRawAndFlatCodes) {
  // 8x8 L/R -> 4x8 T/B -> 4x4 L/R -> 2x4 T/B -> 2x2 L/R into two 1x2
  // blocks: the first raw (1 1 1, upper then lower colour), the second flat
  // (1 1 0). Then the lower 2x2, the other 2x4, 4x4 and 4x8 are skipped.
  PayloadBuilder b;
  b.bits = "101" "100" "101" "100" "101" "111" "110" "00" "00" "00" "00";
  b.colours = {0x0011, 0x0022, 0x0033};
  b.AllSkipFrom(1);
  const auto payload = b.Build();
  DecodedPicture ref;
  ref.fill(0x7000);
  DecodedPicture out;
  ASSERT_EQ(DecodePayload(payload.data(), payload.size(), ref, out), DecodeStatus::kOk);
  EXPECT_EQ(out[0], 0x0011);
  EXPECT_EQ(out[kFrameWidth], 0x0022);
  EXPECT_EQ(out[1], 0x0033);
  EXPECT_EQ(out[1 + kFrameWidth], 0x0033);
  EXPECT_EQ(out[2 * kFrameWidth], 0x7000);
}

TEST(ChunkDecoder, MalformedPayloadsGiveAnErrorNotACrash) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    DecodeStatus expected;
  };
  auto motionAtFirstBlock = [](uint8_t code) {
    PayloadBuilder b;
    b.bits = "01";
    b.motion.push_back(code);
    b.AllSkipFrom(1);
    return b.Build();
  };
  auto flatWithoutColour = [] {
    PayloadBuilder b;
    b.bits = "111";
    b.AllSkipFrom(1);
    return b.Build();
  };
  auto motionWithoutByte = [] {
    PayloadBuilder b;
    b.bits = "01";
    b.AllSkipFrom(1);
    return b.Build();
  };
  PayloadBuilder shortCodes;
  shortCodes.bits = std::string(64, '0');
  const Case cases[] = {
      {"empty", {}, DecodeStatus::kTooShort},
      {"three bytes", {4, 0, 0}, DecodeStatus::kTooShort},
      {"B past the end", {0x10, 0, 0, 0, 0, 0}, DecodeStatus::kBadSections},
      {"B not a multiple of 4", {2, 0, 0, 0, 0, 0}, DecodeStatus::kBadSections},
      {"C odd", {0, 0, 1, 0, 0}, DecodeStatus::kBadSections},
      {"no code words", {0, 0, 0, 0}, DecodeStatus::kCodesExhausted},
      {"too few codes", shortCodes.Build(), DecodeStatus::kCodesExhausted},
      {"missing colour", flatWithoutColour(), DecodeStatus::kColoursExhausted},
      {"missing motion byte", motionWithoutByte(), DecodeStatus::kMotionExhausted},
      {"motion before the first pixel", motionAtFirstBlock(0x00), DecodeStatus::kMotionOutside},
  };
  const DecodedPicture ref = Numbered();
  DecodedPicture out;
  for (const Case& c : cases) {
    EXPECT_EQ(DecodePayload(c.payload.data(), c.payload.size(), ref, out), c.expected) << c.what;
    EXPECT_STRNE(DescribeDecodeStatus(c.expected), "");
  }
}

TEST(ChunkDecoder, MotionMayCrossIntoTheNeighbouringRowButNotPastTheEnd) {
  // Macroblock 29 (top right) moved by (+7, 0) reads into row 1's start.
  PayloadBuilder b;
  for (int m = 0; m < 29; ++m) b.bits += "00";
  b.bits += "01";
  b.motion.push_back(MotionCode(7, 0));
  b.AllSkipFrom(30);
  auto payload = b.Build();
  const DecodedPicture ref = Numbered();
  DecodedPicture out;
  ASSERT_EQ(DecodePayload(payload.data(), payload.size(), ref, out), DecodeStatus::kOk);
  EXPECT_EQ(At(out, 239, 0), At(ref, 6, 1));

  // The last macroblock moved by (+7, +7) leaves the picture.
  PayloadBuilder c;
  for (int m = 0; m < 599; ++m) c.bits += "00";
  c.bits += "01";
  c.motion.push_back(MotionCode(7, 7));
  payload = c.Build();
  EXPECT_EQ(DecodePayload(payload.data(), payload.size(), ref, out), DecodeStatus::kMotionOutside);
}

TEST(ChunkDecoder, LowResolutionFrame) {
  // Every unit black except unit (1, 0), which is white; unit (0, 0) uses
  // palette entries 2 and 3 for its first two samples.
  std::vector<uint8_t> payload(1200, 0);
  StoreLE16(&payload[8], 0x7FFF);
  StoreLE16(&payload[10], 0x7FFF);
  StoreLE16(&payload[0], 0x0000);
  StoreLE16(&payload[2], 31);           // c1: red 31
  StoreLE32(&payload[4], 0b1110);       // sample 0: P2, sample 1: P3
  DecodedPicture out;
  const DecodedPicture unused{};
  ASSERT_EQ(DecodePayload(payload.data(), payload.size(), unused, out), DecodeStatus::kOk);
  EXPECT_EQ(At(out, 0, 0), (31 + 1) / 3);       // T(0 + 31) in red
  EXPECT_EQ(At(out, 4, 0), (62 + 1) / 3);       // T(0 + 62)
  EXPECT_EQ(At(out, 12, 8), 0);
  // Towards the white unit: m = avg(0, W, 0), then avg(0, m, 0), avg(m, W, W).
  EXPECT_EQ(At(out, 14, 8), 0x3DEF);
  EXPECT_EQ(At(out, 13, 8), 0x1CE7);
  EXPECT_EQ(At(out, 15, 8), 0x5EF7);
  EXPECT_EQ(At(out, 16, 8), 0x7FFF);
  // The last unit column and row repeat their own samples.
  EXPECT_EQ(At(out, 239, 159), At(out, 236, 156));
  EXPECT_EQ(At(out, 238, 100), At(out, 236, 100));
}

TEST(ChunkDecoder, ReferenceIsBlackBeforeChunkOneAndAfterEvery600th) {
  PayloadBuilder flat;
  for (int m = 0; m < kMacroblocks; ++m) {
    flat.bits += "111";
    flat.colours.push_back(0x7FFF);
  }
  PayloadBuilder skip;
  skip.AllSkipFrom(0);
  const auto white = flat.Build(), same = skip.Build();
  ChunkDecoder dec;
  ASSERT_EQ(dec.Decode(same.data(), same.size()), DecodeStatus::kOk);
  EXPECT_EQ(dec.picture()[0], 0);
  ASSERT_EQ(dec.Decode(white.data(), white.size()), DecodeStatus::kOk);
  for (uint32_t n = 3; n <= 600; ++n) ASSERT_EQ(dec.Decode(same.data(), same.size()), DecodeStatus::kOk);
  EXPECT_EQ(dec.picture()[kPixels - 1], 0x7FFF);  // chunk 600 still sees chunk 599
  ASSERT_EQ(dec.Decode(same.data(), same.size()), DecodeStatus::kOk);
  EXPECT_EQ(dec.chunks(), 601u);
  EXPECT_EQ(dec.picture()[kPixels - 1], 0);  // chunk 601 is decoded against black
}

TEST(ChunkDecoder, SurvivesRandomBytes) {
  std::mt19937 rng(17);
  const DecodedPicture ref = Numbered();
  DecodedPicture out;
  int ok = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> p(rng() % 400);
    for (auto& v : p) v = uint8_t(rng());
    if (p.size() >= 4) {
      // Mostly plausible section lengths, so the tree walk gets exercised.
      StoreLE16(&p[0], uint32_t(4 * (rng() % ((p.size() - 4) / 4 + 1))));
      StoreLE16(&p[2], uint32_t(2 * (rng() % 8)));
    }
    ok += DecodePayload(p.data(), p.size(), ref, out) == DecodeStatus::kOk;
  }
  SUCCEED() << ok << " random payloads decoded";
}

// A random but well-formed tree for one block of macroblock `m`: every
// code of every shape, motion anywhere within reach (only `wild` reaches
// outside the picture).
void RandomBlock(std::mt19937& rng, int m, bool wild, int slot, PayloadBuilder& b, int depth) {
  const TreeNode& n = kTree.node[slot];
  const int choice = int(rng() % (n.twoPixel || depth > 3 ? 5 : 6));
  const bool inner = m >= kMacroblockColumns && m < kMacroblocks - kMacroblockColumns;
  auto motion = [&] { b.motion.push_back(uint8_t(wild || inner ? rng() : 0x88)); };
  switch (choice) {
    case 0: b.bits += "00"; return;
    case 1: b.bits += "01", motion(); return;
    case 2:
      if (n.twoPixel) {
        b.bits += "10", motion(), b.colours.push_back(uint16_t(rng()));
      } else {
        b.bits += "110", motion(), b.colours.push_back(uint16_t(rng()));
      }
      return;
    case 3: b.bits += n.twoPixel ? "110" : "111", b.colours.push_back(uint16_t(rng())); return;
    case 4:
      if (n.twoPixel) {
        b.bits += "111", b.colours.push_back(uint16_t(rng())), b.colours.push_back(uint16_t(rng()));
      } else {
        b.bits += "111", b.colours.push_back(uint16_t(rng() & 0x7FFF));
      }
      return;
    default: {
      b.bits += "10";
      const uint8_t* halves = n.half[0];
      if (n.twoOrientations) {
        const bool other = rng() % 2;
        b.bits += (n.preferLeftRight != other) ? "1" : "0";
        if (other) halves = n.half[1];
      }
      RandomBlock(rng, m, wild, halves[0], b, depth + 1);
      RandomBlock(rng, m, wild, halves[1], b, depth + 1);
    }
  }
}

TEST(ChunkDecoder, EveryVectorLevelDecodesLikeThePlainOne) {
  LevelWalk levels;
  std::mt19937 rng(23);
  const DecodedPicture ref = Numbered();
  auto want = std::make_unique<DecodedPicture>(), got = std::make_unique<DecodedPicture>();
  uint8_t wantChanged[kMacroblocks], gotChanged[kMacroblocks];
  int ok = 0;
  for (int trial = 0; trial < 60; ++trial) {
    PayloadBuilder b;
    for (int m = 0; m < kMacroblocks; ++m) RandomBlock(rng, m, trial % 4 == 2, 0, b, 0);
    std::vector<uint8_t> payload = b.Build();
    // Some cut short, so the errors part way agree too.
    if (trial % 4 == 3) payload.resize(payload.size() - 1 - rng() % 64);
    for (const CpuLevel simd : {CpuLevel::kAvx512}) {
      if (!levels.Runs(simd)) continue;
      want->fill(0x1234), got->fill(0x1234);
      const DecodeStatus s0 = DecodePayload(payload.data(), payload.size(), ref, *want, wantChanged, CpuLevel::kPortable);
      const DecodeStatus s1 = DecodePayload(payload.data(), payload.size(), ref, *got, gotChanged, simd);
      ASSERT_EQ(s1, s0) << "trial " << trial;
      ASSERT_TRUE(*got == *want) << "trial " << trial;
      if (s0 == DecodeStatus::kOk) {
        ++ok;
        ASSERT_TRUE(std::equal(gotChanged, gotChanged + kMacroblocks, wantChanged)) << "trial " << trial;
      }
    }
  }
  if (CpuRuns(CpuLevel::kAvx512)) {
    EXPECT_GT(ok, 20);
  }
  SKIP_LEVELS_NOT_RUN(levels);
}

}  // namespace
}  // namespace qvf
