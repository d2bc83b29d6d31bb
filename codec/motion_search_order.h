// The fixed order in which motion candidates are searched.
#pragma once

#include <array>
#include <cstdint>

namespace qvf {

// All 256 motion codes, highest priority first. Code v moves a block by
// dx = (v & 15) - 8, dy = (v >> 4) - 8 pixels.
const std::array<uint8_t, 256>& MotionSearchOrder();

constexpr int MotionDx(uint8_t v) { return (v & 15) - 8; }
constexpr int MotionDy(uint8_t v) { return (v >> 4) - 8; }
constexpr uint8_t MotionCode(int dx, int dy) { return uint8_t(16 * (dy + 8) + (dx + 8)); }

}  // namespace qvf
