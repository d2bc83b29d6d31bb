// Per-source settings: one row of 20 numbers for each source-list entry.
#pragma once
#include <array>
#include <cstdint>

namespace plumtree::app {

enum Column : int {
  kColVideoType = 0,
  kColQuality = 1,
  kColAspect = 2,
  kColContrast = 3,
  kColBright = 4,
  kColSharp = 5,
  kColSaturation = 6,
  kColEncodeMode = 7,
  kColMusicMode = 8,
  kColVolume = 9,
  kColChannel = 10,
  kColStart = 11,
  kColEnd = 12,
  kColSourceBright = 13,
  kColFrameSize = 14,
  kColWidth = 15,
  kColHeight = 16,
  kColChangeScale = 17,
  kColFullOut = 18,
  kColPreset = 19,
};

class SettingsTable {
 public:
  static constexpr int kRows = 1001;
  static constexpr int kColumns = 20;
  using Row = std::array<std::int32_t, kColumns>;

  Row& row(int i) { return rows_.at(i); }
  const Row& row(int i) const { return rows_.at(i); }
  std::int32_t& at(int r, int c) { return rows_.at(r).at(c); }

  // Rows first..last move one down, the last first.
  void moveDown(int first, int last) {
    for (int r = last; r >= first; --r) rows_.at(r + 1) = rows_.at(r);
  }
  // Rows first..last move one up, the first first.
  void moveUp(int first, int last) {
    for (int r = first; r <= last; ++r) rows_.at(r - 1) = rows_.at(r);
  }

 private:
  std::array<Row, kRows> rows_{};
};

}  // namespace plumtree::app
