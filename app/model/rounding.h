// Rounding as the window does it: to the nearest, halves to even.
#pragma once
#include <cmath>
#include <cstdint>

namespace plumtree::app {

inline double roundHalfEven(double x) {
  double r = std::round(x);  // halves away from zero
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}

inline std::int64_t roundToInt(double x) { return static_cast<std::int64_t>(roundHalfEven(x)); }

// Positions are shown to two decimals first, then taken as whole seconds.
inline std::int64_t roundTwoThenWhole(double seconds) {
  return roundToInt(roundHalfEven(seconds * 100.0) / 100.0);
}

}  // namespace plumtree::app
