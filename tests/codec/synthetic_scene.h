// Photograph-like test content made in code: a large scene with smooth
// light, textured surfaces and hard-edged objects, viewed through a moving,
// zooming camera. Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <vector>

namespace qvf::testing {

class SyntheticScene {
 public:
  static constexpr int kSize = 1024;

  explicit SyntheticScene(uint32_t seed = 1);

  // Renders a w x h view, top-down rows of blue, green, red without padding.
  // The camera centre (cx, cy) is in scene pixels; zoom > 1 magnifies.
  void RenderTopDown(double cx, double cy, double zoom, int w, int h, uint8_t* out) const;
  // The same view as a bottom-up 24-bit picture with 4-byte row padding.
  std::vector<uint8_t> RenderBottomUp(double cx, double cy, double zoom, int w, int h) const;

  // Camera path of frame i: a slow pan across the scene with a gentle zoom.
  static void Camera(int frame, double* cx, double* cy, double* zoom);

  // A coder's two 240x160 top-down pictures: the reference at camera frame
  // refFrame with 5-bit channels, as a player keeps it, and the current
  // picture at curFrame.
  void RenderPair(int refFrame, int curFrame, uint8_t* ref, uint8_t* cur) const;

 private:
  std::vector<uint8_t> pixels_;  // kSize x kSize x 3
};

}  // namespace qvf::testing
