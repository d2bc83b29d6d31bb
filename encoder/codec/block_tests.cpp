#include "encoder/codec/block_tests.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoder/codec/motion_search_order.h"

namespace qvf {
namespace {

constexpr int kEntries = kMacroblocks * kBlocksPerMacroblock;
constexpr uint8_t kSkipRejected = 9;
constexpr uint8_t kAbandoned = 0xFF;

int Limit(int t) { return t == 0 ? 1 : 2 * t; }

// Smallest shape number the flat test accepts outright at a pass (15: none).
int FirstOutrightShape(int pass) {
  switch (pass) {
    case 1: case 6: return kShape1x2;
    case 2: case 7: return kShape1x4;
    case 3: return kShape1x8;
    case 4: return kShape2x8;
    case 5: return kShape8x8;
    default: return kShapeCount;
  }
}

}  // namespace

BlockTests::BlockTests()
    : skip_(new uint8_t[kEntries]),
      flat_(new FlatEntry[kEntries]),
      motion_(new MotionEntry[kEntries]) {
  ClearCaches();
}

BlockTests::~BlockTests() = default;

void BlockTests::SetFrames(const WorkingFrame* current, const ReferenceFrame* reference) {
  cur_ = current->data();
  ref_ = reference->data();
}

void BlockTests::ClearCaches() {
  std::memset(skip_.get(), 0, kEntries);
  std::memset(static_cast<void*>(flat_.get()), 0, sizeof(FlatEntry) * kEntries);
  std::memset(static_cast<void*>(motion_.get()), 0, sizeof(MotionEntry) * kEntries);
}

void BlockTests::SetMacroblock(int m) {
  mbOffset_ = MacroblockOffset(m);
  mbSlot_ = m * kBlocksPerMacroblock;
}

uint8_t BlockTests::ComputeSkip(int shape, int offset) const {
  const int w3 = 3 * kShapes[shape].w, h = kShapes[shape].h;
  int maxDiff = 0;
  for (int r = 0; r < h; ++r) {
    const uint8_t* c = cur_ + offset + r * kRowBytes24;
    const uint8_t* f = ref_ + offset + r * kRowBytes24;
    for (int i = 0; i < w3; ++i) {
      const int d = std::abs(c[i] - f[i]);
      if (d >= 64) return kSkipRejected;
      maxDiff = std::max(maxDiff, d);
    }
  }
  return uint8_t((maxDiff >> 3) + 1);
}

bool BlockTests::Skip(int shape, int index) {
  uint8_t& e = skip_[Slot(shape, index)];
  if (e == 0) e = ComputeSkip(shape, BlockOffset(shape, index));
  if (e == kSkipRejected) return false;
  const int t = params_.tolerance[kShapes[shape].sizeClass];
  const int maxBin = e - 1;
  return maxBin <= (params_.mode == 1 ? t : Limit(t));
}

BlockTests::FlatEntry BlockTests::ComputeFlat(int shape, int offset, bool mayAbandon) const {
  const int w = kShapes[shape].w, h = kShapes[shape].h, n = w * h;
  int sum[3] = {0, 0, 0};
  for (int r = 0; r < h; ++r) {
    const uint8_t* p = cur_ + offset + r * kRowBytes24;
    for (int x = 0; x < w; ++x, p += 3) {
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
    }
  }
  const int mean[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
  FlatEntry e{};
  e.colour = PackColour(uint8_t(mean[0]), uint8_t(mean[1]), uint8_t(mean[2]));
  // Deviations of 48 or more (bins 6 and 7) in more than half the block
  // make the block hopeless for a flat fill while the pass allows giving up.
  const int abandonAt = n / 2 + 1;
  int large = 0, maxBin = 0;
  for (int r = 0; r < h; ++r) {
    const uint8_t* p = cur_ + offset + r * kRowBytes24;
    for (int x = 0; x < w; ++x, p += 3) {
      for (int c = 0; c < 3; ++c) {
        const int bin = std::min(std::abs(p[c] - mean[c]) >> 3, 7);
        maxBin = std::max(maxBin, bin);
        large += bin >= 6;
      }
      if (mayAbandon && large > abandonAt) {
        e.maxBin = kAbandoned;
        return e;
      }
    }
  }
  e.maxBin = uint8_t(maxBin);
  return e;
}

bool BlockTests::Flat(int shape, int index, uint16_t* colour) {
  FlatEntry& e = flat_[Slot(shape, index)];
  const int p = params_.pass;
  if (e.count == 0 || (p > 5 && e.count == 1)) {
    const uint8_t count = e.count;
    e = ComputeFlat(shape, BlockOffset(shape, index), p < 5);
    e.count = uint8_t(count + 1);
  }
  *colour = e.colour;
  if (e.maxBin == kAbandoned) return false;
  const int t = params_.tolerance[kShapes[shape].sizeClass];
  if (params_.mode == 1) return e.maxBin <= t;
  if (shape >= FirstOutrightShape(p)) return true;
  return e.maxBin <= Limit(t);
}

void BlockTests::MeanColour(int shape, int index, uint8_t bgr[3]) {
  const int w = kShapes[shape].w, h = kShapes[shape].h, n = w * h;
  const int offset = BlockOffset(shape, index);
  int sum[3] = {0, 0, 0};
  for (int r = 0; r < h; ++r) {
    const uint8_t* p = cur_ + offset + r * kRowBytes24;
    for (int x = 0; x < w; ++x, p += 3)
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
  }
  for (int c = 0; c < 3; ++c) bgr[c] = uint8_t(sum[c] / n);
}

BlockTests::MotionEntry BlockTests::SearchMotion(int shape, int offset) const {
  const int w3 = 3 * kShapes[shape].w, h = kShapes[shape].h;
  const int bytes = w3 * h;
  const int span = kRowBytes24 * (h - 1) + w3;
  const auto& order = MotionSearchOrder();
  int bestScore = -1, bestMaxBin = 7;
  uint8_t bestCode = order[0];
  for (const uint8_t v : order) {
    const int s = offset + 3 * (kFrameWidth * MotionDy(v) + MotionDx(v));
    if (s < 0 || s + span >= kFrameBytes24) continue;
    int score = 0, maxDiff = 0;
    int remaining = bytes;
    bool alive = true;
    for (int r = 0; r < h && alive; ++r) {
      const uint8_t* c = cur_ + offset + r * kRowBytes24;
      const uint8_t* f = ref_ + s + r * kRowBytes24;
      for (int i = 0; i < w3; ++i) {
        const int d = std::abs(c[i] - f[i]);
        if (d >= 64) {
          alive = false;
          break;
        }
        score += 8 - (d >> 3);
        maxDiff = std::max(maxDiff, d);
      }
      remaining -= w3;
      // An earlier candidate wins ties, so one that can at best equal the
      // leader is already out.
      if (score + 8 * remaining <= bestScore) alive = false;
    }
    if (!alive) continue;
    if (score > bestScore) {
      bestScore = score;
      bestMaxBin = maxDiff >> 3;
      bestCode = v;
    }
  }
  // No surviving candidate: all differences count as the largest bin.
  return MotionEntry{uint8_t(bestMaxBin + 1), bestCode};
}

bool BlockTests::Motion(int shape, int index, uint8_t* code) {
  const int mode = params_.mode;
  if (mode == 0 || mode == 1 || (mode == 2 && params_.pass == 0)) return false;
  MotionEntry& e = motion_[Slot(shape, index)];
  if (e.state == 0) e = SearchMotion(shape, BlockOffset(shape, index));
  *code = e.code;
  const int t = params_.tolerance[kShapes[shape].sizeClass];
  const int u = std::min(2 * t, 3);
  const int limit = u == 0 ? 2 : 2 * u;
  return e.state - 1 <= limit;
}

}  // namespace qvf
