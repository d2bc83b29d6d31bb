// The file source keeps its streams together: a sound consumer that never
// waits gets no further ahead of slow pictures than the source's lead, and
// a stream held back for the others still stops, seeks and goes away at
// once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/input_pin.h"
#include "media/com/com_ptr.h"
#include "media/filters/media_source.h"
#include "media/graph/filter_graph.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/sample_sink.h"
#include "tests/support/watchdog.h"

namespace fixtures = testsupport;

namespace {

using Clock = std::chrono::steady_clock;
using media::filters::kMaxLead;
using testsupport::SampleSink;


// What may be in flight besides the lead: the sound piece being handed on
// (at most 100 ms) and the picture filled but not yet received (1/30 s).
constexpr REFERENCE_TIME kSoundPiece = 1'000'000;
constexpr REFERENCE_TIME kPicture = 333'334;
constexpr REFERENCE_TIME kAllowedLead = kMaxLead + kSoundPiece + kPicture;

// Where the pictures and the sound have got to, as their consumers see it.
struct Timeline {
  std::mutex lock;
  REFERENCE_TIME picture = 0;    // start of the latest picture received
  REFERENCE_TIME soundEnd = 0;   // end of the sound received
  REFERENCE_TIME worstLead = INT64_MIN;  // furthest the sound got past the pictures
  bool holdPictures = false;     // keep every picture: the video stream stalls
  std::vector<IMediaSample*> held;
  int pictureDelayMs = 0;

  void Picture(IMediaSample* s) {
    REFERENCE_TIME a = 0, b = 0;
    s->GetTime(&a, &b);
    {
      std::lock_guard<std::mutex> g(lock);
      picture = a;
      if (holdPictures) {
        s->AddRef();
        held.push_back(s);
      }
    }
    if (pictureDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(pictureDelayMs));
  }
  void Sound(IMediaSample* s) {
    REFERENCE_TIME a = 0, b = 0;
    s->GetTime(&a, &b);
    std::lock_guard<std::mutex> g(lock);
    soundEnd = b;
    worstLead = std::max(worstLead, b - picture);
  }
  void ReleaseHeld() {
    std::lock_guard<std::mutex> g(lock);
    for (IMediaSample* s : held) s->Release();
    held.clear();
  }
};

ComPtr<IPin> PinOf(IBaseFilter* f, const char* name) {
  ComPtr<IPin> pin;
  f->FindPin(name, pin.Put());
  return pin;
}

// The source's sound and pictures straight into sinks that report to `t`.
struct SinkGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<SampleSink> sound{new SampleSink(MEDIATYPE_Audio)};
  ComPtr<SampleSink> pictures{new SampleSink(MEDIATYPE_Video)};

  explicit SinkGraph(const std::string& path, Timeline* t) {
    EXPECT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
    HRESULT hr = S_OK;
    ComPtr<media::filters::CMediaFileSource> source(
        static_cast<media::filters::CMediaFileSource*>(media::filters::CMediaFileSource::CreateInstance(nullptr, &hr)));
    EXPECT_EQ(source->Load(path.c_str(), nullptr), S_OK);
    EXPECT_EQ(graph->AddFilter(source.Get(), "Media File Source"), S_OK);
    sound->onSample = [t](IMediaSample* s) { t->Sound(s); };
    pictures->onSample = [t](IMediaSample* s) { t->Picture(s); };
    EXPECT_EQ(graph->AddFilter(sound.Get(), "Sound sink"), S_OK);
    EXPECT_EQ(graph->AddFilter(pictures.Get(), "Picture sink"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(PinOf(source.Get(), "Audio").Get(), sound->pin(), nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(PinOf(source.Get(), "Video").Get(), pictures->pin(), nullptr), S_OK);
  }
  ComPtr<IMediaControl> Control() { return QueryAs<IMediaControl>(graph.Get()); }
};

class SoundWithSlowPictures : public ::testing::TestWithParam<int> {};

TEST_P(SoundWithSlowPictures, StaysWithinTheLeadAndStillPlaysToTheEnd) {
  const auto& movie = fixtures::Movies()[GetParam()];
  Timeline t;
  t.pictureDelayMs = 4;
  {
    SinkGraph g(fixtures::MakeMovie(movie), &t);
    ASSERT_TRUE(g.sound->pin()->IsConnected() && g.pictures->pin()->IsConnected()) << movie.name;
    auto control = QueryAs<IMediaControl>(g.graph.Get());
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    QueryAs<IMediaEvent>(g.graph.Get())->WaitForCompletion(60000, &code);
    EXPECT_EQ(code, EC_COMPLETE) << movie.name;
    control->Stop();
  }
  std::lock_guard<std::mutex> g(t.lock);
  EXPECT_LE(t.worstLead, kAllowedLead) << movie.name;
  // Held no tighter than the lead: sound decodes far faster than these pictures.
  EXPECT_GT(t.worstLead, kMaxLead / 2) << movie.name;
  // Once the pictures end, the sound is let go to its end.
  EXPECT_NEAR(t.soundEnd / 1e7, 8.0, 0.15) << movie.name;
  EXPECT_GT(t.picture, 7 * 10'000'000LL) << movie.name;
}

// MPEG-4 with MP3 and PCM in AVI, H.264 with AAC in MP4 and with AC-3 in
// Matroska: sound decoded in pieces of different lengths.
INSTANTIATE_TEST_SUITE_P(Containers, SoundWithSlowPictures, ::testing::Values(0, 1, 7, 8),
                         [](const auto& info) {
                           std::string n = fixtures::Movies()[info.param].name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// Waits until the sound has stopped moving; its end then.
REFERENCE_TIME SoundSettled(Timeline& t) {
  REFERENCE_TIME last = -1;
  auto stillSince = Clock::now(), deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> g(t.lock);
    if (t.soundEnd != last) {
      last = t.soundEnd;
      stillSince = Clock::now();
    } else if (last > 0 && Clock::now() - stillSince > std::chrono::milliseconds(400)) {
      break;
    }
  }
  return last;
}

// The pictures stall (their consumer keeps every buffer), so the sound
// stream waits for them; each way of ending that must not hang.
TEST(SoundWaitingForPictures, StopSeekAndReleaseReturnAtOnce) {
  struct Case {
    const char* name;
    std::function<void(SinkGraph&)> act;
  };
  const Case cases[] = {
      {"stop", [](SinkGraph& g) { EXPECT_EQ(g.Control()->Stop(), S_OK); }},
      {"seek", [](SinkGraph& g) { EXPECT_EQ(QueryAs<IMediaPosition>(g.graph.Get())->put_CurrentPosition(4.0), S_OK); }},
      {"release", [](SinkGraph& g) { g.graph.Reset(); }},
  };
  std::string path = fixtures::MakeMovie(fixtures::Movies()[1]);
  for (const Case& c : cases) {
    Timeline t;
    t.holdPictures = true;
    {
      SinkGraph g(path, &t);
      ASSERT_EQ(g.Control()->Run(), S_OK) << c.name;
      REFERENCE_TIME settled = SoundSettled(t);
      {
        std::lock_guard<std::mutex> lock(t.lock);
        EXPECT_FALSE(t.held.empty()) << c.name;
        EXPECT_LE(t.worstLead, kAllowedLead) << c.name;
      }
      // Went up to the lead, then stalled far before the end of the 8-second sound.
      EXPECT_GT(settled, kMaxLead / 2) << c.name;
      EXPECT_LT(settled, 30'000'000) << c.name;

      auto start = Clock::now();
      {
        fixtures::Watchdog watch(c.name, std::chrono::seconds(20));
        c.act(g);
      }
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << c.name;
      if (g.graph) g.Control()->Stop();
    }
    t.ReleaseHeld();
  }
}

}  // namespace
