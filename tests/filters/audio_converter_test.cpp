// Interleaved audio conversion on libswresample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/filters/av/audio_converter.h"

using namespace media::av;

namespace {

TEST(AudioConverter, ResamplesAndMixesDownASine) {
  AudioFormat in{44100, 2, AV_SAMPLE_FMT_S16}, out{22050, 1, AV_SAMPLE_FMT_S16};
  AudioConverter conv;
  ASSERT_TRUE(conv.Configure(in, out));
  // One second of 44.1 kHz stereo: a 441 Hz sine of amplitude 10000, with the same value in both
  // channels.
  std::vector<int16_t> src(44100 * 2);
  for (int i = 0; i < 44100; ++i)
    src[2 * i] = src[2 * i + 1] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 441 * i / 44100.0));
  std::vector<uint8_t> dst;
  int total = 0;
  // Fed in blocks of 1000 input frames (44 full blocks and one of 100); each call appends its
  // output to dst and returns that many frames, and Flush hands over what the resampler still
  // holds.
  for (int off = 0; off < 44100; off += 1000) {
    int n = std::min(1000, 44100 - off);
    int got = conv.Convert(reinterpret_cast<uint8_t*>(src.data() + 2 * off), n, dst);
    ASSERT_GE(got, 0);
    total += got;
  }
  total += conv.Flush(dst);
  // Halving the rate turns 44100 input frames into about 22050 output frames.
  EXPECT_NEAR(total, 22050, 2);
  // Mono S16 takes two bytes per frame.
  ASSERT_EQ(dst.size(), static_cast<size_t>(total) * 2);
  const int16_t* s = reinterpret_cast<const int16_t*>(dst.data());
  int peak = 0;
  // The first and last 1000 output samples are skipped, leaving out the start and the flushed
  // tail.
  for (int i = 1000; i < total - 1000; ++i) peak = std::max(peak, std::abs(int(s[i])));
  // Both channels equal: the mix keeps the level (swr's -3 dB centre rule aside).
  EXPECT_GT(peak, 6500);
  EXPECT_LT(peak, 10500);
}

TEST(AudioConverter, SampleFormatsMapAndClamp) {
  AudioConverter conv;
  // Same rate and channel count, so four samples in give four out: 0.5 maps to about 16384, and
  // 1.5 and -1.5 clamp to 32767 and -32768.
  ASSERT_TRUE(conv.Configure({8000, 1, AV_SAMPLE_FMT_FLT}, {8000, 1, AV_SAMPLE_FMT_S16}));
  const float f[] = {0.0f, 0.5f, 1.5f, -1.5f};
  std::vector<uint8_t> out;
  ASSERT_EQ(conv.Convert(reinterpret_cast<const uint8_t*>(f), 4, out), 4);
  const int16_t* s = reinterpret_cast<const int16_t*>(out.data());
  EXPECT_EQ(s[0], 0);
  EXPECT_NEAR(s[1], 16384, 1);
  EXPECT_EQ(s[2], 32767);
  EXPECT_EQ(s[3], -32768);

  // U8 is centred on 128 and shifted up eight bits: 255 gives 127 << 8 = 32512, and 0 gives
  // -32768.
  ASSERT_TRUE(conv.Configure({8000, 1, AV_SAMPLE_FMT_U8}, {8000, 1, AV_SAMPLE_FMT_S16}));
  const uint8_t u[] = {128, 255, 0};
  out.clear();
  ASSERT_EQ(conv.Convert(u, 3, out), 3);
  s = reinterpret_cast<const int16_t*>(out.data());
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 127 << 8);
  EXPECT_EQ(s[2], -32768);
}

TEST(AudioConverter, RefusesUnsupportedFormats) {
  AudioConverter conv;
  AudioFormat ok{44100, 2, AV_SAMPLE_FMT_S16};
  // Zero rate, zero channels, nine channels, planar S16 and no format, each tried as the input and
  // as the output.
  const AudioFormat bad[] = {{0, 2, AV_SAMPLE_FMT_S16},
                             {44100, 0, AV_SAMPLE_FMT_S16},
                             {44100, 9, AV_SAMPLE_FMT_S16},
                             {44100, 2, AV_SAMPLE_FMT_S16P},
                             {44100, 2, AV_SAMPLE_FMT_NONE}};
  for (const auto& b : bad) {
    EXPECT_FALSE(conv.Configure(b, ok));
    EXPECT_FALSE(conv.Configure(ok, b));
  }
  std::vector<uint8_t> out;
  // The last Configure call failed, and Convert is expected to return -1 rather than produce
  // samples.
  EXPECT_EQ(conv.Convert(nullptr, 10, out), -1);
}

}  // namespace
