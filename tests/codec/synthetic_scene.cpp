/*
 * Builds a fixed 1024x1024 three-channel scene from a seed, then renders camera views of it by
 * bilinear sampling. Pixel values come from a coordinate hash that feeds value noise and a
 * five-octave noise sum, with a rectangle of window cells and 220 hashed discs painted over them.
 * RenderBottomUp flips RenderTopDown's rows into a padded buffer. Camera gives a pan and zoom per
 * frame index, and RenderPair combines the two to give a reference with the low three bits cleared
 * and a current picture. The constructor fills pixels_ once; every render method is const and only
 * reads it.
 */
#include "tests/codec/synthetic_scene.h"

#include <algorithm>
#include <cmath>

namespace qvf::testing {
namespace {

// Unsigned arithmetic wraps modulo 2^32, so the same coordinates and seed always give the same
// value, which makes the whole scene depend only on the seed.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Smooth value noise in [0, 1).
double ValueNoise(double x, double y, uint32_t seed) {
  // The lattice corners come from floor, and fx and fy are the position inside the cell, in [0,
  // 1).
  const int ix = int(std::floor(x)), iy = int(std::floor(y));
  const double fx = x - ix, fy = y - iy;
  // Each lattice value keeps the low 16 bits of the hash divided by 65536, so it lies in [0,
  // 65535/65536].
  auto v = [&](int a, int b) { return (Hash(uint32_t(a), uint32_t(b), seed) & 0xFFFF) / 65536.0; };
  // The weight 3f²−2f³ is 0 at f=0 and 1 at f=1, with zero slope at both ends, so neighbouring
  // cells meet without creases; at f=0.5 it gives 0.5.
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * sx;
  const double bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * sx;
  return top + (bottom - top) * sy;
}

// Octave o has amplitude 0.5^(o+1) and seed+o, so the five octaves are unrelated, and the sum
// stays below 31/32.
double Fractal(double x, double y, uint32_t seed) {
  double sum = 0, amp = 0.5, freq = 1;
  for (int o = 0; o < 5; ++o, amp *= 0.5, freq *= 2) sum += amp * ValueNoise(x * freq, y * freq, seed + o);
  return sum;
}

}  // namespace

// pixels_ holds kSize*kSize pixels of three bytes each, stored as blue, green, red.
SyntheticScene::SyntheticScene(uint32_t seed) : pixels_(size_t(kSize) * kSize * 3) {
  struct Disc {
    double x, y, r;
    double b, g, red;
  };
  std::vector<Disc> discs;
  // Each disc's centre comes from the low bits and from bits 10 and up, taken modulo kSize. Its
  // radius is 4 plus bits 20 and up modulo 36, so it runs from 4 to 39, and its colour channels
  // come from separate hashes.
  for (int i = 0; i < 220; ++i) {
    const uint32_t h = Hash(uint32_t(i), 7, seed);
    discs.push_back({double(h % kSize), double((h >> 10) % kSize), 4.0 + (h >> 20) % 36,
                     double(Hash(uint32_t(i), 1, seed) % 256), double(Hash(uint32_t(i), 2, seed) % 256),
                     double(Hash(uint32_t(i), 3, seed) % 256)});
  }
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Sky-to-ground light, then texture; objects on top with soft shading.
      const double light = 0.35 + 0.65 * (1.0 - double(y) / kSize);
      // tex varies over about 64 scene pixels and grain over about 3, so tex shapes the light and
      // grain adds fine speckle.
      const double tex = Fractal(x / 64.0, y / 64.0, seed);
      const double grain = Fractal(x / 3.0, y / 3.0, seed + 99);
      // Foliage-like detail in the lower half, a hazy sky above.
      const double detail = (y > kSize / 3 ? 90.0 : 25.0) * (grain - 0.5);
      double b = 255 * light * (0.55 + 0.45 * tex) + detail;
      double g = 230 * light * (0.35 + 0.65 * tex) + 1.2 * detail;
      double r = 200 * (0.25 + 0.75 * tex * tex) * (1.1 - light * 0.5) + 0.8 * detail;
      // Window-like grid of a building on the right.
      if (x > 640 && x < 900 && y > 300 && y < 800) {
        // Cells are 12 wide and 16 tall, and a cell is a window unless its column or row index is
        // a multiple of 3. For example, x=650 gives column 54, which is wall.
        const bool window = (x / 12) % 3 != 0 && (y / 16) % 3 != 0;
        b = window ? 70 + 60 * tex : 180 + 30 * grain;
        g = window ? 80 + 50 * tex : 170 + 30 * grain;
        r = window ? 60 + 40 * tex : 150 + 30 * grain;
      }
      // Discs are painted in list order, so a later disc overwrites an earlier one where they
      // overlap.
      for (const Disc& d : discs) {
        const double dx = x - d.x, dy = y - d.y, dist2 = dx * dx + dy * dy;
        if (dist2 < d.r * d.r) {
          // The shade is 1.0 at a disc's centre and 0.6 at its rim, give or take 0.075 from the
          // grain.
          const double shade = 0.6 + 0.4 * (1 - std::sqrt(dist2) / d.r) + 0.15 * (grain - 0.5);
          b = d.b * shade;
          g = d.g * shade;
          r = d.red * shade;
        }
      }
      uint8_t* p = &pixels_[(size_t(y) * kSize + x) * 3];
      // Clamping comes first because sums such as 255 plus 45 of detail can leave the 0 to 255
      // range before truncation to a byte.
      p[0] = uint8_t(std::clamp(b, 0.0, 255.0));
      p[1] = uint8_t(std::clamp(g, 0.0, 255.0));
      p[2] = uint8_t(std::clamp(r, 0.0, 255.0));
    }
  }
}

// step = 1/zoom scene pixels per output pixel, centred on (cx, cy). At zoom 0.55 the step is about
// 1.82, so a 240-wide view spans about 436 scene pixels.
void SyntheticScene::RenderTopDown(double cx, double cy, double zoom, int w, int h, uint8_t* out) const {
  const double step = 1.0 / zoom;
  for (int j = 0; j < h; ++j) {
    // Clamping to kSize-1.001 keeps iy+1 and ix+1 at 1023 or below, so the right and lower
    // neighbours read by the bilinear step stay inside pixels_.
    const double sy = std::clamp(cy + (j - h / 2.0) * step, 0.0, kSize - 1.001);
    const int iy = int(sy);
    const double fy = sy - iy;
    for (int i = 0; i < w; ++i) {
      const double sx = std::clamp(cx + (i - w / 2.0) * step, 0.0, kSize - 1.001);
      const int ix = int(sx);
      const double fx = sx - ix;
      const uint8_t* a = &pixels_[(size_t(iy) * kSize + ix) * 3];
      const uint8_t* c = a + size_t(kSize) * 3;
      for (int k = 0; k < 3; ++k) {
        // Bilinear mix of the four neighbours a, a+3, c and c+3; the +0.5 rounds to the nearest
        // byte.
        const double v = (a[k] * (1 - fx) + a[k + 3] * fx) * (1 - fy) + (c[k] * (1 - fx) + c[k + 3] * fx) * fy;
        out[(size_t(j) * w + i) * 3 + k] = uint8_t(v + 0.5);
      }
    }
  }
}

std::vector<uint8_t> SyntheticScene::RenderBottomUp(double cx, double cy, double zoom, int w, int h) const {
  // Rows are padded up to a multiple of 4 bytes: w=118 gives 354 bytes, padded to 356.
  const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  std::vector<uint8_t> top(size_t(w) * h * 3), out(stride * h, 0);
  RenderTopDown(cx, cy, zoom, w, h, top.data());
  // Top row j goes to buffer row h-1-j; the padding bytes stay zero from the initialisation.
  for (int j = 0; j < h; ++j)
    std::copy_n(&top[size_t(j) * w * 3], size_t(w) * 3, &out[size_t(h - 1 - j) * stride]);
  return out;
}

// At frame 0 the camera sits at (380, 520) with zoom 0.55.
void SyntheticScene::Camera(int frame, double* cx, double* cy, double* zoom) {
  const double t = frame;
  *cx = 380 + 2.5 * t + 40 * std::sin(t * 0.05);
  *cy = 520 + 1.2 * t + 25 * std::sin(t * 0.031);
  *zoom = 0.55 + 0.12 * std::sin(t * 0.02);
}

// The sizes are fixed, so each buffer must hold 240*160*3 = 115200 bytes.
void SyntheticScene::RenderPair(int refFrame, int curFrame, uint8_t* ref, uint8_t* cur) const {
  constexpr int kWidth = 240, kHeight = 160;
  double cx, cy, zoom;
  Camera(refFrame, &cx, &cy, &zoom);
  RenderTopDown(cx, cy, zoom, kWidth, kHeight, ref);
  // Masking with 0xF8 clears the low three bits of each channel, leaving five significant bits.
  for (int i = 0; i < 3 * kWidth * kHeight; ++i) ref[i] &= 0xF8;
  Camera(curFrame, &cx, &cy, &zoom);
  RenderTopDown(cx, cy, zoom, kWidth, kHeight, cur);
}

}  // namespace qvf::testing
