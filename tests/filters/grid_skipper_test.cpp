// Pictures left undecoded for the encoder's grid change nothing it keeps:
// packets go through a model of a decoder that holds its last reference
// picture back (as MPEG-1, 2 and 4 do), once decoding everything and once
// leaving out what the skipper allows, and the frame gate must take the
// same pictures, each one decoded.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include "codec/frame_gate.h"
#include "media/filters/av/grid_skipper.h"

using media::av::GridSkipper;

namespace {

struct Packet {
  int64_t pts;
  bool ref;
};

struct Taken {
  int64_t start;
  bool picture;
  bool operator==(const Taken& o) const { return start == o.start && picture == o.picture; }
};

void PrintTo(const Taken& t, std::ostream* os) { *os << t.start << (t.picture ? "" : " (no picture)"); }

// Decoding order of `count` pictures `frame` apart from `first`, with
// `bframes` non-reference pictures between references; the references
// numbered in `lost` (0 is the key picture) never reach the decoder.
std::vector<Packet> Stream(int count, int64_t first, int64_t frame, int bframes, const std::set<int>& lost) {
  std::vector<Packet> packets;
  int refNumber = 0;
  int previous = -1;
  for (int r = 0; r < count; r += bframes + 1) {
    if (!lost.count(refNumber++)) packets.push_back({first + r * frame, true});
    for (int b = previous + 1; b < r; ++b) packets.push_back({first + b * frame, false});
    previous = r;
  }
  for (int b = previous + 1; b < count; ++b) packets.push_back({first + b * frame, false});
  return packets;
}

// What the gate takes when the packets are decoded, leaving out pictures
// where the skipper says so when `leaveOut`.
std::vector<Taken> Convert(const std::vector<Packet>& packets, int64_t frame, bool leaveOut, int* leftOut,
                           int* misses) {
  GridSkipper skipper;
  skipper.BeginRun(0);
  if (leaveOut) skipper.SetStep(qvf::kFrameInterval);
  qvf::FrameGate gate;
  uint32_t sinceDrop = 0;
  std::vector<Taken> taken;
  auto toGate = [&](int64_t start, bool picture) {
    skipper.HandedOn(start, !picture);
    if (qvf::PassFrame(gate, true, start, sinceDrop).accept) taken.push_back({start, picture});
  };
  auto out = [&](const Packet& p) {
    std::vector<GridSkipper::Times> left;
    skipper.Decoded(p.pts, {p.pts, p.pts + frame}, &left);
    for (const auto& t : left) toGate(t.start, false);
    toGate(p.pts, true);
  };
  std::optional<Packet> held;
  for (size_t i = 0; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    const bool skip = skipper.Sending(p.pts, {p.pts, p.pts + frame}, i == 0, true);
    if (p.ref) {
      if (held) out(*held);
      held = p;
    } else if (!skip) {
      out(p);
    }
  }
  if (held) out(*held);
  std::vector<GridSkipper::Times> left;
  skipper.Ended(&left);
  for (const auto& t : left) toGate(t.start, false);
  *leftOut = skipper.LeftOut();
  *misses = skipper.Misses();
  return taken;
}

struct Case {
  const char* name;
  int64_t first;
  int64_t frame;
  int bframes;
  std::set<int> lost;
  bool leavesOut;  // a sound stream must gain something
};

TEST(GridSkipperTest, GateTakesTheSamePicturesAsWithEverythingDecoded) {
  const Case cases[] = {
      {"25/s, two between references", 0, 400'000, 2, {}, true},
      {"30/s, three between references", 0, 333'333, 3, {}, true},
      {"60/s, one between references", 0, 166'667, 1, {}, true},
      {"30/s, not starting at 0", 7'300'000, 333'333, 2, {}, true},
      {"20/s, grid from before 0 meeting 0", -2'000'000, 500'000, 1, {}, false},
      {"25/s, references lost", 0, 400'000, 2, {3, 7, 8, 12}, false},
      {"30/s, references lost", 0, 333'333, 2, {2, 5, 9, 10, 14}, false},
      {"50/s, references lost", 1'000'000, 200'000, 2, {4, 6, 11}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto packets = Stream(90, c.first, c.frame, c.bframes, c.lost);
    int leftOut = 0, misses = 0;
    const auto whole = Convert(packets, c.frame, false, &leftOut, &misses);
    ASSERT_EQ(leftOut, 0);
    const auto fast = Convert(packets, c.frame, true, &leftOut, &misses);
    EXPECT_EQ(fast, whole);
    if (c.lost.empty()) {
      EXPECT_EQ(misses, 0);
    }
    if (c.leavesOut) {
      EXPECT_GT(leftOut, 0);
    }
  }
}

// An H.264 decoder numbers pictures on from the last one it decoded, so one
// non-reference picture after each reference goes to it in full.
TEST(GridSkipperTest, DecodesOneNonReferencePictureAfterEachReference) {
  using Use = GridSkipper::Use;
  GridSkipper skipper;
  skipper.BeginRun(0);
  skipper.SetStep(qvf::kFrameInterval);
  // The grid starts at 100; every picture below falls in its first cell,
  // after a picture handed on, so each one may be left out by its time.
  skipper.HandedOn(0, false);
  skipper.HandedOn(100, false);
  const struct {
    Use use;
    bool leftOut;
  } steps[] = {
      {Use::NonReference, false},  // none decoded yet this run
      {Use::NonReference, true},   {Use::Reference, false},    {Use::NonReference, false},
      {Use::NonReference, true},   {Use::NonReference, true},  {Use::Reference, false},
      {Use::Reference, false},     {Use::NonReference, false}, {Use::NonReference, true},
      // A picture the headers do not tell of may be a reference.
      {Use::Unknown, true},        {Use::NonReference, false}, {Use::NonReference, true},
  };
  int64_t pts = 200;
  for (const auto& step : steps) {
    SCOPED_TRACE(pts);
    EXPECT_EQ(skipper.Sending(pts, {pts, pts + 100}, false, true, step.use), step.leftOut);
    pts += 100;
  }
  // A reference without a stamp, sent while positioning, counts for the run
  // that follows.
  skipper.SentUnstamped(Use::Reference);
  skipper.BeginRun(0);
  skipper.SetStep(qvf::kFrameInterval);
  skipper.HandedOn(100, false);
  EXPECT_FALSE(skipper.Sending(200, {200, 300}, false, true, Use::NonReference));
  EXPECT_TRUE(skipper.Sending(300, {300, 400}, false, true, Use::NonReference));
}

}  // namespace
