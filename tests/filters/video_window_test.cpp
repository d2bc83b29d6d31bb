// The video renderer's window against its streaming thread: a stop while
// pictures arrive closes the window and no late picture opens it again;
// a display that answers late still gets it.
// Also run under the sanitizers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "media/com/com_ptr.h"
#include "media/filters/media_source.h"
#include "media/filters/renderers.h"
#include "media/graph/filter_graph.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/own_display.h"
#include "tests/support/watchdog.h"

namespace fixtures = testsupport;

namespace {

ComPtr<IPin> PinOf(IBaseFilter* f, const char* name) {
  ComPtr<IPin> pin;
  f->FindPin(name, pin.Put());
  return pin;
}

// A source of BGR24 pictures without sound straight into the renderer.
struct WindowGraph {
  WindowGraph() {
    path = fixtures::MakeMovie(fixtures::Movies()[2]);
    EXPECT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
    HRESULT hr = S_OK;
    source = static_cast<media::filters::CMediaFileSource*>(
        media::filters::CMediaFileSource::CreateInstance(nullptr, &hr));
    EXPECT_EQ(source->Load(path.c_str(), nullptr), S_OK);
    renderer = static_cast<media::filters::CVideoRenderer*>(
        media::filters::CVideoRenderer::CreateInstance(nullptr, &hr));
    EXPECT_EQ(graph->AddFilter(source.Get(), "Media File Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(renderer.Get(), "Video Renderer"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(PinOf(source.Get(), "Video").Get(), PinOf(renderer.Get(), "In").Get(), nullptr),
              S_OK);
    control = QueryAs<IMediaControl>(graph.Get());
    pos = QueryAs<IMediaPosition>(graph.Get());
  }
  std::string path;
  ComPtr<IGraphBuilder> graph;
  ComPtr<media::filters::CMediaFileSource> source;
  ComPtr<media::filters::CVideoRenderer> renderer;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaPosition> pos;
};

TEST(VideoRendererWindow, StopsWhilePicturesArriveLeaveNoWindow) {
  fixtures::OwnDisplay x;
  if (!x.why().empty()) GTEST_SKIP() << x.why();
  WindowGraph g;
  ASSERT_FALSE(::testing::Test::HasFailure());
  auto& control = g.control;
  auto& pos = g.pos;
  auto& renderer = g.renderer;

  // Stops at once after the start, once the window shows, and from pause.
  enum class Stop { AtOnce, WhenShown, FromPause };
  for (Stop how : {Stop::AtOnce, Stop::WhenShown, Stop::FromPause, Stop::AtOnce, Stop::WhenShown, Stop::FromPause}) {
    SCOPED_TRACE(static_cast<int>(how));
    ASSERT_EQ(pos->put_CurrentPosition(0), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    if (how != Stop::AtOnce) {
      EXPECT_EQ(x.AwaitVideoWindow("shown"), "shown");
    }
    if (how == Stop::FromPause) {
      ASSERT_TRUE(SUCCEEDED(control->Pause()));
    }
    {
      fixtures::Watchdog watch("Stop", std::chrono::seconds(20));
      ASSERT_EQ(control->Stop(), S_OK);
    }
    EXPECT_EQ(x.VideoWindow(), "none");
  }
  // Nothing streams after a stop: the window stays closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(x.VideoWindow(), "none");
  EXPECT_GT(renderer->SamplesRendered(), 0);
}

// An X server that refuses connections for a moment (a busy one does) gets
// the window once it answers, rather than a window on no screen at all.
TEST(VideoRendererWindow, ADisplayThatAnswersLateStillGetsTheWindow) {
  fixtures::OwnDisplay x(/*start=*/false);
  if (!x.why().empty()) GTEST_SKIP() << x.why();
  WindowGraph g;
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_EQ(g.control->Run(), S_OK);
  // Long enough for the window's first try, short of its patience even
  // with a slow server start.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  x.Start();
  if (!x.why().empty()) GTEST_SKIP() << x.why();
  EXPECT_EQ(x.AwaitVideoWindow("shown"), "shown");
  fixtures::Watchdog watch("Stop", std::chrono::seconds(20));
  EXPECT_EQ(g.control->Stop(), S_OK);
  EXPECT_EQ(x.VideoWindow(), "none");
}

}  // namespace
