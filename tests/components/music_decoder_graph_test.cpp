// "Music Decoder" as the preview builds it: RenderFile on a .qaf file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "components/brisca/sound_converter.h"
#include "components/qaf/qaf_reader.h"
#include "tests/components/sound_test_util.h"
#include "tests/components/test_filters.h"
#include "tests/support/graph.h"
#include "tests/support/process.h"
#include "tests/support/registered_libraries.h"

namespace {

using namespace comptest;
using testsupport::CreateFilter;
using testsupport::FirstPin;
using testsupport::PrivateSettings;
using testsupport::RunToCompletion;

// Writes a .qaf file into the private home folder and returns its path. It converts 44.1 kHz
// stereo tones (440 Hz on the left, 1000 Hz on the right, amplitude 3000) in the given mode.
// Failures are only expectations, so the path still comes back and later steps show where things
// went wrong.
std::string MakeSound(const std::string& name, int mode, double seconds) {
    const std::string path = PrivateSettings::HomeDir() + "/" + name;
    const auto pcm = soundtest::StereoTones(44100, seconds, 440.0, 1000.0, 3000.0);
    brisca::SoundConverter conv;
    qaf::SoundSettings s;
    s.fileName = path;
    s.mode = mode;
    EXPECT_TRUE(conv.Start(brisca::PcmFormat{}, s)) << conv.Error();
    // The byte count is twice the sample count because each int16_t sample takes two bytes.
    EXPECT_TRUE(conv.Write(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2));
    EXPECT_TRUE(conv.Finish()) << conv.Error();
    return path;
}

// Joins the sink's received payloads, in arrival order, into one run of 16-bit samples for
// comparing with a reader's decode.
std::vector<int16_t> Joined(const std::vector<Received>& samples) {
    std::vector<int16_t> all;
    for (const Received& r : samples) {
        const size_t at = all.size();
        // A payload with an odd byte loses that byte: 7 bytes gives 3 samples and copies 6 bytes.
        all.resize(at + r.data.size() / 2);
        std::memcpy(all.data() + at, r.data.data(), r.data.size() / 2 * 2);
    }
    return all;
}

// The graph is built as the preview builds it, with the collecting sink for audio PCM added before
// RenderFile so it is already in the graph when the file is rendered. `rendered` keeps
// RenderFile's result for each test to check.
struct PreviewGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<CollectSink> sink;
    HRESULT rendered = E_FAIL;

    explicit PreviewGraph(const std::string& file) {
        EXPECT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
        sink = ComPtr<CollectSink>(new CollectSink(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
        EXPECT_EQ(graph->AddFilter(sink.Get(), "Test Audio Renderer"), S_OK);
        rendered = graph.As<IMediaControl>()->RenderFile(file);
    }
    ComPtr<IMediaPosition> Position() { return graph.As<IMediaPosition>(); }
};

// Every mode plays through the chain with its rate and channels, and the
// samples are the ones the ffmpeg command decodes from the same file.
TEST(MusicDecoderGraph, RenderFilePlaysEveryModeAsFfmpegDecodesIt) {
    // Each mode gets its own file and graph; SCOPED_TRACE puts the mode into every failure inside
    // the loop.
    for (int mode = 0; mode < qaf::kModeCount; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string file = MakeSound("m" + std::to_string(mode) + ".qaf", mode, 0.7);
        PreviewGraph g(file);
        ASSERT_EQ(g.rendered, S_OK);
        ComPtr<IBaseFilter> decoder;
        // The graph names the decoder filter after the file's path, so a lookup by that path must
        // find it.
        EXPECT_EQ(g.graph->FindFilterByName(file.c_str(), decoder.Put()), S_OK);

        qaf::QafReader r;
        ASSERT_TRUE(r.OpenFile(file, nullptr));
        // The sink's connection format must be a bare WAVEFORMATEX whose rate and channels match
        // the mode's layout, at 16 bits.
        const CMediaType mt = g.sink->ConnectionType();
        ASSERT_EQ(mt.cbFormat, sizeof(WAVEFORMATEX));
        const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        EXPECT_EQ(wf->nSamplesPerSec, qaf::LayoutForMode(mode).sampleRate);
        EXPECT_EQ(wf->nChannels, qaf::LayoutForMode(mode).channels);
        EXPECT_EQ(wf->wBitsPerSample, 16);

        REFTIME duration = 0, stop = 0;
        ASSERT_EQ(g.Position()->get_Duration(&duration), S_OK);
        ASSERT_EQ(g.Position()->get_StopTime(&stop), S_OK);
        // The expected length in seconds is frames over rate: 22050 frames at 22050 Hz gives 1.0.
        // Duration and stop time must both match it within 1e-6.
        const double length = static_cast<double>(r.Info().frames) / r.Info().sampleRate;
        EXPECT_NEAR(duration, length, 1e-6);
        EXPECT_NEAR(stop, length, 1e-6);

        EXPECT_EQ(RunToCompletion(g.graph.Get()), EC_COMPLETE);
        g.graph.As<IMediaControl>()->Stop();
        const auto played = Joined(g.sink->Samples());
        // Played samples must equal the reader's decode exactly; the ffmpeg comparison runs only
        // when that command is installed.
        EXPECT_TRUE(played == r.ReadAll());
        if (testsupport::HaveFfmpeg()) {
            EXPECT_TRUE(played == soundtest::ReadWithFfmpeg(file).samples);
        }
    }
}

// A seek before running starts at that time (stamped from zero); a stop
// time ends the sound there.
TEST(MusicDecoderGraph, SeekAndStopTime) {
    // Mode 2 is 22050 Hz mono, so each played sample is one frame of the file.
    const std::string file = MakeSound("seek.qaf", 2, 2.0);
    qaf::QafReader r;
    ASSERT_TRUE(r.OpenFile(file, nullptr));
    const auto all = r.ReadAll();
    PreviewGraph g(file);
    ASSERT_EQ(g.rendered, S_OK);
    ASSERT_EQ(g.Position()->put_CurrentPosition(0.5), S_OK);
    ASSERT_EQ(g.Position()->put_StopTime(1.25), S_OK);
    EXPECT_EQ(RunToCompletion(g.graph.Get()), EC_COMPLETE);
    g.graph.As<IMediaControl>()->Stop();
    const auto samples = g.sink->Samples();
    ASSERT_FALSE(samples.empty());
    // Playing from 0.5 s still stamps the first sample at zero and marks it as a discontinuity.
    EXPECT_EQ(samples.front().start, 0);
    EXPECT_TRUE(samples.front().discontinuity);
    const auto played = Joined(samples);
    // The window in frames is 11025 (0.5 s) to 27562 (1.25 s, truncated from 27562.5). That is
    // 16537 samples, allowed to be off by one, and they must match the full decode from frame
    // 11025 on.
    const size_t first = 22050 / 2, last = 22050 * 5 / 4;
    ASSERT_NEAR(static_cast<double>(played.size()), static_cast<double>(last - first), 1.0);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), all.begin() + first));
}

TEST(MusicDecoderGraph, DamagedFiles) {
    const std::string good = MakeSound("good.qaf", 3, 1.0);
    // The good file's whole contents are read once so the cut copy below can be made from them.
    const auto bytes = [&] {
        std::vector<uint8_t> b(std::filesystem::file_size(good));
        FILE* f = std::fopen(good.c_str(), "rb");
        EXPECT_EQ(std::fread(b.data(), 1, b.size(), f), b.size());
        std::fclose(f);
        return b;
    }();
    qaf::QafReader r;
    ASSERT_TRUE(r.OpenFile(good, nullptr));
    const auto all = r.ReadAll();

    // Cut short: what is there plays and the stream ends.
    const std::string cut = PrivateSettings::HomeDir() + "/cut.qaf";
    {
        FILE* f = std::fopen(cut.c_str(), "wb");
        // Half the file plus 7 bytes is written, so the data ends partway through. What plays must
        // be a prefix of the full decode, longer than a third of it and shorter than all of it.
        std::fwrite(bytes.data(), 1, bytes.size() / 2 + 7, f);
        std::fclose(f);
    }
    PreviewGraph g(cut);
    ASSERT_EQ(g.rendered, S_OK);
    EXPECT_EQ(RunToCompletion(g.graph.Get()), EC_COMPLETE);
    g.graph.As<IMediaControl>()->Stop();
    const auto played = Joined(g.sink->Samples());
    EXPECT_GT(played.size(), all.size() / 3);
    EXPECT_LT(played.size(), all.size());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), all.begin()));

    // Not a sound file at all, or missing: RenderFile fails, nothing runs.
    const std::string text = PrivateSettings::HomeDir() + "/text.qaf";
    {
        FILE* f = std::fopen(text.c_str(), "wb");
        std::fputs("not a sound file at all, just some words\n", f);
        std::fclose(f);
    }
    // Both a file of plain text and a path that was never created must make RenderFile fail.
    for (const std::string& path : {text, PrivateSettings::HomeDir() + "/missing.qaf"}) {
        PreviewGraph bad(path);
        EXPECT_TRUE(FAILED(bad.rendered)) << path;
    }
}

}  // namespace
