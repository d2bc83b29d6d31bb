/*
 * Drives the filter graph end to end with the test filters: how Render and Connect pick filters
 * and insert converters, how a run presents samples on time and reports completion, how seeks and
 * stop times bound the stream, how transform failures surface as events or as Run errors, which
 * reference clock is chosen, and whether releasing a running graph frees every filter. GraphTest
 * creates one graph per test and keeps its control, event and position interfaces. Each test
 * follows the same order: add filters, Render, Run or Pause, wait for an event code, then Stop.
 * Sources are configured through ITestFilter right after they are added, mostly with Fast, so
 * their frames are 20 ms apart.
 */
#include <algorithm>
#include <chrono>

#include "media/interfaces/control.h"
#include "tests/media/graph_fixture.h"

namespace {

using plumtree::test::GraphFixture;
using Clock = std::chrono::steady_clock;

class GraphTest : public GraphFixture {
protected:
    void SetUp() override {
        GraphFixture::SetUp();
        // Base SetUp runs first so the test library is registered before the graph looks filters
        // up; an ASSERT failure in SetUp skips the test body.
        ASSERT_EQ(plumtree::CreateFilterGraph(m_graph.Put()), S_OK);
        m_control = m_graph.As<IMediaControl>();
        m_events = m_graph.As<IMediaEvent>();
        m_position = m_graph.As<IMediaPosition>();
        // A missing interface stops the test here rather than at its first use.
        ASSERT_TRUE(m_control && m_events && m_position);
    }

    // The file extension selects the source: ".tst" gives the RGB24 source and other extensions
    // give the RGB32 one. Configure is skipped when creation failed, so that failure is reported
    // only once.
    ComPtr<IBaseFilter> AddSource(const char* file, const TestConfig& config = Fast(10)) {
        ComPtr<IBaseFilter> src;
        EXPECT_EQ(m_graph->AddSourceFilter(file, nullptr, src.Put()), S_OK);
        if (src) Configure(src.Get(), config);
        return src;
    }

    ComPtr<IBaseFilter> AddFilter(const CLSID& clsid, const char* name) {
        ComPtr<IBaseFilter> f = Create(clsid);
        EXPECT_EQ(m_graph->AddFilter(f.Get(), name), S_OK);
        return f;
    }

    // Fast(10) gives start times 0, 20, …, 180 ms and a 200 ms stream, which later reads back as a
    // duration of 0.2.
    static TestConfig Fast(int frames = 10) {
        TestConfig c;
        c.frames = frames;
        c.spacing = 20 * MILLISECONDS;
        return c;
    }

    // Waits for the next EC_COMPLETE, EC_ERRORABORT or EC_USERABORT.
    LONG WaitCode(LONG ms = 5000) {
        LONG code = 0;
        // code starts at 0, so when nothing is written, for example on a timeout, the result
        // matches none of the expected event codes.
        m_events->WaitForCompletion(ms, &code);
        return code;
    }

    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IMediaControl> m_control;
    ComPtr<IMediaEvent> m_events;
    ComPtr<IMediaPosition> m_position;
};

TEST_F(GraphTest, RenderUsesFiltersAlreadyInTheGraphFirst) {
    auto src = AddSource("/media/a.tst");
    auto transform = AddFilter(CLSID_TestTransform, "Tavo-like Transform");
    // Render tries filters already in the graph before registered ones, so the added transform
    // ends up between the source and the renderer, giving three filters.
    ASSERT_EQ(m_graph->Render(Pin(src.Get(), "Out").Get()), S_OK);
    EXPECT_EQ(PeerFilter(Pin(src.Get(), "Out").Get()), "Tavo-like Transform");
    EXPECT_EQ(PeerFilter(Pin(transform.Get(), "XForm Out").Get()), "Test Video Renderer");
    EXPECT_EQ(FilterNames(m_graph.Get()).size(), 3u);

    // Without it, the source goes straight to the registered renderer; the
    // transform (merit 0x200000) is never inserted by itself.
    ComPtr<IGraphBuilder> other;
    // This second graph shares the same registration but has no transform added by hand.
    ASSERT_EQ(plumtree::CreateFilterGraph(other.Put()), S_OK);
    ComPtr<IBaseFilter> src2;
    ASSERT_EQ(other->AddSourceFilter("/media/b.tst", nullptr, src2.Put()), S_OK);
    ASSERT_EQ(other->Render(Pin(src2.Get(), "Out").Get()), S_OK);
    EXPECT_EQ(PeerFilter(Pin(src2.Get(), "Out").Get()), "Test Video Renderer");
    EXPECT_EQ(FilterNames(other.Get()), (std::vector<std::string>{"/media/b.tst", "Test Video Renderer"}));
    // Rendering a pin that is already connected fails rather than building a second branch.
    EXPECT_EQ(other->Render(Pin(src2.Get(), "Out").Get()), VFW_E_ALREADY_CONNECTED);
}

TEST_F(GraphTest, ConvertersAreInsertedByMeritAndNeverAtTheLowestMerit) {
    struct Case {
        std::vector<CLSID> unregister;
        HRESULT want;
        const char* converter;  // filter after the source, "" when none
    } cases[] = {
        {{}, S_OK, "Test Converter High"},
        {{CLSID_TestConverterHigh}, S_OK, "Test Converter Mid"},
        {{CLSID_TestConverterHigh, CLSID_TestConverterMid}, VFW_E_CANNOT_RENDER, ""},
        // The converter connects but nothing renders its output: the branch goes again.
        {{CLSID_TestSink}, VFW_E_CANNOT_RENDER, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.converter);
        // Registration is repeated on each pass because the previous case's UnregisterFilterRecord
        // calls stay in the settings folder.
        ASSERT_EQ(plumtree::RegisterLibrary(TEST_FILTERS_PATH), S_OK);
        for (const CLSID& id : c.unregister) ASSERT_EQ(plumtree::UnregisterFilterRecord(id), S_OK);
        ComPtr<IGraphBuilder> g;
        ASSERT_EQ(plumtree::CreateFilterGraph(g.Put()), S_OK);
        ComPtr<IBaseFilter> src;
        ASSERT_EQ(g->AddSourceFilter("/media/clip.avi", nullptr, src.Put()), S_OK);  // default source: RGB32
        EXPECT_EQ(g->Render(Pin(src.Get(), "Out").Get()), c.want);
        EXPECT_EQ(PeerFilter(Pin(src.Get(), "Out").Get()), c.converter);
        // After a failed Render only the source remains, so any converter tried along the way has
        // been removed again.
        if (FAILED(c.want)) EXPECT_EQ(FilterNames(g.Get()), std::vector<std::string>{"/media/clip.avi"});
        else EXPECT_EQ(FilterNames(g.Get()).size(), 3u);
    }
}

TEST_F(GraphTest, ConnectInsertsAConverterWhenTypesDiffer) {
    auto src = AddSource("/media/clip.mpg");
    auto sink = AddFilter(CLSID_TestSink, "Sink");
    // The RGB32 source and the RGB24 sink share no type, so a direct connection fails. Connect
    // then places the highest-merit converter between them.
    EXPECT_EQ(m_graph->ConnectDirect(Pin(src.Get(), "Out").Get(), Pin(sink.Get(), "In").Get(), nullptr),
              VFW_E_NO_ACCEPTABLE_TYPES);
    ASSERT_EQ(m_graph->Connect(Pin(src.Get(), "Out").Get(), Pin(sink.Get(), "In").Get()), S_OK);
    EXPECT_EQ(PeerFilter(Pin(src.Get(), "Out").Get()), "Test Converter High");
    EXPECT_EQ(PeerFilter(Pin(sink.Get(), "In").Get()), "Test Converter High");
    // Passing the input pin first is rejected as the wrong direction.
    EXPECT_EQ(m_graph->Connect(Pin(sink.Get(), "In").Get(), Pin(src.Get(), "Out").Get()), VFW_E_INVALID_DIRECTION);
}

TEST_F(GraphTest, RunsToCompletionPresentingSamplesOnTime) {
    auto src = AddSource("/media/a.tst", Fast(10));
    auto transform = AddFilter(CLSID_TestTransform, "Transform");
    ASSERT_EQ(m_graph->Render(Pin(src.Get(), "Out").Get()), S_OK);
    auto sink = Find(m_graph.Get(), "Test Video Renderer");

    auto start = Clock::now();
    ASSERT_EQ(m_control->Run(), S_OK);
    EXPECT_EQ(WaitCode(), EC_COMPLETE);
    auto elapsed = Clock::now() - start;
    // Ten samples 20 ms apart: the last is due 180 ms after the start.
    EXPECT_GE(elapsed, std::chrono::milliseconds(170));

    TestStats s = Stats(sink.Get());
    ASSERT_EQ(s.rendered, 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(s.renderedTimes[i], i * 20 * MILLISECONDS);
        // The first byte equals the frame index, so this also shows that frames arrive in order
        // with none lost.
        EXPECT_EQ(s.firstBytes[i], i);
    }
    EXPECT_EQ(Stats(transform.Get()).startStreaming, 1);
    // End of stream does not stop streaming; only the Stop below does.
    EXPECT_EQ(Stats(transform.Get()).stopStreaming, 0);
    OAFilterState state = -1;
    m_control->GetState(0, &state);
    // After EC_COMPLETE the graph stays Running until it is stopped.
    EXPECT_EQ(state, State_Running);
    // Completion is reported once.
    LONG code = 0;
    // A second wait times out with E_ABORT and writes no code.
    EXPECT_EQ(m_events->WaitForCompletion(50, &code), E_ABORT);
    EXPECT_EQ(code, 0);

    ASSERT_EQ(m_control->Stop(), S_OK);
    EXPECT_EQ(Stats(transform.Get()).stopStreaming, 1);
    // Once the graph is stopped, waiting for completion is refused outright.
    EXPECT_EQ(m_events->WaitForCompletion(10, &code), VFW_E_WRONG_STATE);
}

TEST_F(GraphTest, CompletesOnceEveryRendererHasEnded) {
    auto shortOne = AddSource("/media/short.tst", Fast(2));
    auto longOne = AddSource("/media/long.tst", Fast(12));
    ASSERT_EQ(m_graph->Render(Pin(shortOne.Get(), "Out").Get()), S_OK);
    ASSERT_EQ(m_graph->Render(Pin(longOne.Get(), "Out").Get()), S_OK);
    auto sinkShort = Find(m_graph.Get(), "Test Video Renderer");
    // Each Render adds its own renderer, and the duplicate name gets a numbered suffix.
    auto sinkLong = Find(m_graph.Get(), "Test Video Renderer 0001");  // second of that name
    ASSERT_TRUE(sinkShort && sinkLong);

    auto start = Clock::now();
    ASSERT_EQ(m_control->Run(), S_OK);
    EXPECT_EQ(WaitCode(), EC_COMPLETE);
    // The short stream ends after its second frame at 20 ms, but completion waits for the long
    // stream's twelfth frame at 11 × 20 = 220 ms.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(210)) << "the long stream's last sample is due at 220 ms";
    EXPECT_EQ(Stats(sinkShort.Get()).rendered, 2);
    EXPECT_EQ(Stats(sinkLong.Get()).rendered, 12);
    LONG code = 0;
    EXPECT_EQ(m_events->WaitForCompletion(50, &code), E_ABORT);
    ASSERT_EQ(m_control->Stop(), S_OK);
}

TEST_F(GraphTest, SeekAndStopTimeBoundTheStream) {
    auto src = AddSource("/media/a.tst", Fast(10));  // 0.2 s
    ASSERT_EQ(m_graph->Render(Pin(src.Get(), "Out").Get()), S_OK);
    auto sink = Find(m_graph.Get(), "Test Video Renderer");

    REFTIME duration = 0, stop = 0;
    ASSERT_EQ(m_position->get_Duration(&duration), S_OK);
    // 10 frames × 20 ms = 0.2 s, because REFTIME is in seconds. The stop time defaults to the
    // duration.
    EXPECT_DOUBLE_EQ(duration, 0.2);
    ASSERT_EQ(m_position->get_StopTime(&stop), S_OK);
    EXPECT_DOUBLE_EQ(stop, 0.2);

    ASSERT_EQ(m_position->put_CurrentPosition(0.1), S_OK);
    // 0.1 s is frame 5. Frames 5, 6 and 7 start at 100, 120 and 140 ms, which is before 160; frame
    // 8 starts at exactly 160 ms and is excluded.
    ASSERT_EQ(m_position->put_StopTime(0.16), S_OK);
    REFTIME pos = -1;
    ASSERT_EQ(m_position->get_CurrentPosition(&pos), S_OK);
    EXPECT_DOUBLE_EQ(pos, 0.1);

    ASSERT_EQ(m_control->Run(), S_OK);
    EXPECT_EQ(WaitCode(), EC_COMPLETE);
    TestStats s = Stats(sink.Get());
    // Frames 5, 6 and 7 start before the stop time, with times from 0.
    EXPECT_EQ(s.firstBytes, (std::vector<BYTE>{5, 6, 7}));
    EXPECT_EQ(s.renderedTimes, (std::vector<REFERENCE_TIME>{0, 20 * MILLISECONDS, 40 * MILLISECONDS}));
    ASSERT_EQ(m_position->get_CurrentPosition(&pos), S_OK);
    // After completion, the current position reads as the stop time.
    EXPECT_DOUBLE_EQ(pos, 0.16);
    ASSERT_EQ(m_position->get_StopTime(&stop), S_OK);
    EXPECT_DOUBLE_EQ(stop, 0.16);
    ASSERT_EQ(m_control->Stop(), S_OK);
}

TEST_F(GraphTest, SeekWhileRunningRestartsFromTheNewPosition) {
    auto src = AddSource("/media/a.tst", Fast(50));  // 1 s
    // Flush, new segment and end of stream must pass through a transform.
    auto transform = AddFilter(CLSID_TestTransform, "Transform");
    ASSERT_EQ(m_graph->Render(Pin(src.Get(), "Out").Get()), S_OK);
    auto sink = Find(m_graph.Get(), "Test Video Renderer");
    ASSERT_EQ(m_control->Run(), S_OK);
    // Roughly the first five frames are presented before the seek.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // 0.8 s is frame 40, so the last ten frames rendered must be 40 to 49.
    ASSERT_EQ(m_position->put_CurrentPosition(0.8), S_OK);
    REFTIME pos = 0;
    ASSERT_EQ(m_position->get_CurrentPosition(&pos), S_OK);
    EXPECT_GE(pos, 0.8);
    EXPECT_LT(pos, 0.9);
    EXPECT_EQ(WaitCode(), EC_COMPLETE);
    TestStats s = Stats(sink.Get());
    ASSERT_GE(s.firstBytes.size(), 10u);
    std::vector<BYTE> tail(s.firstBytes.end() - 10, s.firstBytes.end());
    EXPECT_EQ(tail, (std::vector<BYTE>{40, 41, 42, 43, 44, 45, 46, 47, 48, 49}));
    EXPECT_LT(s.rendered, 30) << "frames between the old and the new position are skipped";
    // The new segment starts at the seek position, expressed in REFERENCE_TIME units.
    EXPECT_EQ(s.segmentStart, 800 * MILLISECONDS);
    // A single end of stream shows that the flush caused by the seek does not add another.
    EXPECT_EQ(s.endOfStream, 1);
    EXPECT_EQ(Stats(transform.Get()).startStreaming, 1) << "a seek does not restart streaming";
    ASSERT_EQ(m_control->Stop(), S_OK);
}

TEST_F(GraphTest, TransformFailureAbortsTheStreamWithItsError) {
    auto src = AddSource("/media/a.tst", Fast(10));
    auto transform = AddFilter(CLSID_TestTransform, "Transform");
    TestConfig c = Fast(10);
    // Frames 0, 1 and 2 pass and frame 3 fails, so the sink sees three samples.
    c.failAtFrame = 3;
    c.failure = HRESULT_FROM_WIN32(112);  // disk full
    Configure(transform.Get(), c);
    ASSERT_EQ(m_graph->Render(Pin(src.Get(), "Out").Get()), S_OK);
    auto sink = Find(m_graph.Get(), "Test Video Renderer");
    ASSERT_EQ(m_control->Run(), S_OK);

    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    bool aborted = false;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!aborted && Clock::now() < deadline) {
        // Events other than EC_ERRORABORT are discarded. The poll ends when the abort arrives or
        // after 5 s, and p1 carries the transform's error code.
        if (m_events->GetEvent(&code, &p1, &p2, 100) == S_OK && code == EC_ERRORABORT) aborted = true;
    }
    ASSERT_TRUE(aborted);
    EXPECT_EQ(static_cast<HRESULT>(p1), HRESULT_FROM_WIN32(112));
    // This lets any sample still in flight reach the sink, so a count of three shows nothing after
    // the failure was delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Stats(sink.Get()).rendered, 3) << "nothing after the failed frame";
    EXPECT_EQ(Stats(sink.Get()).endOfStream, 0);

    auto before = Clock::now();
    ASSERT_EQ(m_control->Stop(), S_OK);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(Stats(transform.Get()).stopStreaming, 1);

    // The next run starts clean and reports the abort to WaitForCompletion.
    ASSERT_EQ(m_position->put_CurrentPosition(0), S_OK);
    // The transform still fails at frame 3, so this run aborts again.
    ASSERT_EQ(m_control->Run(), S_OK);
    EXPECT_EQ(WaitCode(), EC_ERRORABORT);
    ASSERT_EQ(m_control->Stop(), S_OK);
}

TEST_F(GraphTest, DroppedSamplesAreNotDelivered) {
    auto src = AddSource("/media/a.tst", Fast(10));
    auto transform = AddFilter(CLSID_TestTransform, "Transform");
    TestConfig c = Fast(10);
    c.dropOdd = true;
    Configure(transform.Get(), c);
    ASSERT_EQ(m_graph->Render(Pin(src.Get(), "Out").Get()), S_OK);
    auto sink = Find(m_graph.Get(), "Test Video Renderer");
    ASSERT_EQ(m_control->Run(), S_OK);
    EXPECT_EQ(WaitCode(), EC_COMPLETE);
    // Frames for which the transform returns S_FALSE never reach the sink, yet the run still
    // completes.
    EXPECT_EQ(Stats(sink.Get()).firstBytes, (std::vector<BYTE>{0, 2, 4, 6, 8}));
    ASSERT_EQ(m_control->Stop(), S_OK);
}

TEST_F(GraphTest, FailedStartStreamingLeavesTheGraphStopped) {
    auto src = AddSource("/media/a.tst", Fast(10));
    auto transform = AddFilter(CLSID_TestTransform, "Transform");
    TestConfig c = Fast(10);
    c.startStreamingResult = HRESULT_FROM_WIN32(5);
    Configure(transform.Get(), c);
    ASSERT_EQ(m_graph->Render(Pin(src.Get(), "Out").Get()), S_OK);
    // The error from StartStreaming comes back unchanged from Run.
    EXPECT_EQ(m_control->Run(), HRESULT_FROM_WIN32(5));
    OAFilterState state = -1;
    m_control->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
    FILTER_STATE fs = State_Running;
    transform->GetState(0, &fs);
    EXPECT_EQ(fs, State_Stopped);
    EXPECT_EQ(Stats(transform.Get()).startStreaming, 1);
    // StopStreaming is not called for streaming that never started, and both the graph and the
    // transform return to Stopped.
    EXPECT_EQ(Stats(transform.Get()).stopStreaming, 0);
    // Filters can still be rewired after the failure.
    EXPECT_EQ(m_graph->Disconnect(Pin(transform.Get(), "XForm Out").Get()), S_OK);
}

TEST_F(GraphTest, ClockIsTheOneAFilterOffersElseTheSystemClock) {
    auto src = AddSource("/media/a.tst", Fast(3));
    auto transform = AddFilter(CLSID_TestTransform, "Transform");
    ASSERT_EQ(m_graph->Render(Pin(src.Get(), "Out").Get()), S_OK);
    auto sink = Find(m_graph.Get(), "Test Video Renderer");

    ASSERT_EQ(m_control->Pause(), S_OK);
    ComPtr<IReferenceClock> system;
    sink->GetSyncSource(system.Put());
    ASSERT_TRUE(system);
    // Before offerClock is set, the transform answers no IReferenceClock, so the clock handed out
    // on Pause comes from somewhere else.
    EXPECT_FALSE(QueryAs<IReferenceClock>(transform.Get()));
    ASSERT_EQ(m_control->Stop(), S_OK);

    TestConfig c = Fast(3);
    c.offerClock = true;
    // The transform is configured while the graph is stopped, so the next Run chooses the clock it
    // now offers.
    Configure(transform.Get(), c);
    ASSERT_EQ(m_control->Run(), S_OK);
    ComPtr<IReferenceClock> offered = QueryAs<IReferenceClock>(transform.Get());
    ASSERT_TRUE(offered);
    // The clock answers QueryInterface as the filter that owns it.
    EXPECT_EQ(offered.As<IBaseFilter>().Get(), transform.Get());
    // Every filter, the source included, is given that same clock object.
    for (auto* f : {src.Get(), transform.Get(), sink.Get()}) {
        ComPtr<IReferenceClock> used;
        f->GetSyncSource(used.Put());
        EXPECT_EQ(used.Get(), offered.Get());
    }
    EXPECT_EQ(WaitCode(), EC_COMPLETE);
    ASSERT_EQ(m_control->Stop(), S_OK);
}

TEST_F(GraphTest, RunPauseStopCyclesAndReleasingARunningGraph) {
    using CanUnload = HRESULT (*)();
    // DllCanUnloadNow is fetched up front, so the library can be asked after the graph is gone
    // whether it still holds objects.
    auto canUnload = reinterpret_cast<CanUnload>(plumtree::GetModuleExport(TEST_FILTERS_PATH, "DllCanUnloadNow"));
    {
        auto src = AddSource("/media/a.tst", Fast(40));
        auto transform = AddFilter(CLSID_TestTransform, "Transform");
        ASSERT_EQ(m_graph->Render(Pin(src.Get(), "Out").Get()), S_OK);
        // Pause runs on i = 0, 3, …, 18 and seeks run on i = 0, 5, 10, 15, with sleeps of 0–3 ms.
        // The counts of 20 below show one StartStreaming per Run from Stopped and one
        // StopStreaming per Stop, and that Pause and seek add neither.
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(m_control->Run(), S_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
            if (i % 3 == 0) {
                ASSERT_EQ(m_control->Pause(), S_OK);
            }
            if (i % 5 == 0) {
                ASSERT_EQ(m_position->put_CurrentPosition(0.3), S_OK);
            }
            ASSERT_EQ(m_control->Stop(), S_OK);
        }
        EXPECT_EQ(Stats(transform.Get()).startStreaming, 20);
        EXPECT_EQ(Stats(transform.Get()).stopStreaming, 20);
        ASSERT_EQ(m_control->Run(), S_OK);
        // Leaving the block releases the test's own src and transform pointers, so only the graph
        // still holds those filters.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    m_control.Reset();
    m_events.Reset();
    m_position.Reset();
    // The four interface pointers refer to one graph object, so they are released first to make
    // this reset drop the graph's last reference while it is running.
    m_graph.Reset();  // the last reference: stops and takes the graph apart
    EXPECT_EQ(canUnload(), S_OK) << "every filter of the graph was freed";
}

}  // namespace
