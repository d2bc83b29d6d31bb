/*
 * Holds the five fixed .qaf layouts, parsing of the sound settings text, volume gain and the
 * 60-byte RIFF header. SoundConverter takes its output layout from LayoutForMode and scales
 * resampled samples with VolumeGain and ApplyGain.
 */
#include "components/qaf/qaf_format.h"

#include <algorithm>
#include <charconv>

#include "components/qaf/ima_adpcm.h"

namespace qaf {
namespace {

// Block sizes grow with the rate so a block stays near 23-46 ms of sound.
constexpr QafLayout MakeLayout(int channels, uint32_t rate, uint32_t bytesPerChannel) {
  QafLayout l;
  l.channels = channels;
  l.sampleRate = rate;
  l.blockAlign = bytesPerChannel * channels;
  // Agrees with ImaBlockFrames: stereo at 512 bytes per channel is a 1,024-byte block of 1 + 1,016
  // / 8 × 8 = 1,017 frames, and mono at 256 bytes gives 505.
  l.samplesPerBlock = 1 + (l.blockAlign - 4 * channels) / (4 * channels) * 8;
  return l;
}

constexpr QafLayout kLayouts[kModeCount] = {
    MakeLayout(2, 22050, 512), MakeLayout(1, 32000, 512), MakeLayout(1, 22050, 512),
    MakeLayout(1, 11025, 256), MakeLayout(1, 5512, 256)};

bool ParseWhole(std::string_view text, long* out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  text.remove_prefix(i);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  long v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // Text after the digits is ignored, so "3x" reads as 3; a value too large for long fails.
  if (r.ec != std::errc() || r.ptr == text.data()) return false;
  *out = v;
  return true;
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

}  // namespace

QafLayout LayoutForMode(int mode) {
  // A mode out of range quietly uses the default layout.
  if (mode < 0 || mode >= kModeCount) mode = kDefaultMode;
  return kLayouts[mode];
}

SoundSettings ParseSoundSettings(std::string_view fileName, std::string_view mode,
                                 std::string_view channel, std::string_view volume) {
  SoundSettings s;
  s.fileName = std::string(fileName);
  long v = 0;
  // v is reused; each field keeps its default unless its text parses and lies in range.
  if (ParseWhole(mode, &v) && v >= 0 && v < kModeCount) s.mode = static_cast<int>(v);
  if (ParseWhole(channel, &v)) s.channel = v != 0 ? 1 : 0;
  if (ParseWhole(volume, &v) && v >= 0 && v <= 3) s.volume = static_cast<int>(v);
  return s;
}

// Out-of-range volumes clamp, so 5 gives gain 8.
int VolumeGain(int volume) { return 1 << std::clamp(volume, 0, 3); }

void ApplyGain(int16_t* samples, size_t count, int gain) {
  if (gain == 1) return;
  for (size_t i = 0; i < count; ++i) {
    // Example with gain 4: 10,000 × 4 = 40,000, which saturates to 32,767.
    samples[i] = static_cast<int16_t>(std::clamp(int32_t{samples[i]} * gain, -32768, 32767));
  }
}

std::array<uint8_t, kHeaderBytes> BuildHeader(const QafLayout& l, uint32_t frames,
                                              uint32_t dataBytes) {
  std::array<uint8_t, kHeaderBytes> h{};
  uint8_t* p = h.data();
  const uint32_t avgBytes = static_cast<uint32_t>(
      uint64_t{l.sampleRate} * l.blockAlign / l.samplesPerBlock);
  std::copy_n("RIFF", 4, p);
  // The RIFF size counts every byte after its own first 8.
  Put32(p + 4, static_cast<uint32_t>(kHeaderBytes - 8 + uint64_t{dataBytes}));
  std::copy_n("WAVE", 4, p + 8);
  std::copy_n("fmt ", 4, p + 12);
  // 16 standard bytes plus the 2-byte extra count and 2-byte samples per block.
  Put32(p + 16, 20);
  Put16(p + 20, kFormatTagImaAdpcm);
  Put16(p + 22, static_cast<uint32_t>(l.channels));
  Put32(p + 24, l.sampleRate);
  Put32(p + 28, avgBytes);
  Put16(p + 32, l.blockAlign);
  Put16(p + 34, 4);  // bits per sample
  Put16(p + 36, 2);  // extra bytes: samples per block
  Put16(p + 38, l.samplesPerBlock);
  std::copy_n("fact", 4, p + 40);
  Put32(p + 44, 4);
  Put32(p + 48, frames);
  std::copy_n("data", 4, p + 52);
  Put32(p + 56, dataBytes);
  return h;
}

}  // namespace qaf
