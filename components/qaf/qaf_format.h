// The .qaf sound file: a RIFF WAVE file holding IMA ADPCM (format tag
// 0x11), so ordinary players read it. docs/qaf-format.md describes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qaf {

constexpr int kModeCount = 5;
constexpr int kDefaultMode = 2;
constexpr uint16_t kFormatTagImaAdpcm = 0x0011;
constexpr size_t kHeaderBytes = 60;  // RIFF, fmt (20 bytes), fact, data

struct QafLayout {
  int channels = 1;
  uint32_t sampleRate = 0;
  uint32_t blockAlign = 0;       // bytes per ADPCM block
  uint32_t samplesPerBlock = 0;  // frames per full block
};

// Mode 0 stereo 22,050 Hz; 1 mono 32,000; 2 mono 22,050; 3 mono 11,025;
// 4 mono 5,512. A mode outside 0..4 gives the layout of the default mode.
QafLayout LayoutForMode(int mode);

// What the sound filter takes from its settings section.
struct SoundSettings {
  std::string fileName;
  int mode = kDefaultMode;  // 0..4
  int channel = 0;          // 0 left, 1 right (mono modes)
  int volume = 0;           // 0..3: gain 1, 2, 4, 8
};

// Values that are not whole numbers in range fall back to the defaults:
// mode 2 (also for -1, "none chosen"), left channel, normal volume. Any
// nonzero channel number means right, as the application reads it.
SoundSettings ParseSoundSettings(std::string_view fileName, std::string_view mode,
                                 std::string_view channel, std::string_view volume);

int VolumeGain(int volume);  // 1, 2, 4 or 8
// Multiplies in place, saturating at the 16-bit limits.
void ApplyGain(int16_t* samples, size_t count, int gain);

// The 60-byte header of a file with `frames` frames in `dataBytes` bytes.
std::array<uint8_t, kHeaderBytes> BuildHeader(const QafLayout& layout, uint32_t frames,
                                              uint32_t dataBytes);

}  // namespace qaf
