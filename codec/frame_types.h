// Picture buffers and parameters shared by every stage of the movie codec.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qvf {

inline constexpr int kFrameWidth = 240;
inline constexpr int kFrameHeight = 160;
inline constexpr int kPixels = kFrameWidth * kFrameHeight;

// 24-bit pictures: blue, green, red per pixel, rows from the top.
inline constexpr int kRowBytes24 = kFrameWidth * 3;
inline constexpr int kFrameBytes24 = kRowBytes24 * kFrameHeight;  // 115,200

// The scaled input picture the coder encodes.
using WorkingFrame = std::array<uint8_t, kFrameBytes24>;
// What the coder compares against: the decoded picture, each 5-bit channel << 3.
using ReferenceFrame = std::array<uint8_t, kFrameBytes24>;
// The picture as the handheld shows it: red bits 0-4, green 5-9, blue 10-14.
using DecodedPicture = std::array<uint16_t, kPixels>;

inline constexpr int kMacroblockColumns = 30;
inline constexpr int kMacroblockRows = 20;
inline constexpr int kMacroblocks = kMacroblockColumns * kMacroblockRows;  // 600

// Every this many chunks both sides restart from a black picture.
inline constexpr uint32_t kRefreshInterval = 600;

// A payload of this length is a low-resolution frame; a block-coded payload
// of this length is stored one byte longer.
inline constexpr int kLowResPayloadBytes = 1200;

// Largest payload length a chunk may carry in the given Mode.
constexpr int PayloadCap(int mode) { return mode == 1 ? 32768 : 16384; }
// Length word plus the largest payload of any Mode.
inline constexpr int kMaxChunkBytes = 2 + 32768;

// One coding attempt's parameters, set by rate control.
struct AttemptParams {
  std::array<uint8_t, 5> tolerance{};  // levels for size classes A..E, 0..4
  int pass = 0;                        // 0..7
  int budget = 0;                      // bytes
  int mode = 0;                        // 0..5
};

// 15-bit colour value from a blue, green, red triple.
constexpr uint16_t PackColour(uint8_t b, uint8_t g, uint8_t r) {
  return static_cast<uint16_t>((b >> 3) << 10 | (g >> 3) << 5 | (r >> 3));
}

}  // namespace qvf
