/*
 * Checks the qaf format pieces one at a time: the layout for each mode, parsing of settings
 * strings with fallbacks, saturating gain, and the IMA ADPCM sample coder. It also checks the
 * writer's block and header sizes, and the reader's random access and its handling of damaged
 * files. Files are written by QafWriter and read back by QafReader, so each round trip tests both.
 * Damaged cases are made by editing a good file's bytes in memory and opening them through a
 * MemorySource.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "components/qaf/ima_adpcm.h"
#include "components/qaf/qaf_format.h"
#include "components/qaf/qaf_reader.h"
#include "components/qaf/qaf_writer.h"
#include "tests/components/sound_test_util.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::ScratchDir;

// Reads a little-endian 32-bit value at `at`. The top byte is widened to uint32_t before the shift
// by 24 so it cannot reach an int's sign bit.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// A slow sweep the coder can follow closely.
std::vector<int16_t> Sweep(size_t frames, int channels) {
  // Frames are interleaved. Each channel is offset by c radians, and 0.01 radians per frame gives
  // a period of about 628 frames at amplitude 8000.
  std::vector<int16_t> v(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      v[i * channels + c] = static_cast<int16_t>(8000 * std::sin(0.01 * i + c));
  return v;
}

TEST(QafFormat, ModeLayouts) {
  struct Case { int mode; int channels; uint32_t rate; uint32_t blockAlign; uint32_t spb; };
  // Modes -1 and 5 are outside the range and must get mode 2's layout. Frames per block follow the
  // IMA block rule: mono 512 bytes gives (512-4)*2+1 = 1017, mono 256 gives 505, and stereo 1024
  // gives 1017.
  const Case cases[] = {{0, 2, 22050, 1024, 1017}, {1, 1, 32000, 512, 1017},
                        {2, 1, 22050, 512, 1017},  {3, 1, 11025, 256, 505},
                        {4, 1, 5512, 256, 505},    {-1, 1, 22050, 512, 1017},
                        {5, 1, 22050, 512, 1017}};
  for (const Case& c : cases) {
    const qaf::QafLayout l = qaf::LayoutForMode(c.mode);
    EXPECT_EQ(l.channels, c.channels) << c.mode;
    EXPECT_EQ(l.sampleRate, c.rate) << c.mode;
    EXPECT_EQ(l.blockAlign, c.blockAlign) << c.mode;
    EXPECT_EQ(l.samplesPerBlock, c.spb) << c.mode;
    EXPECT_EQ(qaf::ImaBlockFrames(c.channels, c.blockAlign), c.spb);
  }
}

TEST(QafFormat, SettingsFallBackToDefaults) {
  struct Case { const char* mode; const char* channel; const char* volume; int m, c, v; };
  // Unparseable text falls back to mode 2, channel 0 and volume 0, and so does volume "-1". An
  // out-of-range channel "2" becomes 1, while mode "5" and volume "4" fall back. A leading space
  // (" 3") and trailing letters ("2abc") still parse.
  const Case cases[] = {
      {"0", "0", "0", 0, 0, 0},   {"4", "1", "3", 4, 1, 3},  {"-1", "0", "0", 2, 0, 0},
      {"5", "2", "4", 2, 1, 0},   {"", "", "", 2, 0, 0},     {"x", "y", "-1", 2, 0, 0},
      {" 3", "1", "2abc", 3, 1, 2}};
  for (const Case& c : cases) {
    const qaf::SoundSettings s = qaf::ParseSoundSettings("/x/M00001.qaf", c.mode, c.channel, c.volume);
    EXPECT_EQ(s.fileName, "/x/M00001.qaf");
    EXPECT_EQ(s.mode, c.m) << c.mode;
    EXPECT_EQ(s.channel, c.c) << c.channel;
    EXPECT_EQ(s.volume, c.v) << c.volume;
  }
}

TEST(QafFormat, GainSaturatesInsteadOfWrapping) {
  struct Case { int16_t in; int gain; int16_t out; };
  // Gain saturates at the int16 limits: 4095×8 = 32760 fits, 4096×8 = 32768 clamps to 32767,
  // -4096×8 = -32768 fits exactly, and -4097×8 clamps to it.
  const Case cases[] = {{1000, 8, 8000},     {4095, 8, 32760},   {4096, 8, 32767},
                        {-4096, 8, -32768},  {-4097, 8, -32768}, {32767, 2, 32767},
                        {-32768, 2, -32768}, {-20000, 4, -32768}, {123, 1, 123}};
  for (const Case& c : cases) {
    int16_t s = c.in;
    qaf::ApplyGain(&s, 1, c.gain);
    EXPECT_EQ(s, c.out) << c.in << " x" << c.gain;
  }
  EXPECT_EQ(qaf::VolumeGain(0), 1);
  EXPECT_EQ(qaf::VolumeGain(3), 8);
}

TEST(QafFormat, CoderFollowsTheSignalAndDecoderMatchesEncoderState) {
  // The encoder's state after each sample must be what the decoder computes,
  // or error builds up across a block.
  qaf::ImaChannelState enc, dec;
  // Encoder and decoder keep separate states fed only the 4-bit codes. After every sample the
  // decoder's output and step index must equal the encoder's predictor and step index.
  const auto in = Sweep(5000, 1);
  int worst = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const uint8_t code = qaf::ImaEncodeSample(enc, in[i]);
    const int16_t out = qaf::ImaDecodeNibble(dec, code);
    ASSERT_EQ(out, enc.predictor);
    ASSERT_EQ(dec.stepIndex, enc.stepIndex);
    // The first 100 samples are left out of the worst error, which keeps the coder's start-up out
    // of the measure.
    if (i > 100) worst = std::max(worst, std::abs(out - in[i]));
  }
  EXPECT_LT(worst, 200);
}

// The short last block: its frames come back as 1 + 8k frames, never fewer
// than written, and the file's sizes agree with its bytes.
TEST(QafWriter, LastBlockIsShortAndHeaderIsComplete) {
  ScratchDir dir;
  // Mode 0 is stereo with 1017 frames per block and mode 3 is mono with 505. The frame counts
  // cover empty, tiny, exact-block and just-past-block cases.
  for (int mode : {0, 3}) {
    const qaf::QafLayout l = qaf::LayoutForMode(mode);
    const size_t spb = l.samplesPerBlock;
    for (size_t frames : {size_t{0}, size_t{1}, size_t{2}, size_t{9}, size_t{10}, spb, spb + 1,
                          spb + 5, 3 * spb - 1}) {
      const std::string path = dir.File("t.qaf");
      const auto in = Sweep(frames, l.channels);
      qaf::QafWriter w;
      ASSERT_TRUE(w.Open(path, l)) << w.Error();
      // Odd piece sizes cross block boundaries inside one call.
      for (size_t at = 0; at < frames; at += 77) {
        // Pieces of 77 frames, with a shorter last one, make single calls cross block boundaries.
        ASSERT_TRUE(w.Append(in.data() + at * l.channels, std::min<size_t>(77, frames - at)));
      }
      ASSERT_TRUE(w.Finish()) << w.Error();
      const size_t rest = frames % spb;
      // A short last block holds 1 + 8k frames, rounded up. With 10 frames and 505 per block, rest
      // is 10, so 1 + (9+7)/8*8 = 17; 9 frames stay 9, 1 stays 1, and 0 adds nothing.
      const size_t expect = frames - rest + (rest == 0 ? 0 : 1 + (rest - 1 + 7) / 8 * 8);
      const auto bytes = testsupport::ReadFile(path);
      ASSERT_GE(bytes.size(), qaf::kHeaderBytes);
      EXPECT_EQ(w.BytesWritten(), bytes.size()) << frames;
      // The header fields must agree with the file: offset 4 holds the size minus 8, offset 48 the
      // frame count after padding, and offset 56 the bytes after the header.
      EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
      EXPECT_EQ(Le32(bytes, 48), expect) << frames;
      EXPECT_EQ(Le32(bytes, 56), bytes.size() - qaf::kHeaderBytes);

      qaf::QafReader r;
      std::string err;
      ASSERT_TRUE(r.OpenFile(path, &err)) << err;
      EXPECT_EQ(r.Info().frames, expect) << frames;
      const auto out = r.ReadAll();
      ASSERT_EQ(out.size(), expect * l.channels);
      for (size_t i = 0; i < frames * l.channels; ++i) {
        ASSERT_NEAR(out[i], in[i], 400) << "frames " << frames << " sample " << i;
      }
      // Filler holds the last frame rather than dropping to silence.
      for (size_t i = frames * l.channels; i < out.size(); ++i) {
        // Padding samples repeat the last written frame; i % channels picks which channel's last
        // value each one should match.
        EXPECT_NEAR(out[i], in[(frames - 1) * l.channels + i % l.channels], 400);
      }
    }
  }
}

TEST(QafWriter, CannotCreateReportsThePath) {
  qaf::QafWriter w;
  // An uncreatable path fails Open, names the path in the error, and leaves no open writer that
  // accepts an append.
  EXPECT_FALSE(w.Open("/nonexistent-folder/x.qaf", qaf::LayoutForMode(2)));
  EXPECT_NE(w.Error().find("/nonexistent-folder/x.qaf"), std::string::npos);
  EXPECT_FALSE(w.Append(nullptr, 0) && w.IsOpen());
}

TEST(QafReader, RandomAccessEqualsSequential) {
  ScratchDir dir;
  const qaf::QafLayout l = qaf::LayoutForMode(0);
  const auto in = Sweep(5000, 2);
  qaf::QafWriter w;
  ASSERT_TRUE(w.Open(dir.File("a.qaf"), l));
  ASSERT_TRUE(w.Append(in.data(), 5000));
  ASSERT_TRUE(w.Finish());
  qaf::QafReader r;
  ASSERT_TRUE(r.OpenFile(dir.File("a.qaf"), nullptr));
  const auto all = r.ReadAll();
  // The starts 1016, 1017 and 1018 straddle the first block boundary. 5000 input frames pad to
  // 4×1017 + 937 = 5005, so a start of 5000 returns 5 frames.
  for (uint64_t first : {0u, 1u, 1016u, 1017u, 1018u, 4000u, 5000u}) {
    std::vector<int16_t> part(2 * 100);
    const size_t n = r.Read(first, part.data(), 100);
    ASSERT_EQ(n, std::min<uint64_t>(100, r.Info().frames - first)) << first;
    for (size_t i = 0; i < 2 * n; ++i) ASSERT_EQ(part[i], all[2 * first + i]) << first;
  }
}

// Damaged and foreign files: refused with a reason, or played as far as
// their data goes.
TEST(QafReader, DamagedInput) {
  ScratchDir dir;
  const qaf::QafLayout l = qaf::LayoutForMode(2);
  const auto in = Sweep(3000, 1);
  qaf::QafWriter w;
  ASSERT_TRUE(w.Open(dir.File("a.qaf"), l));
  ASSERT_TRUE(w.Append(in.data(), in.size()));
  ASSERT_TRUE(w.Finish());
  const auto good = testsupport::ReadFile(dir.File("a.qaf"));
  qaf::QafReader ref;
  // The reference decode of the intact bytes is taken through a MemorySource, the same path the
  // damaged copies use.
  ASSERT_TRUE(ref.Open(std::make_unique<qaf::MemorySource>(good.data(), good.size()), nullptr));
  const auto full = ref.ReadAll();

  // The bytes are moved to the heap and owned by a MemorySource subclass, so the pointer and size
  // handed to MemorySource stay valid for as long as the reader holds its source.
  auto open = [](std::vector<uint8_t> bytes, qaf::QafReader& r, std::string* err) {
    auto* keep = new std::vector<uint8_t>(std::move(bytes));
    struct Owning : qaf::MemorySource {
      std::unique_ptr<std::vector<uint8_t>> b;
      explicit Owning(std::vector<uint8_t>* p) : MemorySource(p->data(), p->size()), b(p) {}
    };
    return r.Open(std::make_unique<Owning>(keep), err);
  };

  struct Refused { const char* what; size_t at; uint8_t value; const char* reason; };
  const Refused refused[] = {{"not RIFF", 0, 'X', "not a RIFF WAVE"},
                             {"PCM tag", 20, 1, "not IMA ADPCM"},
                             {"3 channels", 22, 3, "channel"},
                             {"8 bits", 34, 8, "4-bit"},
                             {"block 3 bytes", 32, 3, "block size"},
                             {"rate 0", 24, 0, "sample rate"}};
  for (const Refused& c : refused) {
    auto bytes = good;
    bytes[c.at] = c.value;
    // For the sample rate and the block size, the field's other bytes are also cleared so it holds
    // exactly 0 or 3.
    if (c.at == 24) bytes[25] = bytes[26] = bytes[27] = 0;
    if (c.at == 32) bytes[33] = 0;
    qaf::QafReader r;
    std::string err;
    EXPECT_FALSE(open(bytes, r, &err)) << c.what;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.what << ": " << err;
  }
  // Files cut to 0, 11, 30 or 59 bytes stop inside the header and must be refused.
  for (size_t cut : {size_t{0}, size_t{11}, size_t{30}, size_t{59}}) {
    qaf::QafReader r;
    std::string err;
    EXPECT_FALSE(open(std::vector<uint8_t>(good.begin(), good.begin() + cut), r, &err)) << cut;
  }

  // Truncated inside the third block: two whole blocks plus what the
  // partial one still holds, each sample equal to the intact file's.
  {
    const size_t cut = qaf::kHeaderBytes + 2 * 512 + 100;
    qaf::QafReader r;
    ASSERT_TRUE(open(std::vector<uint8_t>(good.begin(), good.begin() + cut), r, nullptr));
    const auto out = r.ReadAll();
    // Mode 2 has 1017 frames in each whole block. The partial block's 4-byte header yields 1 frame
    // and each further 4 bytes yield 8: 2034 + 1 + 24×8 = 2227.
    EXPECT_EQ(out.size(), 2 * 1017 + 1 + (100 - 4) / 4 * 8u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), full.begin()));
  }
  // A writer that never finished leaves zero sizes: play to the end.
  {
    auto bytes = good;
    // Clearing the RIFF size, the frame count and the data size must still give the full decode,
    // read until the data runs out.
    std::fill_n(bytes.begin() + 4, 4, 0);
    std::fill_n(bytes.begin() + 48, 4, 0);
    std::fill_n(bytes.begin() + 56, 4, 0);
    qaf::QafReader r;
    ASSERT_TRUE(open(bytes, r, nullptr));
    EXPECT_EQ(r.ReadAll(), full);
  }
  // A step index beyond the table in a block header is clamped, not used.
  {
    auto bytes = good;
    // Byte 2 of the second block's header is set to 200. Only the decoded length is checked, so
    // the block's values are free to differ.
    bytes[qaf::kHeaderBytes + 512 + 2] = 200;
    qaf::QafReader r;
    ASSERT_TRUE(open(bytes, r, nullptr));
    EXPECT_EQ(r.ReadAll().size(), full.size());
  }
}

}  // namespace
