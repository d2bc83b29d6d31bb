#include "media/filters/av/grid_skipper.h"

#include <algorithm>

namespace media::av {

void GridSkipper::BeginRun(int64_t origin) {
  step_.store(0, std::memory_order_relaxed);
  origin_ = origin;
  anchored_ = handed_ = disorder_ = false;
  anchor_ = lastHanded_ = 0;
  misses_ = leftOutCount_ = 0;
}

int64_t GridSkipper::CellStart(int64_t t) const {
  const int64_t step = step_.load(std::memory_order_relaxed);
  return anchor_ + (t - anchor_) / step * step;
}

bool GridSkipper::Sending(int64_t pts, Times times, bool key, bool mayLeaveOut) {
  // Past disorder only what was left out already is followed.
  if (disorder_) return false;
  // A decoder that gives nothing back for so long is not one to plan for.
  if (sent_.size() >= kMaxInDecoder) {
    disorder_ = true;
    sent_.erase(std::remove_if(sent_.begin(), sent_.end(), [](const Sent& o) { return !o.leftOut; }), sent_.end());
    return false;
  }
  Sent s{pts, times, false};
  if (mayLeaveOut && !key && anchored_ && step_.load(std::memory_order_relaxed) > 0) {
    const int64_t t = times.start - origin_;
    if (t > anchor_) {
      // An earlier picture in the same cell: one handed on already, or one
      // in the decoder, which comes out before this one.
      const int64_t cell = CellStart(t);
      bool earlier = handed_ && lastHanded_ >= cell && lastHanded_ < t;
      for (const Sent& o : sent_) {
        const int64_t u = o.times.start - origin_;
        if (u >= cell && u < t) earlier = true;
      }
      s.leftOut = earlier;
    }
  }
  sent_.push_back(s);
  return s.leftOut;
}

void GridSkipper::Decoded(int64_t pts, Times times, std::vector<Times>* leftOut) {
  std::vector<Sent> before;
  bool found = false;
  auto keep = sent_.begin();
  for (auto it = sent_.begin(); it != sent_.end(); ++it) {
    if (it->pts < pts) {
      before.push_back(*it);
    } else if (it->pts == pts && !found) {
      found = true;
      // The picture's own times must be the packet's, as assumed.
      if (it->times.start != times.start || it->times.stop != times.stop) disorder_ = true;
    } else {
      *keep++ = *it;
    }
  }
  sent_.erase(keep, sent_.end());
  std::sort(before.begin(), before.end(), [](const Sent& a, const Sent& b) { return a.pts < b.pts; });
  for (const Sent& s : before) {
    if (s.leftOut)
      leftOut->push_back(s.times);
    else
      disorder_ = true;  // a picture sent in full never came out
  }
}

void GridSkipper::Ended(std::vector<Times>* leftOut) {
  std::sort(sent_.begin(), sent_.end(), [](const Sent& a, const Sent& b) { return a.pts < b.pts; });
  for (const Sent& s : sent_)
    if (s.leftOut) leftOut->push_back(s.times);
  sent_.clear();
}

void GridSkipper::HandedOn(int64_t start, bool leftOut) {
  const int64_t t = start - origin_;
  if (leftOut) {
    ++leftOutCount_;
    // The consumer drops it only after an earlier picture of its cell.
    if (!anchored_ || !handed_ || lastHanded_ < CellStart(t) || lastHanded_ >= t) {
      ++misses_;
      disorder_ = true;
    }
  }
  if (handed_ && t <= lastHanded_) disorder_ = true;
  // The grid starts at the first picture not at time 0.
  if (!anchored_ && t != 0) {
    anchored_ = true;
    anchor_ = t;
  }
  handed_ = true;
  lastHanded_ = t;
}

}  // namespace media::av
