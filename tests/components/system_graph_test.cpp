// Our filters among the system filters, in the graphs the application
// builds: a conversion graph that routes a real file's sound to "Brisca",
// and the movie preview with its sound, timed by the audio renderer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "components/brisca/brisca_filter.h"
#include "components/qaf/qaf_reader.h"
#include "components/tavoplay/tavo_filters.h"
#include "media/base/renderer.h"
#include "media/filters/filter_guids.h"
#include "media/system/private_profile.h"
#include "tests/components/movie_fixture.h"
#include "tests/components/sound_test_util.h"
#include "tests/support/files.h"
#include "tests/support/graph.h"
#include "tests/support/process.h"
#include "tests/support/registered_libraries.h"

namespace {

using namespace comptest;
using testsupport::CreateFilter;
using testsupport::FirstPin;
using testsupport::PrivateSettings;
using testsupport::RunToCompletion;

std::vector<ComPtr<IPin>> Pins(IBaseFilter* f) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    f->EnumPins(e.Put());
    ComPtr<IPin> p;
    while (e && e->Next(1, p.Put(), nullptr) == S_OK) pins.push_back(p);
    return pins;
}

bool Connected(IBaseFilter* f) {
    ComPtr<IPin> peer;
    return SUCCEEDED(FirstPin(f)->ConnectedTo(peer.Put()));
}

// A conversion graph as the application builds it: the source file, then
// "Brisca", "PCM", "ACM Wrapper", then every source pin rendered. The sound
// reaches Brisca and the graph completes.
TEST(SystemGraph, ConversionRoutesTheSourceSoundToBrisca) {
    if (!testsupport::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg command needed to make the source file";
    const std::string dir = PrivateSettings::HomeDir();
    const std::string avi = dir + "/clip.avi";
    int rc = 0;
    testsupport::Capture("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi "
                       "-i sine=frequency=1000:sample_rate=44100 -t 2 -c:v mpeg4 -c:a pcm_s16le " +
                           testsupport::Quote(avi),
                       &rc);
    ASSERT_EQ(rc, 0);
    const std::string qaf = dir + "/M00010.qaf";
    WritePrivateProfileStringA("SaveMusic", "FileName", qaf.c_str(), "Lumetta.ini");
    WritePrivateProfileStringA("SaveMusic", "MusicMode", "3", "Lumetta.ini");
    WritePrivateProfileStringA("SaveMusic", "Channel", "0", "Lumetta.ini");
    WritePrivateProfileStringA("SaveMusic", "Volume", "0", "Lumetta.ini");

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(graph->AddSourceFilter(avi.c_str(), nullptr, source.Put()), S_OK);
    ComPtr<IBaseFilter> brisca = CreateFilter(CLSID_Brisca);
    ASSERT_TRUE(brisca);
    ASSERT_EQ(graph->AddFilter(brisca.Get(), "Brisca"), S_OK);
    for (const CLSID* id : {&CLSID_PcmConverter, &CLSID_AcmWrapper}) {
        ComPtr<IBaseFilter> f = CreateFilter(*id);
        ASSERT_TRUE(f);
        ASSERT_TRUE(SUCCEEDED(graph->AddFilter(f.Get(), nullptr)));
    }
    for (auto& pin : Pins(source.Get())) graph->Render(pin.Get());
    ASSERT_TRUE(Connected(brisca.Get()));
    EXPECT_EQ(RunToCompletion(graph.Get(), 30000), EC_COMPLETE);
    graph.As<IMediaControl>()->Stop();

    qaf::QafReader r;
    ASSERT_TRUE(r.OpenFile(qaf, nullptr));
    EXPECT_EQ(r.Info().sampleRate, 11025u);
    EXPECT_NEAR(static_cast<double>(r.Info().frames), 2.0 * 11025, r.Info().samplesPerBlock);
    const auto x = soundtest::Channel(r.ReadAll(), 1, 0);
    EXPECT_NEAR(soundtest::Frequency(x, 11025), 1000.0, 5.0);
}

// Stands in for the video renderer (its name says so, as the application
// checks) and notes the graph's stream time when each picture is shown.
class TimedVideoRenderer : public CBaseRenderer {
public:
    TimedVideoRenderer() : CBaseRenderer(GUID_NULL, "Timed Video Renderer", nullptr, &m_hr) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return IsEqualGUID(pmt->majortype, MEDIATYPE_Video) && IsEqualGUID(pmt->subtype, MEDIASUBTYPE_RGB24)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* s) override {
        REFERENCE_TIME start = 0, stop = 0, now = 0;
        s->GetTime(&start, &stop);
        StreamTime(now);
        std::lock_guard<std::mutex> g(m_m);
        m_shown.push_back({start, now});
        return S_OK;
    }
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> Shown() {
        std::lock_guard<std::mutex> g(m_m);
        return m_shown;
    }

private:
    HRESULT m_hr = S_OK;
    std::mutex m_m;
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> m_shown;
};

// The preview of a movie with its sound: RenderFile on the .qaf file first,
// then the movie's source, "Tavo Splitter", and its first pin rendered. The
// audio renderer's clock runs the graph and every picture is shown at its
// time on that clock.
TEST(SystemGraph, MoviePreviewWithSoundStaysInStep) {
    const std::string dir = PrivateSettings::HomeDir();
    const std::string qvf = dir + "/M00020.qvf", qaf = dir + "/M00020.qaf";
    ASSERT_TRUE(testsupport::WriteFile(qvf, EncodedMovie(30, 0)));
    {
        const auto pcm = soundtest::StereoTones(44100, 3.0, 440.0, 440.0, 3000.0);
        brisca::SoundConverter conv;
        qaf::SoundSettings s;
        s.fileName = qaf;
        ASSERT_TRUE(conv.Start(brisca::PcmFormat{}, s));
        ASSERT_TRUE(conv.Write(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2));
        ASSERT_TRUE(conv.Finish());
    }
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    ASSERT_EQ(control->RenderFile(qaf), S_OK);
    ComPtr<TimedVideoRenderer> video(new TimedVideoRenderer);
    ASSERT_EQ(graph->AddFilter(video.Get(), "Timed Video Renderer"), S_OK);
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(graph->AddSourceFilter(qvf.c_str(), nullptr, source.Put()), S_OK);
    ComPtr<IBaseFilter> splitter = CreateFilter(CLSID_TavoSplitter);
    ASSERT_EQ(graph->AddFilter(splitter.Get(), "Tavo Splitter"), S_OK);
    ASSERT_EQ(graph->Render(FirstPin(source.Get()).Get()), S_OK);

    REFTIME stop = 0;
    ASSERT_EQ(graph.As<IMediaPosition>()->get_StopTime(&stop), S_OK);
    EXPECT_NEAR(stop, 3.0, 0.05);

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(RunToCompletion(graph.Get(), 20000), EC_COMPLETE);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    control->Stop();

    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(video->GetSyncSource(clock.Put()), S_OK);
    ComPtr<IBaseFilter> audio;
    ASSERT_EQ(graph->FindFilterByName("Audio Renderer", audio.Put()), S_OK);
    EXPECT_EQ(clock.Get(), audio.As<IReferenceClock>().Get());  // the sound paces the pictures

    const auto shown = video->Shown();
    ASSERT_EQ(shown.size(), 30u);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].first, static_cast<REFERENCE_TIME>(i) * 1000000);
        // Shown no earlier than due, and not late by more than a frame.
        EXPECT_GE(shown[i].second, shown[i].first - 20 * MILLISECONDS) << i;
        EXPECT_LE(shown[i].second, shown[i].first + 100 * MILLISECONDS) << i;
    }
    EXPECT_GT(wall, 2.5);  // the graph completes with the sound, not faster
}

// Exactly the application's movie preview: the chain found by rendering
// ends in the system's video renderer, which the application looks for by
// name, and the preview plays to its end.
TEST(SystemGraph, MoviePreviewEndsInTheVideoRenderer) {
    const std::string dir = PrivateSettings::HomeDir();
    const std::string qvf = dir + "/M00021.qvf";
    ASSERT_TRUE(testsupport::WriteFile(qvf, EncodedMovie(12, 1)));
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(graph->AddSourceFilter(qvf.c_str(), nullptr, source.Put()), S_OK);
    ComPtr<IBaseFilter> splitter = CreateFilter(CLSID_TavoSplitter);
    ASSERT_EQ(graph->AddFilter(splitter.Get(), "Tavo Splitter"), S_OK);
    ASSERT_EQ(graph->Render(FirstPin(source.Get()).Get()), S_OK);

    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(graph->FindFilterByName("Video Renderer", renderer.Put()), S_OK);
    ComPtr<IPin> peer;
    ASSERT_EQ(FirstPin(renderer.Get())->ConnectedTo(peer.Put()), S_OK);
    EXPECT_EQ(testsupport::PeerFilterName(FirstPin(renderer.Get()).Get()), "Tavo Video Decoder");
    EXPECT_EQ(RunToCompletion(graph.Get(), 20000), EC_COMPLETE);
    graph.As<IMediaControl>()->Stop();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testsupport::RegisteredLibraries{BRISCA_LIBRARY, MUSICDECODER_LIBRARY, TAVOPLAY_LIBRARY,
                                                                           SYSFILTERS_LIBRARY});
    return RUN_ALL_TESTS();
}
