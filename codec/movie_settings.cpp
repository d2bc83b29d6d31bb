/*
 * Turns the settings file's texts into MovieSettings values. Each parser reads only leading
 * characters and, instead of failing, keeps a preset or previous value or clamps the result.
 * ReadMovieSettings sets its presets, then reads each key once through the caller's reader, which
 * supplies the fallback text for a missing key.
 */
#include "codec/movie_settings.h"

#include <algorithm>

namespace qvf {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int ParseTwoDigits(std::string_view text, int preset) {
  if (text.empty() || !IsDigit(text[0])) return preset;
  int value = text[0] - '0';
  if (text.size() > 1 && IsDigit(text[1])) value = value * 10 + (text[1] - '0');
  return value;
}

int ParseOneDigit(std::string_view text, char lo, char hi, int otherwise) {
  if (text.empty() || text[0] < lo || text[0] > hi) return otherwise;
  return text[0] - '0';
}

int ParseFrameSize(std::string_view text) {
  int value = 0;
  if (text.size() < 4) {
    // Example: "512" gives 512, later raised to 1,024, and "5x" gives 5.
    for (size_t i = 0; i < text.size() && IsDigit(text[i]); ++i) value = value * 10 + (text[i] - '0');
  } else {
    // Character codes are used as they are; the settings writer always
    // writes digits here.
    for (int i = 0; i < 4; ++i) value = value * 10 + (static_cast<unsigned char>(text[i]) - 48);
    if (text.size() > 4 && IsDigit(text[4])) value = value * 10 + (text[4] - '0');
  }
  if (value > 32767) return 32768;
  if (value < 1024) return 1024;
  return value;
}

int ParseImageSize(std::string_view text, int previous, int maxPixels) {
  // The previous value is already in pixels: keep it rather than multiply
  // it again.
  if (text.empty() || !IsDigit(text[0])) return std::clamp(previous, 8, maxPixels);
  // The preset 0 is never used here because the first character is already known to be a digit;
  // "0" gives 0, raised to 8.
  return std::clamp(ParseTwoDigits(text, 0) * 8, 8, maxPixels);
}

void ReadMovieSettings(const SettingReader& read, MovieSettings& s) {
  s.enhance = 10;
  s.mode = 0;
  s.contrast = 75;
  s.brightness = 75;
  // This preset of 1 only shows when the text's first character is outside '1'..'8'; a missing key
  // reads "2" and gives 2.
  s.saturationShift = 1;
  s.contrast = ParseTwoDigits(read("Contrast", "75"), s.contrast);
  s.brightness = ParseTwoDigits(read("Brightness", "75"), s.brightness);
  s.enhance = ParseTwoDigits(read("Enhance", "10"), s.enhance);
  s.saturationShift = ParseOneDigit(read("S", "2"), '1', '8', s.saturationShift);
  s.mode = ParseOneDigit(read("Mode", "0"), '0', '5', s.mode);
  // A first character outside '0'..'3' gives 1, not the earlier value.
  s.scale = ParseOneDigit(read("Scale", "1"), '0', '3', 1);
  s.frameSize = ParseFrameSize(read("FrameSize", "8192"));
  // The fallbacks "30" and "20" give 240 and 160, the clamp limits. "25" gives 200, while "99"
  // gives 792 and is cut to 240.
  s.imageWidth = ParseImageSize(read("ImageH", "30"), s.imageWidth, 240);
  s.imageHeight = ParseImageSize(read("ImageV", "20"), s.imageHeight, 160);
  s.changeScale = ParseOneDigit(read("ChangeScale", "0"), '0', '9', s.changeScale);
  s.fullOut = ParseOneDigit(read("FullOut", "0"), '0', '9', s.fullOut);
}

}  // namespace qvf
