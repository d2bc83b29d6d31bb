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

void GridSkipper::SentUnstamped(Use use) {
  disorder_ = true;
  fullAfterReference_ = use != Use::NonReference;
}

int64_t GridSkipper::CellStart(int64_t t) const {
  const int64_t step = step_.load(std::memory_order_relaxed);
  return anchor_ + (t - anchor_) / step * step;
}

bool GridSkipper::Sending(int64_t pts, Times times, bool key, bool mayLeaveOut, Use use) {
  // Past disorder only what was left out already is followed.
  if (disorder_) return false;
  // A decoder that gives nothing back for so long is not one to plan for.
  if (sent_.size() >= kMaxInDecoder) {
    disorder_ = true;
    sent_.erase(std::remove_if(sent_.begin(), sent_.end(), [](const Sent& o) { return !o.leftOut; }), sent_.end());
    return false;
  }
  Sent s{pts, times, false};
  // An H.264 decoder keeps the frame number of the last picture it decoded,
  // non-reference ones included, and takes a jump in it for lost pictures
  // (a damaged or cut stream), which changes what it makes of the next
  // ones. With one non-reference picture after each reference decoded, it
  // holds the number it holds with everything decoded.
  const bool mayFollow = use == Use::Unknown || (use == Use::NonReference && !fullAfterReference_);
  // A picture the headers do not tell of may be a reference.
  if (use != Use::NonReference) fullAfterReference_ = true;
  if (mayLeaveOut && mayFollow && !key && anchored_ && step_.load(std::memory_order_relaxed) > 0) {
    const int64_t t = times.start - origin_;
    // The consumer reads a grid point of 0 as nothing taken yet and starts
    // its grid again at the next picture: a grid from before 0 that meets 0
    // is not followed.
    const int64_t step = step_.load(std::memory_order_relaxed);
    const bool meetsZero = anchor_ < 0 && anchor_ % step == 0;
    if (t > anchor_ && !meetsZero) {
      // An earlier picture of the same cell already handed on is ahead of
      // this one whatever the decoder does. One still in the decoder may
      // not be: MPEG-1, 2 and 4 hold their last reference back and let the
      // non-reference pictures decoded after it out first, which a lost
      // reference makes pictures of its own cell. Of two in the decoder
      // from this cell on, one earlier, at least one comes out first, and
      // either makes the consumer drop this one.
      const int64_t cell = CellStart(t);
      const bool handedEarlier = handed_ && lastHanded_ >= cell && lastHanded_ < t;
      bool sentEarlier = false;
      int sentFromCell = 0;
      for (const Sent& o : sent_) {
        const int64_t u = o.times.start - origin_;
        if (u < cell) continue;
        ++sentFromCell;
        if (u < t) sentEarlier = true;
      }
      s.leftOut = handedEarlier || (sentEarlier && sentFromCell >= 2);
    }
  }
  if (use == Use::NonReference && !s.leftOut) fullAfterReference_ = false;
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
