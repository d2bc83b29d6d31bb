#pragma once
// Decides which pictures a decoder may leave out because the consumer keeps
// only the first picture of each cell of a time grid (ISampleGrid): a
// picture whose cell already holds an earlier picture is dropped there
// whatever else comes, so it need not be decoded. What is left out is
// still handed on as its times alone, at its place, so the consumer
// drops it exactly as it would have dropped the picture.
//
// The rule rests on pictures coming out in time order, each packet giving
// one picture with its packet's times. Anything else seen ("disorder")
// stops the leaving out for the rest of the run.
//
// Times are the reader's (100-ns units); the consumer's stream time 0 is
// `origin`. Only SetStep may be called from another thread.
#include <atomic>
#include <cstdint>
#include <vector>

namespace media::av {

class GridSkipper {
 public:
  struct Times {
    int64_t start = 0;
    int64_t stop = 0;
  };

  // A new run whose first picture handed on starts the consumer's grid.
  void BeginRun(int64_t origin);
  // The consumer's cell length; 0 (the default) leaves nothing out.
  void SetStep(int64_t step) { step_.store(step, std::memory_order_relaxed); }
  // The decoder was flushed: nothing sent is still in it.
  void Flushed() {
    sent_.clear();
    fullAfterReference_ = true;
  }

  // What a packet's own headers say of its picture, where the reader can
  // tell (H.264).
  enum class Use { Unknown, Reference, NonReference };
  // A packet is sent. True: decode it leaving out a picture nothing refers
  // to. `mayLeaveOut` false only records it.
  bool Sending(int64_t pts, Times times, bool key, bool mayLeaveOut, Use use = Use::Unknown);
  // A packet whose picture has no stamp (decoded in full): nothing is left
  // out any more.
  void SentUnstamped(Use use = Use::Unknown);
  // The decoder gave a picture with stamp pts (its own times `times`).
  // Appends the pictures left out before it, in order.
  void Decoded(int64_t pts, Times times, std::vector<Times>* leftOut);
  // A picture without a stamp, or with a guessed one, came out.
  void DecodedUnstamped() { disorder_ = true; }
  // The decoder is empty: appends the pictures left out at the end.
  void Ended(std::vector<Times>* leftOut);
  // Every picture handed on, in order: decoded ones and left-out ones.
  void HandedOn(int64_t start, bool leftOut);

  // A left-out picture the consumer would have kept: the output may differ.
  // Only damaged or disordered streams get here.
  int Misses() const { return misses_; }
  int LeftOut() const { return leftOutCount_; }

 private:
  struct Sent {
    int64_t pts;
    Times times;
    bool leftOut;
  };
  int64_t CellStart(int64_t t) const;
  static constexpr size_t kMaxInDecoder = 256;

  std::atomic<int64_t> step_{0};
  int64_t origin_ = 0;
  bool anchored_ = false;  // the grid's first cell is known
  int64_t anchor_ = 0;     // consumer time
  bool handed_ = false;
  int64_t lastHanded_ = 0;  // consumer time
  bool disorder_ = false;
  int misses_ = 0;
  int leftOutCount_ = 0;
  std::vector<Sent> sent_;  // in the decoder, in decoding order
  // No non-reference picture has been decoded since the last reference.
  bool fullAfterReference_ = true;
};

}  // namespace media::av
