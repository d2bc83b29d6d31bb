// The encoder's video settings and the rules that turn the settings file's
// texts into them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qvf {

struct MovieSettings {
  int contrast = 75;        // 50 neutral
  int brightness = 75;      // 50 neutral
  int enhance = 10;         // 10: no sharpening
  int saturationShift = 2;  // 1..8, smaller is stronger
  int mode = 0;             // 0..5
  int scale = 1;            // read but unused
  int frameSize = 8192;     // bytes per frame, 1,024..32,768
  int imageWidth = 240;     // 8..240
  int imageHeight = 160;    // 8..160
  int changeScale = 0;      // nonzero: stretch
  int fullOut = 0;          // nonzero (without stretch): fill by cropping
};

// Up to two leading digits replace `preset` ("100" gives 10). A second digit
// only counts after a first one, so a text such as " 5" keeps the preset.
int ParseTwoDigits(std::string_view text, int preset);
// First character in [lo, hi] gives its value, anything else `otherwise`.
int ParseOneDigit(std::string_view text, char lo, char hi, int otherwise);
// Four characters taken as digits (no check), an optional fifth digit, then
// clamped: above 32,767 gives 32,768, below 1,024 gives 1,024. A text of
// fewer than four characters is read as its leading decimal digits instead.
int ParseFrameSize(std::string_view text);
// Two-digit rule, times 8, clamped to 8..`maxPixels`; a text that does not
// start with a digit keeps `previous` (in pixels).
int ParseImageSize(std::string_view text, int previous, int maxPixels);

// Reads one key of section SaveMovie; returns `fallback` when the file,
// section or key is missing.
using SettingReader = std::function<std::string(const char* key, const char* fallback)>;

// A streaming start's settings read: presets for the keys that have them,
// then every key in order. Picture size and geometry keep the values in
// `settings` when their texts do not start with a digit.
void ReadMovieSettings(const SettingReader& read, MovieSettings& settings);

}  // namespace qvf
