// A player decoding the written chunks must see exactly the pictures the
// encoder reconstructed, chunk by chunk, in every Mode.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codec/bit_packing.h"
#include "codec/frame_encoder.h"
#include "codec/reconstruction.h"
#include "tests/codec/synthetic_scene.h"

namespace qvf {
namespace {

const testing::SyntheticScene& Scene() {
  static const testing::SyntheticScene scene(7);
  return scene;
}

struct Sequence {
  const char* name;
  int width, height;  // source picture size
  double speed;       // camera frames per frame: faster means more change
  int frameSize;
};

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, DecoderMatchesReconstructionChunkByChunk) {
  const int mode = GetParam();
  const Sequence sequences[] = {
      {"slow pan", 240, 160, 1.0, 8192},
      {"fast pan, tight budget", 320, 240, 6.0, 1024},
      {"cut every frame", 176, 144, 97.0, 12288},
      {"large budget", 240, 160, 3.0, 32768},
  };
  std::vector<uint8_t> chunk(kMaxChunkBytes), output(kFrameBytes24);
  auto reference = std::make_unique<ReferenceFrame>();
  for (const Sequence& seq : sequences) {
    MovieSettings settings;
    settings.mode = mode;
    settings.frameSize = seq.frameSize;
    FrameEncoder enc;
    enc.Start(settings);
    ChunkDecoder player;
    for (int i = 0; i < 6; ++i) {
      double cx, cy, zoom;
      testing::SyntheticScene::Camera(int(i * seq.speed), &cx, &cy, &zoom);
      const auto src = Scene().RenderBottomUp(cx, cy, zoom, seq.width, seq.height);
      enc.ScaleInput({src.data(), src.size(), seq.width, seq.height});
      const size_t n = enc.EncodeChunk(chunk.data());
      const uint32_t length = LoadLE16(chunk.data());
      ASSERT_EQ(n, length + 2);
      ASSERT_LE(int(length), PayloadCap(mode));
      ASSERT_NE(length, 1200u);
      enc.ChunkWritten(chunk.data(), output.data());
      ASSERT_EQ(player.Decode(chunk.data() + 2, length), DecodeStatus::kOk) << seq.name << " frame " << i;
      ASSERT_EQ(player.picture(), enc.decoded()) << seq.name << " frame " << i;
      std::vector<uint8_t> expanded(kFrameBytes24);
      ExpandToBottomUp(player.picture(), expanded.data());
      ASSERT_EQ(expanded, output);
      // The reference the next frame is coded against is kept up to date
      // block by block, not expanded whole: it must still be the expansion.
      ExpandToReferencePortable(player.picture(), *reference);
      ASSERT_TRUE(enc.reference() == *reference) << seq.name << " frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, RoundTrip, ::testing::Range(0, 6));

}  // namespace
}  // namespace qvf
