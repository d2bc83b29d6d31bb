/*
 * Builds the tone and detail tables from the three settings. Tone starts as the identity, gets an
 * S-curve when contrast is not 50, then a power curve when brightness is not 50, and each entry is
 * masked to a multiple of 8. Detail is a power curve with exponent enhance / 10, halved and masked
 * the same way.
 */
#include "codec/picture_tables.h"

#include <algorithm>
#include <cmath>

namespace qvf {
namespace {

// Truncation comes before the clamp, so 255.9 gives 255 and -0.5 gives 0.
int Clamp(double v, int hi) { return std::clamp(static_cast<int>(std::trunc(v)), 0, hi); }

}  // namespace

PictureTables BuildPictureTables(int32_t brightness, int32_t contrast, int32_t enhance) {
  PictureTables t;
  int tone[256];
  for (int i = 0; i < 256; ++i) tone[i] = i;

  if (contrast != 50) {
    // S-curve around 128; the exponent is 1 at 50.
    const double p = contrast * 0.018 + 0.1;
    for (int& e : tone) {
      const double v = e < 128 ? std::pow(e * 0.0078125, p) * 128
                               : 256 - std::pow((256 - e) * 0.0078125, p) * 128;
      e = Clamp(v, 255);
    }
  }
  if (brightness != 50) {
    // 7 * 0.1 rather than 0.7: the curve depends on that last bit.
    volatile double seven = 7;
    const double factor = seven * 0.1;
    // At brightness 50, q = (0.9 + 0.1) * 0.7 + 0.3 = 1.0, the identity that the check above
    // skips.
    const double q = ((100 - brightness) * 0.018 + 0.1) * factor + 0.3;
    for (int& e : tone) e = Clamp(std::pow(e * 0.00390625, q) * 256, 255);
  }
  const double g = enhance * 0.1;
  for (int i = 0; i < 256; ++i) {
    t.tone[i] = uint8_t(tone[i] & 0xF8);
    // With enhance 10, g = 1: i = 100 gives 100, halved to 50, masked to 48.
    t.detail[i] = uint8_t((Clamp(std::pow(i * 0.00390625, g) * 256, 511) / 2) & 0xF8);
  }
  return t;
}

}  // namespace qvf
