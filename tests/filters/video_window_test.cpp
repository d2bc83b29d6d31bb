// The video renderer's window against its streaming thread: a stop while
// pictures arrive closes the window and no late picture opens it again.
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

TEST(VideoRendererWindow, StopsWhilePicturesArriveLeaveNoWindow) {
  fixtures::OwnDisplay x;
  if (!x.why().empty()) GTEST_SKIP() << x.why();
  std::string path = fixtures::MakeMovie(fixtures::Movies()[2]);  // BGR24 pictures, no sound

  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
  HRESULT hr = S_OK;
  ComPtr<media::filters::CMediaFileSource> source(
      static_cast<media::filters::CMediaFileSource*>(media::filters::CMediaFileSource::CreateInstance(nullptr, &hr)));
  ASSERT_EQ(source->Load(path.c_str(), nullptr), S_OK);
  ComPtr<media::filters::CVideoRenderer> renderer(
      static_cast<media::filters::CVideoRenderer*>(media::filters::CVideoRenderer::CreateInstance(nullptr, &hr)));
  ASSERT_EQ(graph->AddFilter(source.Get(), "Media File Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer.Get(), "Video Renderer"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(PinOf(source.Get(), "Video").Get(), PinOf(renderer.Get(), "In").Get(), nullptr),
            S_OK);
  auto control = QueryAs<IMediaControl>(graph.Get());
  auto pos = QueryAs<IMediaPosition>(graph.Get());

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

}  // namespace
