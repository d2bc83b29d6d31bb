#include "codec/motion_search_order.h"

namespace qvf {
namespace {

std::array<uint8_t, 256> BuildOrder() {
  std::array<uint8_t, 256> order{};
  int n = 0;
  auto add = [&](int dx, int dy) { order[n++] = MotionCode(dx, dy); };
  add(0, 0);
  // Rings outwards: down the left side, along the bottom, up the right side,
  // back along the top.
  for (int k = 1; k <= 7; ++k) {
    for (int y = -(k - 1); y <= k; ++y) add(-k, y);
    for (int x = -k + 1; x <= k; ++x) add(x, k);
    for (int y = k - 1; y >= -k; --y) add(k, y);
    for (int x = k - 1; x >= -k; --x) add(x, -k);
  }
  // The ring of radius 8 only exists on its left and top sides.
  for (int y = -7; y <= 7; ++y) add(-8, y);
  add(0, -8);
  for (int x = 1; x <= 7; ++x) {
    add(-x, -8);
    add(x, -8);
  }
  add(-8, -8);
  return order;
}

}  // namespace

const std::array<uint8_t, 256>& MotionSearchOrder() {
  static const std::array<uint8_t, 256> order = BuildOrder();
  return order;
}

}  // namespace qvf
