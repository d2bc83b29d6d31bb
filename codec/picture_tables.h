// Tone and sharpening lookup tables, built once per run from the settings.
#pragma once

#include <array>
#include <cstdint>

namespace qvf {

struct PictureTables {
  // Channel value to adjusted value; every entry a multiple of 8, so the
  // table also drops each channel to 5 significant bits.
  std::array<uint8_t, 256> tone{};
  // Size of a local blue difference to the amount sharpening adds.
  std::array<uint8_t, 256> detail{};
};

// Contrast and brightness: 50 is neutral. Enhance: 10 means no sharpening.
PictureTables BuildPictureTables(int32_t brightness, int32_t contrast, int32_t enhance);

}  // namespace qvf
