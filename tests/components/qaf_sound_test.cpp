// Whole conversions from 44.1 kHz stereo PCM, checked against the ffmpeg
// command as a reader we did not write.
#include <gtest/gtest.h>

#include "components/brisca/sound_converter.h"
#include "components/qaf/qaf_reader.h"
#include "tests/components/sound_test_util.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace soundtest;
using testsupport::HaveFfmpeg;
using testsupport::ScratchDir;

constexpr int kRate = 44100;

bool Convert(const std::vector<int16_t>& pcm, const qaf::SoundSettings& s, std::string* error) {
  brisca::SoundConverter conv;
  brisca::PcmFormat in;
  if (!conv.Start(in, s)) {
    *error = conv.Error();
    return false;
  }
  // Uneven pieces, one splitting a frame, as a stream delivers them.
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  const size_t total = pcm.size() * 2;
  size_t at = 0, piece = 4410 * 4 + 3;
  while (at < total) {
    const size_t n = std::min(piece, total - at);
    if (!conv.Write(bytes + at, n)) break;
    at += n;
    piece = piece == 4410 * 4 + 3 ? 1001 : 4410 * 4 + 3;
  }
  const bool ok = conv.Finish();
  *error = conv.Error();
  return ok;
}

// Every mode, volume and channel: ffmpeg sees the stated rate and channels
// and decodes exactly the samples our reader decodes; the mono modes carry
// the chosen channel (a different tone on each side tells them apart).
TEST(QafSound, FfmpegReadsEveryModeVolumeAndChannelAsWeDo) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg command not installed";
  ScratchDir dir;
  const auto pcm = StereoTones(kRate, 0.6, 440.0, 1000.0, 3000.0);
  for (int mode = 0; mode < qaf::kModeCount; ++mode) {
    const qaf::QafLayout l = qaf::LayoutForMode(mode);
    for (int volume = 0; volume < 4; ++volume) {
      for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " volume " + std::to_string(volume) +
                     " channel " + std::to_string(channel));
        qaf::SoundSettings s;
        s.fileName = dir.File("m" + std::to_string(mode) + std::to_string(volume) +
                              std::to_string(channel) + ".qaf");
        s.mode = mode;
        s.volume = volume;
        s.channel = channel;
        std::string err;
        ASSERT_TRUE(Convert(pcm, s, &err)) << err;

        // The codec name once per mode; rate, channels and samples always.
        const FfmpegView ff = ReadWithFfmpeg(s.fileName, volume == 0 && channel == 0);
        ASSERT_TRUE(ff.ok);
        if (volume == 0 && channel == 0) {
          EXPECT_EQ(ff.codec, "adpcm_ima_wav");
        }
        EXPECT_EQ(ff.sampleRate, static_cast<int>(l.sampleRate));
        EXPECT_EQ(ff.channels, l.channels);

        qaf::QafReader r;
        ASSERT_TRUE(r.OpenFile(s.fileName, &err)) << err;
        const auto ours = r.ReadAll();
        ASSERT_EQ(ff.samples.size(), ours.size());
        const auto diff = std::mismatch(ours.begin(), ours.end(), ff.samples.begin());
        EXPECT_TRUE(diff.first == ours.end())
            << "first difference at sample " << (diff.first - ours.begin()) << ": ours "
            << *diff.first << ", ffmpeg " << *diff.second;

        const double expectL = 440.0, expectR = 1000.0;
        for (int c = 0; c < l.channels; ++c) {
          const double want = l.channels == 2 ? (c == 0 ? expectL : expectR)
                                              : (channel == 0 ? expectL : expectR);
          EXPECT_NEAR(Frequency(Channel(ours, l.channels, c), l.sampleRate), want, want * 0.01);
        }
      }
    }
  }
}

// A 1 kHz tone keeps its pitch, its level (times the gain, within the
// coder's error) and its length in every mode.
TEST(QafSound, ToneKeepsFrequencyLevelAndDuration) {
  ScratchDir dir;
  const double seconds = 2.0, amplitude = 4000.0;
  const auto pcm = StereoTones(kRate, seconds, 1000.0, 1000.0, amplitude);
  for (int mode = 0; mode < qaf::kModeCount; ++mode) {
    for (int volume : {0, 2}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " volume " + std::to_string(volume));
      const qaf::QafLayout l = qaf::LayoutForMode(mode);
      qaf::SoundSettings s;
      s.fileName = dir.File("tone.qaf");
      s.mode = mode;
      s.volume = volume;
      std::string err;
      ASSERT_TRUE(Convert(pcm, s, &err)) << err;
      qaf::QafReader r;
      ASSERT_TRUE(r.OpenFile(s.fileName, &err)) << err;
      const auto out = r.ReadAll();
      const auto x = Channel(out, l.channels, 0);

      const double sourceFrames = seconds * l.sampleRate;
      EXPECT_NEAR(static_cast<double>(x.size()), sourceFrames, l.samplesPerBlock);
      EXPECT_NEAR(Frequency(x, l.sampleRate), 1000.0, 2.0);
      const double rms = Rms(x, x.size() / 4, 3 * x.size() / 4);
      const double want = amplitude * qaf::VolumeGain(volume) / std::sqrt(2.0);
      EXPECT_NEAR(20 * std::log10(rms / want), 0.0, 0.5);
    }
  }
}

// Gain ×8 on a loud tone clips at full scale; a wrapped sample would turn
// a positive peak negative.
TEST(QafSound, LoudToneAtEightTimesClipsWithoutWrapping) {
  ScratchDir dir;
  const auto pcm = StereoTones(kRate, 0.5, 200.0, 200.0, 16000.0);
  qaf::SoundSettings s;
  s.fileName = dir.File("loud.qaf");
  s.mode = 1;
  s.volume = 3;
  std::string err;
  ASSERT_TRUE(Convert(pcm, s, &err)) << err;
  qaf::QafReader r;
  ASSERT_TRUE(r.OpenFile(s.fileName, &err));
  const auto out = r.ReadAll();
  const int rate = 32000;
  int clipped = 0;
  for (size_t i = 100; i + 100 < out.size(); ++i) {
    const double phase = std::sin(2 * M_PI * 200.0 * static_cast<double>(i) / rate);
    if (phase > 0.3) {
      ASSERT_GT(out[i], 20000) << i;
    }
    if (phase < -0.3) {
      ASSERT_LT(out[i], -20000) << i;
    }
    if (out[i] > 32000 || out[i] < -32000) ++clipped;
  }
  EXPECT_GT(clipped, static_cast<int>(out.size() / 3));
}

// A mono source feeds both sides of the stereo mode and either mono
// channel choice; wider sources fold to stereo, keeping their centre.
TEST(QafSound, SourceChannelCounts) {
  ScratchDir dir;
  struct Case { int channels; int mode; int channel; double minRms; };
  const Case cases[] = {{1, 0, 0, 2000}, {1, 2, 1, 2000}, {6, 2, 0, 1000}, {6, 0, 1, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, mode " + std::to_string(c.mode));
    const size_t frames = kRate / 2;
    std::vector<float> pcm(frames * c.channels, 0.0f);
    // The tone is on channel 0 of a mono source, on the centre (2) of 5.1.
    const int toned = c.channels == 1 ? 0 : 2;
    for (size_t i = 0; i < frames; ++i)
      pcm[i * c.channels + toned] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 500.0 * i / kRate));
    brisca::SoundConverter conv;
    brisca::PcmFormat in{c.channels, kRate, brisca::SampleFormat::Float};
    qaf::SoundSettings s;
    s.fileName = dir.File("ch.qaf");
    s.mode = c.mode;
    s.channel = c.channel;
    ASSERT_TRUE(conv.Start(in, s)) << conv.Error();
    ASSERT_TRUE(conv.Write(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 4));
    ASSERT_TRUE(conv.Finish()) << conv.Error();
    qaf::QafReader r;
    ASSERT_TRUE(r.OpenFile(s.fileName, nullptr));
    const auto out = r.ReadAll();
    const int ch = r.Info().channels;
    for (int k = 0; k < ch; ++k) {
      const auto x = Channel(out, ch, k);
      EXPECT_GT(Rms(x, x.size() / 4, 3 * x.size() / 4), c.minRms) << "channel " << k;
    }
  }
}

TEST(QafSound, UnwritableFileFailsAtStart) {
  brisca::SoundConverter conv;
  qaf::SoundSettings s;
  s.fileName = "/nonexistent-folder/M00000.qaf";
  EXPECT_FALSE(conv.Start(brisca::PcmFormat{}, s));
  EXPECT_NE(conv.Error().find("M00000.qaf"), std::string::npos);
  EXPECT_FALSE(conv.Write(reinterpret_cast<const uint8_t*>("abcd"), 4));
}

}  // namespace
