// "Brisca" in conversion graphs as the application builds them: added by
// name, reached by rendering the source's sound, run, stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "components/brisca/brisca_filter.h"
#include "components/qaf/qaf_reader.h"
#include "media/registry/filter_registry.h"
#include "media/registry/module_loader.h"
#include "media/system/private_profile.h"
#include "tests/components/sound_test_util.h"
#include "tests/components/test_filters.h"
#include "tests/support/graph.h"
#include "tests/support/registered_libraries.h"

namespace {

using namespace comptest;
using testsupport::CreateFilter;
using testsupport::FirstPin;
using testsupport::PrivateSettings;
using testsupport::RunToCompletion;
using soundtest::Channel;
using soundtest::Frequency;

// A null pointer is passed wherever a case leaves a key unset, as in the defaults case, which then
// expects the part to write temp.qaf under HOME.
void WriteSaveMusic(const std::string& file, const char* mode, const char* channel, const char* volume) {
    WritePrivateProfileStringA("SaveMusic", "FileName", file.empty() ? nullptr : file.c_str(), "Lumetta.ini");
    WritePrivateProfileStringA("SaveMusic", "MusicMode", mode, "Lumetta.ini");
    WritePrivateProfileStringA("SaveMusic", "Channel", channel, "Lumetta.ini");
    WritePrivateProfileStringA("SaveMusic", "Volume", volume, "Lumetta.ini");
}

using SizeFn = int32_t (*)();
// Looks the "CurrentSize" export up by name in the Brisca library and casts it to a no-argument
// function returning int32_t; the size test asserts that the result is not null before calling it.
SizeFn CurrentSizeExport() {
    return reinterpret_cast<SizeFn>(plumtree::GetModuleExport(BRISCA_LIBRARY, "CurrentSize"));
}

// Holds a graph with the tone source and Brisca added by name but not yet connected. The
// constructor uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function
// returning void.
struct ConversionGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> source;
    ComPtr<IBaseFilter> brisca;

    explicit ConversionGraph(ToneSource* tone) {
        EXPECT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
        source = ComPtr<IBaseFilter>(tone);
        EXPECT_EQ(graph->AddFilter(source.Get(), "tone.wav"), S_OK);
        brisca = CreateFilter(CLSID_Brisca);
        EXPECT_TRUE(brisca);
        EXPECT_EQ(graph->AddFilter(brisca.Get(), "Brisca"), S_OK);
    }
    // Renders only the source's first pin; Brisca can be reached only because it is already in the
    // graph.
    HRESULT Render() { return graph->Render(FirstPin(source.Get()).Get()); }
    HRESULT Stop() { return graph.As<IMediaControl>()->Stop(); }
    // Brisca counts as connected when its first pin reports a peer.
    bool BriscaConnected() {
        ComPtr<IPin> peer;
        return SUCCEEDED(FirstPin(brisca.Get())->ConnectedTo(peer.Put()));
    }
};

TEST(BriscaGraph, RegisteredUnderTheNamesTheApplicationLooksFor) {
    const plumtree::RegistryData reg = plumtree::ReadFilterRegistry();
    std::vector<std::string> names;
    for (const auto& [id, f] : reg.filters) names.push_back(f.name);
    for (const char* want : {"Brisca", "Music Decoder", "Tavo Source", "Tavo Splitter", "Tavo Video Decoder"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    }
    ASSERT_TRUE(reg.sources.count(".qaf"));
    ASSERT_TRUE(reg.sources.count(".qvf"));
    EXPECT_EQ(reg.filters.at(reg.sources.at(".qaf")).name, "Music Decoder");
    EXPECT_EQ(reg.filters.at(reg.sources.at(".qvf")).name, "Tavo Source");
}

// The settings of the part decide the file: its name, rate, channels, the
// channel kept and the gain. Missing keys fall back to the defaults.
TEST(BriscaGraph, WritesTheFileTheSettingsName) {
    // In these cases the expected gain is 2 to the power of the Volume text, for example "3" gives
    // 8, and channel "1" picks up the 1000 Hz tone.
    struct Case { const char* mode; const char* channel; const char* volume; int channels; uint32_t rate;
                  double freq; double gain; bool named; };
    const Case cases[] = {{"4", "1", "1", 1, 5512, 1000.0, 2, true},
                          {"0", "1", "0", 2, 22050, 440.0, 1, true},
                          {"1", "0", "3", 1, 32000, 440.0, 8, true},
                          {nullptr, nullptr, nullptr, 1, 22050, 440.0, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "defaults");
        // Named cases write M00001.qaf in the settings home; the defaults case expects temp.qaf
        // under HOME.
        const std::string file = c.named ? PrivateSettings::HomeDir() + "/M00001.qaf"
                                         : std::string(std::getenv("HOME")) + "/temp.qaf";
        // The earlier file is removed so that a file left by a previous case cannot pass the
        // checks.
        std::filesystem::remove(file);
        WriteSaveMusic(c.named ? file : "", c.mode, c.channel, c.volume);
        auto* tone = new ToneSource(1.0, 440.0, 1000.0, 2000.0, 0);
        ConversionGraph g(tone);
        ASSERT_EQ(g.Render(), S_OK);
        EXPECT_TRUE(g.BriscaConnected());
        EXPECT_EQ(RunToCompletion(g.graph.Get()), EC_COMPLETE);
        EXPECT_EQ(g.Stop(), S_OK);

        qaf::QafReader r;
        std::string err;
        ASSERT_TRUE(r.OpenFile(file, &err)) << err;
        EXPECT_EQ(r.Info().channels, c.channels);
        EXPECT_EQ(r.Info().sampleRate, c.rate);
        // The tone lasts 1 s, so the frame count must be within one block of the sample rate.
        EXPECT_NEAR(static_cast<double>(r.Info().frames), c.rate * 1.0, r.Info().samplesPerBlock);
        const auto x = Channel(r.ReadAll(), c.channels, 0);
        EXPECT_NEAR(Frequency(x, static_cast<int>(c.rate)), c.freq, c.freq * 0.01);
        // The RMS is taken over the middle half to keep away from the ends. A sine of amplitude
        // 2000*gain has RMS 2000*gain/√2, for example about 11314 at gain 8.
        const double rms = soundtest::Rms(x, x.size() / 4, 3 * x.size() / 4);
        EXPECT_NEAR(rms / (2000.0 * c.gain / std::sqrt(2.0)), 1.0, 0.06);
    }
}

// The application watches the counter once a second and compares it with
// the file; it must grow during the run and equal the file's size after.
TEST(BriscaGraph, CurrentSizeGrowsAndEqualsTheFileAfterStop) {
    const SizeFn currentSize = CurrentSizeExport();
    ASSERT_NE(currentSize, nullptr);
    const std::string file = PrivateSettings::HomeDir() + "/M00002.qaf";
    WriteSaveMusic(file, "0", "0", "0");
    auto* tone = new ToneSource(3.0, 440.0, 440.0, 3000.0, 15);
    ConversionGraph g(tone);
    ASSERT_EQ(g.Render(), S_OK);
    ComPtr<IMediaControl> control = g.graph.As<IMediaControl>();
    ComPtr<IMediaEvent> events = g.graph.As<IMediaEvent>();
    ASSERT_EQ(control->Run(), S_OK);
    std::vector<int32_t> seen;
    LONG code = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // WaitForCompletion with a 5 ms timeout returns E_ABORT while the graph runs, so the counter
    // is sampled about every 5 ms. The 20 s deadline ends the loop if completion never arrives.
    while (events->WaitForCompletion(5, &code) == E_ABORT && std::chrono::steady_clock::now() < deadline) {
        const int32_t v = currentSize();
        if (seen.empty() || v != seen.back()) seen.push_back(v);
    }
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(g.Stop(), S_OK);
    // Only changed values are recorded, so three entries mean at least three distinct sizes, and
    // sorted order means the counter never went down.
    EXPECT_GE(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(currentSize(), static_cast<int32_t>(std::filesystem::file_size(file)));
}

// The application stops a part at its size limit, in mid-stream: the file
// must be complete and readable when Stop returns.
TEST(BriscaGraph, StopInMidStreamLeavesACompleteFile) {
    const std::string file = PrivateSettings::HomeDir() + "/M00003.qaf";
    WriteSaveMusic(file, "2", "0", "0");
    // The tone lasts 30 s but Stop comes after about 300 ms, so the file holds only part of it.
    auto* tone = new ToneSource(30.0, 440.0, 440.0, 3000.0, 10);
    ConversionGraph g(tone);
    ASSERT_EQ(g.Render(), S_OK);
    ASSERT_EQ(g.graph.As<IMediaControl>()->Run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(g.Stop(), S_OK);

    const auto size = std::filesystem::file_size(file);
    EXPECT_EQ(CurrentSizeExport()(), static_cast<int32_t>(size));
    qaf::QafReader r;
    ASSERT_TRUE(r.OpenFile(file, nullptr));
    const auto samples = r.ReadAll();
    EXPECT_GT(samples.size(), 1000u);
    // Fewer samples than 30 s at 22050 per second shows that the run ended early.
    EXPECT_LT(samples.size(), 30u * 22050);
    // The header's data length plus the header size must equal the size on disk, so the header was
    // completed by the time Stop returned.
    EXPECT_EQ(r.Info().dataBytes + qaf::kHeaderBytes, size);
}

TEST(BriscaGraph, UnwritableFileFailsTheRunCleanly) {
    // The folder does not exist, so Run must fail; Stop must still succeed and leave no file
    // behind.
    WriteSaveMusic("/nonexistent-folder/M00004.qaf", "2", "0", "0");
    auto* tone = new ToneSource(1.0, 440.0, 440.0, 3000.0, 0);
    ConversionGraph g(tone);
    ASSERT_EQ(g.Render(), S_OK);
    EXPECT_TRUE(FAILED(g.graph.As<IMediaControl>()->Run()));
    EXPECT_EQ(g.Stop(), S_OK);
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-folder/M00004.qaf"));
}

// Rendering never brings Brisca in by itself: a preview's sound must not
// end up in a file.
TEST(BriscaGraph, NeverInsertedByAutomaticRendering) {
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
    ComPtr<IBaseFilter> source(new ToneSource(0.5, 440.0, 440.0, 3000.0, 0));
    ASSERT_EQ(graph->AddFilter(source.Get(), "tone.wav"), S_OK);
    // The result of Render is ignored; the test only checks that Brisca was not added by it.
    graph->Render(FirstPin(source.Get()).Get());
    ComPtr<IBaseFilter> found;
    EXPECT_TRUE(FAILED(graph->FindFilterByName("Brisca", found.Put())));
}

}  // namespace

// Registers the Brisca, music decoder and Tavo player libraries as a global environment before any
// test runs.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testsupport::RegisteredLibraries{BRISCA_LIBRARY, MUSICDECODER_LIBRARY, TAVOPLAY_LIBRARY});
    return RUN_ALL_TESTS();
}
