// Pictures left undecoded for the encoder's grid: whatever is left out, the
// encoder's own frame gate drops, and it keeps the same pictures as with
// everything decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/hash.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "codec/frame_gate.h"
#include "media/filters/av/grid_skipper.h"
#include "media/filters/av/media_reader.h"
#include "tests/support/media_fixtures.h"

using media::av::GridSkipper;

namespace {

constexpr int64_t kSecond = 10'000'000;

// What the gate does with a sequence of stream times: true for kept.
std::vector<bool> GateKeeps(const std::vector<int64_t>& times) {
  qvf::FrameGate gate;
  uint32_t sinceDrop = 0;
  std::vector<bool> kept;
  for (int64_t t : times) kept.push_back(qvf::PassFrame(gate, true, t, sinceDrop).accept);
  return kept;
}

// ---- a model stream through a model decoder ----

struct Packet {
  int64_t start;
  bool key;
  bool reference;
};

struct Stream {
  const char* name;
  int rateNum, rateDen;  // frames per second
  int bFrames;           // between reference pictures
  bool pyramid;          // the middle B-frame is a reference
  int64_t first;         // start of the first picture
  int64_t origin;        // the consumer's time 0
  int stepAfter;         // pictures handed on before the grid is known
  bool expectLeftOut;
};

// Pictures of `seconds` at the stream's rate, in decoding order.
std::vector<Packet> DecodingOrder(const Stream& s, int seconds) {
  const int n = seconds * s.rateNum / s.rateDen;
  auto start = [&](int i) { return s.first + (int64_t{i} * kSecond * s.rateDen + s.rateNum / 2) / s.rateNum; };
  const int gop = 2 * s.rateNum / s.rateDen;
  std::vector<Packet> out;
  int last = -1;  // last reference picture in display order
  while (last + 1 < n) {
    int anchor = std::min(n - 1, last + 1 + s.bFrames);
    const bool key = last < 0 || anchor / gop != last / gop;
    if (key) anchor = std::max(last + 1, anchor / gop * gop);
    out.push_back({start(anchor), key, true});
    const int lo = last + 1, hi = anchor - 1;
    if (hi >= lo) {
      if (s.pyramid && hi - lo >= 2) {
        const int mid = (lo + hi) / 2;
        out.push_back({start(mid), false, true});
        for (int i = lo; i <= hi; ++i)
          if (i != mid) out.push_back({start(i), false, false});
      } else {
        for (int i = lo; i <= hi; ++i) out.push_back({start(i), false, false});
      }
    }
    last = anchor;
  }
  return out;
}

struct Handed {
  std::vector<int64_t> handed;  // times, in the order handed on
  std::vector<bool> leftOut;    // per handed item
  int misses = 0;
  int leftOutCount = 0;
};

// Sends the packets through a decoder that holds `delay` pictures and gives
// them out in time order; a picture asked to be left out that nothing
// refers to never comes out. `lose` is a picture the decoder loses.
Handed Decode(const Stream& s, const std::vector<Packet>& packets, int64_t lose = -1,
           const std::function<void(GridSkipper&, size_t)>& beforeSend = nullptr) {
  constexpr int kDelay = 5;
  const int64_t length = kSecond * s.rateDen / s.rateNum;
  GridSkipper skipper;
  skipper.BeginRun(s.origin);
  if (s.stepAfter == 0) skipper.SetStep(qvf::kFrameInterval);
  Handed run;
  std::map<int64_t, bool> inDecoder;  // start -> comes out
  auto handOn = [&](int64_t start, bool leftOut) {
    skipper.HandedOn(start, leftOut);
    run.handed.push_back(start - s.origin);
    run.leftOut.push_back(leftOut);
    if (static_cast<int>(run.handed.size()) == s.stepAfter) skipper.SetStep(qvf::kFrameInterval);
  };
  auto out = [&](int64_t start) {
    std::vector<GridSkipper::Times> before;
    skipper.Decoded(start, {start, start + length}, &before);
    for (const auto& t : before) handOn(t.start, true);
    handOn(start, false);
  };
  auto giveOut = [&](size_t keep) {
    while (inDecoder.size() > keep) {
      auto first = inDecoder.begin();
      const auto [start, comes] = *first;
      inDecoder.erase(first);
      if (comes) out(start);
    }
  };
  for (size_t i = 0; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    if (beforeSend) beforeSend(skipper, i);
    const bool asked = skipper.Sending(p.start, {p.start, p.start + length}, p.key, true);
    inDecoder[p.start] = !(asked && !p.reference) && p.start != lose;
    giveOut(kDelay);
  }
  giveOut(0);
  std::vector<GridSkipper::Times> rest;
  skipper.Ended(&rest);
  for (const auto& t : rest) handOn(t.start, true);
  run.misses = skipper.Misses();
  run.leftOutCount = skipper.LeftOut();
  return run;
}

// The times a decoder gives with everything decoded, in order.
std::vector<int64_t> AllTimes(const Stream& s, const std::vector<Packet>& packets, int64_t lose = -1) {
  std::vector<int64_t> t;
  for (const Packet& p : packets)
    if (p.start != lose) t.push_back(p.start - s.origin);
  std::sort(t.begin(), t.end());
  return t;
}

// The gate keeps the same times from both, and drops every left-out one.
void ExpectSameKept(const std::vector<int64_t>& all, const Handed& run, const std::string& what) {
  const std::vector<bool> keptAll = GateKeeps(all);
  const std::vector<bool> kept = GateKeeps(run.handed);
  std::vector<int64_t> a, b;
  for (size_t i = 0; i < all.size(); ++i)
    if (keptAll[i]) a.push_back(all[i]);
  for (size_t i = 0; i < run.handed.size(); ++i) {
    if (kept[i]) b.push_back(run.handed[i]);
    if (run.leftOut[i]) {
      EXPECT_FALSE(kept[i]) << what << ": left out at " << run.handed[i] << " but kept";
    }
  }
  EXPECT_EQ(a, b) << what;
  EXPECT_EQ(run.handed, all) << what << ": every picture handed on once, in order";
}

const Stream kStreams[] = {
    {"30 fps, pyramid of 3", 30, 1, 3, true, 0, 0, 0, true},
    {"30 fps, 2 B, first at 1/30 s", 30, 1, 2, false, 333'333, 0, 0, true},
    {"29.97 fps, pyramid of 3", 30000, 1001, 3, true, 0, 0, 0, true},
    {"25 fps, 3 B", 25, 1, 3, false, 0, 0, 0, true},
    {"24 fps, 2 B", 24, 1, 2, false, 0, 0, 0, true},
    {"60 fps, pyramid of 3", 60, 1, 3, true, 0, 0, 0, true},
    {"50 fps, 1 B", 50, 1, 1, false, 0, 0, 0, true},
    {"15 fps, 2 B", 15, 1, 2, false, 0, 0, 0, true},
    {"10 fps, 2 B: every picture its own cell", 10, 1, 2, false, 0, 0, 0, false},
    {"30 fps, no B", 30, 1, 0, false, 0, 0, 0, false},
    {"a range: 2.5 s on", 30, 1, 3, true, 25'000'000, 25'000'000, 0, true},
    {"a range starting between pictures", 30, 1, 2, false, 25'333'333, 25'000'000, 0, true},
    {"the grid known after 7 pictures", 30, 1, 3, true, 0, 0, 7, true},
};

TEST(GridSkipper, LeavesOutOnlyWhatTheGateDrops) {
  for (const Stream& s : kStreams) {
    const auto packets = DecodingOrder(s, 6);
    const Handed run = Decode(s, packets);
    ExpectSameKept(AllTimes(s, packets), run, s.name);
    EXPECT_EQ(run.misses, 0) << s.name;
    EXPECT_EQ(run.leftOutCount > 0, s.expectLeftOut) << s.name << ": " << run.leftOutCount << " left out";
  }
}

TEST(GridSkipper, KeyFramesAndReferencesAreDecoded) {
  const Stream s = kStreams[0];
  const auto packets = DecodingOrder(s, 6);
  const Handed run = Decode(s, packets);
  std::map<int64_t, const Packet*> byStart;
  for (const Packet& p : packets) byStart[p.start] = &p;
  for (size_t i = 0; i < run.handed.size(); ++i)
    if (run.leftOut[i]) {
      EXPECT_FALSE(byStart[run.handed[i]]->reference) << run.handed[i];
    }
}

// A picture the decoder loses (a damaged packet) may have been the reason
// to leave out a later one. Then the skipper says so; otherwise the gate
// keeps what it keeps without the lost one. A lost picture that was not
// asked to be left out shows as disorder: nothing more is left out.
TEST(GridSkipper, ALostPictureIsReportedWhereItMatters) {
  const Stream s = kStreams[0];
  const auto packets = DecodingOrder(s, 3);
  int reported = 0;
  for (const Packet& lost : packets) {
    if (!lost.reference) continue;  // those could have been left out anyway
    const Handed run = Decode(s, packets, lost.start);
    const auto all = AllTimes(s, packets, lost.start);
    const std::vector<bool> keptAll = GateKeeps(all), kept = GateKeeps(run.handed);
    std::vector<int64_t> a, b;
    bool asked = false;  // handed on as left out: taken for one
    for (size_t i = 0; i < all.size(); ++i)
      if (keptAll[i]) a.push_back(all[i]);
    for (size_t i = 0; i < run.handed.size(); ++i) {
      if (kept[i] && !run.leftOut[i]) b.push_back(run.handed[i]);
      if (run.handed[i] == lost.start && run.leftOut[i]) asked = true;
    }
    if (run.misses == 0) {
      EXPECT_EQ(a, b) << "lost " << lost.start;
    }
    reported += run.misses > 0;
    if (asked) continue;
    for (size_t i = 0; i < run.handed.size(); ++i)
      if (run.handed[i] > lost.start + kSecond / 2) {
        EXPECT_FALSE(run.leftOut[i]) << "lost " << lost.start << ", left out " << run.handed[i];
      }
  }
  EXPECT_GT(reported, 0) << "no loss ever mattered: the case is not tested";
}

TEST(GridSkipper, StopsOnAnUnstampedOrMistimedPicture) {
  const Stream s = kStreams[0];
  const auto packets = DecodingOrder(s, 6);
  const size_t at = packets.size() / 3;
  const std::vector<std::pair<const char*, std::function<void(GridSkipper&)>>> faults = {
      {"unstamped packet", [](GridSkipper& g) { g.SentUnstamped(); }},
      {"unstamped picture", [](GridSkipper& g) { g.DecodedUnstamped(); }},
      {"picture with other times than its packet",
       [](GridSkipper& g) {
         std::vector<GridSkipper::Times> before;
         g.Sending(-5, {-5, 10}, false, false);
         g.Decoded(-5, {-5, 11}, &before);
       }},
  };
  for (const auto& [name, fault] : faults) {
    int64_t faultTime = -1;
    const Handed run = Decode(s, packets, -1, [&](GridSkipper& g, size_t i) {
      if (i == at) {
        fault(g);
        faultTime = packets[i].start;
      }
    });
    // Pictures sent after the fault are all decoded; only those in the
    // decoder before it may still come out left out.
    int leftOutLater = 0;
    for (size_t i = 0; i < run.handed.size(); ++i)
      if (run.leftOut[i] && run.handed[i] > faultTime + kSecond / 2) ++leftOutLater;
    EXPECT_EQ(leftOutLater, 0) << name;
    EXPECT_GT(run.leftOutCount, 0) << name << ": before the fault pictures were left out";
  }
}

// A decoder that gives nothing back is not planned for without end: the
// left-out pictures so far still come at the end, nothing more is left out.
TEST(GridSkipper, ADecoderGivingNothingBackStopsIt) {
  GridSkipper g;
  g.BeginRun(0);
  g.SetStep(qvf::kFrameInterval);
  g.HandedOn(0, false);
  g.HandedOn(1'000'000, false);  // the grid starts here
  int asked = 0, askedLate = 0;
  for (int i = 0; i < 1000; ++i) {
    // Three pictures a cell: the third has two of its cell before it.
    const int64_t t = 2'000'000 + int64_t{i / 3} * 1'000'000 + (i % 3) * 333'333;
    const bool leave = g.Sending(t, {t, t + 333'333}, false, true);
    asked += leave;
    if (i >= 400) askedLate += leave;
  }
  EXPECT_GT(asked, 50);
  EXPECT_EQ(askedLate, 0);
  std::vector<GridSkipper::Times> rest;
  g.Ended(&rest);
  EXPECT_EQ(static_cast<int>(rest.size()), asked);
}

// ---- real decoders ----

struct Kept {
  std::vector<int64_t> times;
  std::vector<std::string> pictures;  // a hash of each kept picture's planes
  int leftOut = 0;
  int misses = 0;
};

std::string HashPicture(const AVFrame* f) {
  AVHashContext* h = nullptr;
  if (av_hash_alloc(&h, "MD5") < 0) return {};
  av_hash_init(h);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  for (int p = 0; p < 4 && f->data[p]; ++p) {
    const int rows = p == 0 || p == 3 ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
    const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(f->format), f->width, p);
    for (int y = 0; y < rows; ++y) av_hash_update(h, f->data[p] + static_cast<ptrdiff_t>(y) * f->linesize[p], bytes);
  }
  char out[AV_HASH_MAX_SIZE * 2 + 1];
  av_hash_final_hex(h, reinterpret_cast<uint8_t*>(out), sizeof out);
  av_hash_freep(&h);
  return out;
}

// Reads the file's video from `from` as the file source does, following
// the grid or not, and passes it through the gate.
Kept ReadThroughGate(const std::string& path, int64_t from, bool followGrid) {
  Kept k;
  std::string error;
  auto reader = media::av::MediaReader::Open(path, media::av::StreamKind::Video, &error);
  EXPECT_TRUE(reader) << error;
  if (!reader) return k;
  if (from > 0) {
    EXPECT_TRUE(reader->Seek(from));
  }
  reader->BeginRun(from);
  if (followGrid) reader->FollowGrid(qvf::kFrameInterval);
  qvf::FrameGate gate;
  uint32_t sinceDrop = 0;
  media::av::DecodedFrame f;
  while (reader->Next(f)) {
    const bool kept = qvf::PassFrame(gate, true, f.start - from, sinceDrop).accept;
    if (!f.frame) {
      EXPECT_FALSE(kept) << path << ": left out at " << f.start << " but kept";
      continue;
    }
    if (!kept) continue;
    k.times.push_back(f.start);
    k.pictures.push_back(HashPicture(f.frame.get()));
  }
  k.leftOut = reader->LeftOut();
  k.misses = reader->LeftOutMisses();
  return k;
}

TEST(GridSkipperDecoders, KeepTheSamePicturesAsEverythingDecoded) {
  struct Case {
    const char* name;
    const char* args;
    bool leavesOut;
  };
  const std::string picture = "-f lavfi -i testsrc2=size=160x120:rate=30:duration=5 ";
  const Case cases[] = {
      {"pyramid.mp4", "-c:v libx264 -preset veryfast -bf 3 -x264-params b-pyramid=normal -g 30", true},
      {"bframes.mkv", "-c:v libx264 -preset veryfast -bf 2 -x264-params b-pyramid=none -g 45", true},
      {"bframes60.mp4", "-c:v libx264 -preset veryfast -bf 3 -r 60", true},
      {"bframes.ts", "-c:v mpeg2video -q:v 4 -bf 2 -g 15", true},
      {"bframes.mpg", "-c:v mpeg1video -q:v 4 -bf 2 -g 15", true},
      // AVI stamps no presentation times on B-frames: all are decoded.
      {"bframes.avi", "-c:v mpeg4 -q:v 4 -bf 2 -g 30", false},
  };
  for (const Case& c : cases) {
    const std::string path = testsupport::Make(std::string("grid-") + c.name, picture + c.args);
    ASSERT_FALSE(path.empty()) << c.name;
    for (int64_t from : {int64_t{0}, 2 * kSecond + kSecond / 2}) {
      const Kept all = ReadThroughGate(path, from, false);
      const Kept some = ReadThroughGate(path, from, true);
      const std::string what = std::string(c.name) + " from " + std::to_string(from);
      EXPECT_EQ(all.leftOut, 0) << what;
      EXPECT_EQ(some.leftOut > 0, c.leavesOut) << what << ": " << some.leftOut << " left out";
      EXPECT_EQ(some.misses, 0) << what;
      EXPECT_FALSE(all.times.empty()) << what;
      EXPECT_EQ(some.times, all.times) << what;
      EXPECT_EQ(some.pictures, all.pictures) << what;
    }
  }
}

// Codecs not known to leave out only unreferenced pictures decode all.
TEST(GridSkipperDecoders, OtherCodecsDecodeEverything) {
  const std::string path = testsupport::Make(
      "grid-other.mkv", "-f lavfi -i testsrc2=size=160x120:rate=30:duration=2 -c:v mjpeg -q:v 4 -pix_fmt yuvj420p");
  ASSERT_FALSE(path.empty());
  const Kept some = ReadThroughGate(path, 0, true);
  EXPECT_EQ(some.leftOut, 0);
  EXPECT_EQ(some.times, ReadThroughGate(path, 0, false).times);
}

// ---- a decoder that holds its last reference back (MPEG-1, 2 and 4) ----

namespace holdback {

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

}  // namespace holdback

}  // namespace
