// The file source decodes ahead of its streaming thread into a small queue.
// What that queue could break: a seek or a stop while it is full, the stop
// time, the end of the stream, release while running. The movie's pictures
// are each filled with their own number, so a stale one shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/input_pin.h"
#include "media/com/com_ptr.h"
#include "media/filters/decode_ahead.h"
#include "media/filters/media_source.h"
#include "media/graph/filter_graph.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/watchdog.h"

namespace fixtures = testsupport;

namespace {

using Clock = std::chrono::steady_clock;
using media::filters::CMediaFileSource;

constexpr CLSID CLSID_NumberSink{0x5D0B7E21, 0x3C4A, 0x4B8F, {0x9E, 0x12, 0x6A, 0x70, 0x2F, 0xC1, 0x58, 0x93}};
constexpr int kFrames = 240;  // 8 s at 30 frames/s

std::string NumberedMovie() {
  static const std::string path = [] {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < kFrames; ++i) frames.emplace_back(32 * 16 * 3, static_cast<uint8_t>(i));
    return fixtures::WriteDibAvi("numbered.avi", 32, 16, 30, frames);
  }();
  return path;
}

REFERENCE_TIME FrameStart(int n) { return (n * 10'000'000LL + 15) / 30; }

// Notes the number and time of every picture. While holding it keeps each
// sample, so the source runs out of buffers and stalls with its queue full;
// a flush lets them go and ends the holding.
class NumberSink : public CBaseFilter {
 public:
  struct Picture {
    int number;
    REFERENCE_TIME start;
    bool discontinuity;
    int flushes;  // flushes before it
  };

  class Pin : public CBaseInputPin {
   public:
    Pin(NumberSink* f, HRESULT* phr) : CBaseInputPin("Number sink in", f, &f->lock_, phr, "In"), sink_(f) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return mt->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* s) override {
      HRESULT hr = CBaseInputPin::Receive(s);
      if (hr != S_OK) return hr;
      BYTE* p = nullptr;
      s->GetPointer(&p);
      REFERENCE_TIME a = 0, b = 0;
      s->GetTime(&a, &b);
      int delay = 0;
      {
        std::lock_guard<std::mutex> g(sink_->data_);
        sink_->pictures.push_back({p[0], a, s->IsDiscontinuity() == S_OK, sink_->flushes});
        if (sink_->holding) {
          s->AddRef();
          sink_->held.push_back(s);
        }
        delay = sink_->delayMs;
      }
      if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      return S_OK;
    }
    HRESULT BeginFlush() override {
      HRESULT hr = CBaseInputPin::BeginFlush();
      std::lock_guard<std::mutex> g(sink_->data_);
      ++sink_->flushes;
      sink_->ReleaseHeldLocked();
      return hr;
    }
    HRESULT EndOfStream() override {
      HRESULT hr = CheckStreaming();
      if (hr == S_OK) sink_->NotifyEvent(EC_COMPLETE, S_OK, 0);
      return hr;
    }
    NumberSink* sink_;
  };

  NumberSink() : CBaseFilter("Number sink", nullptr, &lock_, CLSID_NumberSink) {
    HRESULT hr = S_OK;
    pin_ = new Pin(this, &hr);
  }
  ~NumberSink() override {
    ReleaseHeld();
    delete pin_;
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }

  void ReleaseHeld() {
    std::lock_guard<std::mutex> g(data_);
    ReleaseHeldLocked();
  }
  void ReleaseHeldLocked() {
    for (IMediaSample* s : held) s->Release();
    held.clear();
    holding = false;
  }
  // Waits until the source has stalled: the held pictures stop growing.
  size_t Stalled() {
    size_t last = 0;
    auto since = Clock::now(), deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> g(data_);
      if (held.size() != last) {
        last = held.size();
        since = Clock::now();
      } else if (last > 0 && Clock::now() - since > std::chrono::milliseconds(300)) {
        break;
      }
    }
    return last;
  }
  std::vector<Picture> Pictures() {
    std::lock_guard<std::mutex> g(data_);
    return pictures;
  }

  CCritSec lock_;
  Pin* pin_ = nullptr;
  std::mutex data_;
  std::vector<Picture> pictures;
  std::vector<IMediaSample*> held;
  bool holding = false;
  int delayMs = 0;
  int flushes = 0;
};

// The numbered movie's pictures straight from the file source into a sink.
struct SinkGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<NumberSink> sink{new NumberSink};

  SinkGraph() {
    EXPECT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
    HRESULT hr = S_OK;
    ComPtr<CMediaFileSource> source(static_cast<CMediaFileSource*>(CMediaFileSource::CreateInstance(nullptr, &hr)));
    EXPECT_EQ(source->Load(NumberedMovie().c_str(), nullptr), S_OK);
    EXPECT_EQ(graph->AddFilter(source.Get(), "Media File Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(sink.Get(), "Number sink"), S_OK);
    ComPtr<IPin> out;
    source->FindPin("Video", out.Put());
    EXPECT_EQ(graph->ConnectDirect(out.Get(), sink->pin_, nullptr), S_OK);
  }
  ComPtr<IMediaControl> Control() { return QueryAs<IMediaControl>(graph.Get()); }
  ComPtr<IMediaPosition> Position() { return QueryAs<IMediaPosition>(graph.Get()); }
  LONG WaitForEnd() {
    LONG code = 0;
    QueryAs<IMediaEvent>(graph.Get())->WaitForCompletion(20000, &code);
    return code;
  }
};

// The pictures from `first` to `last` once each, in order, timed from the
// segment start `from` (seconds).
void ExpectRun(const std::vector<NumberSink::Picture>& got, double from, int first, int last,
               const std::string& what) {
  REFERENCE_TIME origin = std::llround(from * 1e7);
  ASSERT_EQ(got.size(), static_cast<size_t>(last - first + 1)) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    int n = first + static_cast<int>(i);
    ASSERT_EQ(got[i].number, n) << what << ": picture " << i;
    EXPECT_NEAR(got[i].start, FrameStart(n) - origin, 1) << what << ": picture " << i;
  }
  EXPECT_TRUE(got.front().discontinuity) << what;
}

// How far ahead it decodes with nobody taking: the count, the byte bound
// for large pictures, and further for small ones.
TEST(DecodeAhead, HoldsAsManyPicturesAsTheirSizeAllows) {
  struct Case {
    const char* name;
    size_t frames, bytes, extraFrames, extraBytes;
    size_t held;
  };
  const Case cases[] = {
      {"the count alone", 4, 32u << 20, 0, 0, 4},
      {"small pictures go further", 4, 32u << 20, 12, 8u << 20, 16},
      {"not past the count when the further bound is reached", 4, 32u << 20, 12, 1, 4},
      {"one picture over the byte bound", 4, 1, 12, 8u << 20, 1},
  };
  for (const Case& c : cases) {
    std::string error;
    auto reader = media::av::MediaReader::Open(NumberedMovie(), media::av::StreamKind::Video, &error);
    ASSERT_TRUE(reader) << error;
    media::filters::DecodeAhead ahead(*reader, c.frames, c.bytes, c.extraFrames, c.extraBytes);
    ahead.Start();
    // Until it has stopped growing for a while.
    size_t held = 0;
    auto still = Clock::now();
    for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const size_t now = ahead.Held();
      if (now != held) {
        held = now;
        still = Clock::now();
      } else if (Clock::now() - still > std::chrono::milliseconds(300)) {
        break;
      }
    }
    EXPECT_EQ(held, c.held) << c.name;
    ahead.Stop();
  }
}

TEST(DecodeAhead, EndsAtTheStopOrAfterTheLastPicture) {
  struct Case {
    const char* name;
    double stopBeforeRun;    // 0: none
    double stopWhileFull;    // 0: none; set while the consumer stalls
    int delayMs;             // per picture: decoding runs ahead of it
    int last;
  };
  const Case cases[] = {
      {"to the end behind a slower consumer", 0, 0, 2, kFrames - 1},
      {"stop set before running", 2.0, 0, 0, 59},
      {"stop moved earlier with the queue full", 0, 1.0, 0, 29},
  };
  for (const Case& c : cases) {
    SinkGraph g;
    g.sink->delayMs = c.delayMs;
    g.sink->holding = c.stopWhileFull > 0;
    if (c.stopBeforeRun > 0) {
      ASSERT_EQ(g.Position()->put_StopTime(c.stopBeforeRun), S_OK) << c.name;
    }
    ASSERT_EQ(g.Control()->Run(), S_OK) << c.name;
    if (c.stopWhileFull > 0) {
      EXPECT_GT(g.sink->Stalled(), 0u) << c.name;
      ASSERT_EQ(g.Position()->put_StopTime(c.stopWhileFull), S_OK) << c.name;
      g.sink->ReleaseHeld();
    }
    EXPECT_EQ(g.WaitForEnd(), EC_COMPLETE) << c.name;
    g.Control()->Stop();
    ExpectRun(g.sink->Pictures(), 0, 0, c.last, c.name);
  }
}

TEST(DecodeAhead, SeekWithTheQueueFullGoesOnFromTheSoughtPicture) {
  // Just past what the stalled consumer holds (a stale queued picture would
  // come first), and far ahead.
  const std::pair<double, int> targets[] = {{0.19, 6}, {3.99, 120}};
  for (auto [seconds, first] : targets) {
    std::string what = "seek to " + std::to_string(seconds);
    SinkGraph g;
    g.sink->holding = true;
    ASSERT_EQ(g.Control()->Run(), S_OK) << what;
    ASSERT_GT(g.sink->Stalled(), 0u) << what;
    ASSERT_LT(g.sink->Stalled(), static_cast<size_t>(first)) << what;
    {
      fixtures::Watchdog watch(what, std::chrono::seconds(20));
      ASSERT_EQ(g.Position()->put_CurrentPosition(seconds), S_OK) << what;
    }
    EXPECT_EQ(g.WaitForEnd(), EC_COMPLETE) << what;
    g.Control()->Stop();
    std::vector<NumberSink::Picture> after;
    for (const auto& p : g.sink->Pictures())
      if (p.flushes > 0) after.push_back(p);
    ExpectRun(after, seconds, first, kFrames - 1, what);
  }
}

TEST(DecodeAhead, StopAndReleaseWithTheQueueFullReturnAtOnce) {
  struct Case {
    const char* name;
    std::function<void(SinkGraph&)> act;
  };
  const Case cases[] = {
      {"stop", [](SinkGraph& g) { EXPECT_EQ(g.Control()->Stop(), S_OK); }},
      {"release", [](SinkGraph& g) { g.graph.Reset(); }},
  };
  for (const Case& c : cases) {
    SinkGraph g;
    g.sink->holding = true;
    ASSERT_EQ(g.Control()->Run(), S_OK) << c.name;
    ASSERT_GT(g.sink->Stalled(), 0u) << c.name;
    auto start = Clock::now();
    {
      fixtures::Watchdog watch(c.name, std::chrono::seconds(20));
      c.act(g);
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << c.name;
    if (g.graph) {
      // Runs again from a new position: nothing of the old run comes first.
      g.sink->ReleaseHeld();
      size_t before = g.sink->Pictures().size();
      ASSERT_EQ(g.Position()->put_CurrentPosition(0.19), S_OK) << c.name;
      ASSERT_EQ(g.Control()->Run(), S_OK) << c.name;
      EXPECT_EQ(g.WaitForEnd(), EC_COMPLETE) << c.name;
      g.Control()->Stop();
      auto all = g.sink->Pictures();
      ExpectRun(std::vector<NumberSink::Picture>(all.begin() + static_cast<long>(before), all.end()), 0.19, 6,
                kFrames - 1, c.name);
    }
  }
}

}  // namespace
