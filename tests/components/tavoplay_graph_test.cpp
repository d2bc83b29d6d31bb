// Movie preview as the application builds it: AddSourceFilter on the
// .qvf file, "Tavo Splitter" added by name, the source's first pin rendered.
#include <gtest/gtest.h>

#include <cstring>

#include "components/tavoplay/tavo_filters.h"
#include "tests/components/movie_fixture.h"
#include "tests/components/test_filters.h"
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

// Reports a failed write through EXPECT_TRUE but still returns the path, so the test goes on and
// fails later at the graph steps.
std::string Save(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = PrivateSettings::HomeDir() + "/" + name;
    EXPECT_TRUE(testsupport::WriteFile(path, bytes));
    return path;
}

// Builds the preview graph in the application's order. `added` and `rendered` start as E_FAIL, so
// a test can tell which step never ran.
struct MoviePreview {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> source;
    ComPtr<CollectSink> sink;
    HRESULT added = E_FAIL;
    HRESULT rendered = E_FAIL;

    explicit MoviePreview(const std::string& path) {
        EXPECT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
        sink = ComPtr<CollectSink>(new CollectSink(MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
        // The sink is in the graph before Render runs, so the rendered chain can end at it rather
        // than at a system renderer. It accepts only RGB24 video.
        EXPECT_EQ(graph->AddFilter(sink.Get(), "Test Video Renderer"), S_OK);
        added = graph->AddSourceFilter(path.c_str(), nullptr, source.Put());
        // If the source cannot be added, the splitter is never added and `rendered` stays E_FAIL.
        // The tiny-file case depends on this.
        if (FAILED(added)) return;
        ComPtr<IBaseFilter> splitter = CreateFilter(CLSID_TavoSplitter);
        EXPECT_TRUE(splitter);
        EXPECT_EQ(graph->AddFilter(splitter.Get(), "Tavo Splitter"), S_OK);
        rendered = graph->Render(FirstPin(source.Get()).Get());
    }
    // Moves each picture out of the copy that Samples returns; the sink's own list keeps its data.
    std::vector<std::vector<uint8_t>> Pictures() {
        std::vector<std::vector<uint8_t>> out;
        for (Received& r : sink->Samples()) out.push_back(std::move(r.data));
        return out;
    }
    std::string UpstreamOfSink() { return testsupport::PeerFilterName(FirstPin(sink.Get()).Get()); }
};

// Every frame of a movie longer than 600 chunks equals the player's picture,
// at one frame per 0.1 s.
TEST(TavoPlayGraph, PlaysEveryChunkAsThePlayerDecodesIt) {
    // 650 chunks, so playback crosses the refresh after chunk 600.
    const auto movie = EncodedMovie(650, 0);
    const std::string path = Save("movie.qvf", movie);
    MoviePreview p(path);
    ASSERT_EQ(p.added, S_OK);
    FILTER_INFO fi{};
    ASSERT_EQ(p.source->QueryFilterInfo(&fi), S_OK);
    // QueryFilterInfo hands back a counted reference to the graph, which is released here.
    if (fi.pGraph) fi.pGraph->Release();
    EXPECT_EQ(fi.achName, path);  // the application finds the source by its path
    ASSERT_EQ(p.rendered, S_OK);
    EXPECT_EQ(p.UpstreamOfSink(), "Tavo Video Decoder");

    REFTIME duration = 0;
    ASSERT_EQ(p.graph.As<IMediaPosition>()->get_Duration(&duration), S_OK);
    // 650 chunks at 0.1 s each make 65 s.
    EXPECT_NEAR(duration, 65.0, 1e-9);

    EXPECT_EQ(RunToCompletion(p.graph.Get()), EC_COMPLETE);
    p.graph.As<IMediaControl>()->Stop();
    const auto samples = p.sink->Samples();
    const auto want = ReferencePictures(movie);
    ASSERT_EQ(want.size(), 650u);
    ASSERT_EQ(samples.size(), want.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_TRUE(samples[i].data == want[i]) << "frame " << i;
        // Times are in 100 ns units, one chunk per 1,000,000. For example, frame 3 runs from
        // 3,000,000 to 4,000,000.
        EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 1000000) << i;
        EXPECT_EQ(samples[i].stop, static_cast<REFERENCE_TIME>(i + 1) * 1000000) << i;
    }
#ifdef QVFTOOL_PATH
    // The command-line decoder writes the same pictures top-down.
    const std::string out = PrivateSettings::HomeDir() + "/movie.bgr";
    int rc = 0;
    testsupport::Capture(std::string(QVFTOOL_PATH) + " decode " + testsupport::Quote(path) + " " + testsupport::Quote(out), &rc);
    ASSERT_EQ(rc, 0);
    FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One top-down frame is read from the tool's output at a time.
    std::vector<uint8_t> topDown(qvf::kFrameBytes24);
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(std::fread(topDown.data(), 1, topDown.size(), f), topDown.size()) << i;
        for (int y = 0; y < qvf::kFrameHeight; ++y) {
            // Row y of the top-down frame must match row height-1-y of the bottom-up sample.
            ASSERT_EQ(std::memcmp(topDown.data() + y * qvf::kRowBytes24,
                                  samples[i].data.data() + (qvf::kFrameHeight - 1 - y) * qvf::kRowBytes24,
                                  qvf::kRowBytes24), 0) << "frame " << i << " row " << y;
        }
    }
    // After the last frame the tool's output must be at its end, with no extra pictures.
    EXPECT_EQ(std::fgetc(f), EOF);
    std::fclose(f);
#endif
}

// Chunk 601 starts again from black: a flat first picture followed only by
// skips stays until chunk 600 and is black from chunk 601 on.
TEST(TavoPlayGraph, RefreshAfterEvery600Chunks) {
    // The header starts as zeros and FinishHeader fills it once every chunk is appended.
    std::vector<uint8_t> file(qvf::kHeaderBytes, 0);
    AppendChunk(file, FlatPayload(0x7C1F));
    for (int i = 1; i < 650; ++i) AppendChunk(file, SkipPayload());
    FinishHeader(file, 0);
    MoviePreview p(Save("refresh.qvf", file));
    ASSERT_EQ(p.rendered, S_OK);
    EXPECT_EQ(RunToCompletion(p.graph.Get()), EC_COMPLETE);
    p.graph.As<IMediaControl>()->Stop();
    const auto pics = p.Pictures();
    ASSERT_EQ(pics.size(), 650u);
    // 0x7C1F: blue 31, green 0, red 31, bytes blue, green, red.
    const uint8_t magenta[3] = {248, 0, 248};
    // Only the first pixel of pictures 0 and 599 is compared.
    for (size_t i : {size_t{0}, size_t{599}}) EXPECT_EQ(std::memcmp(pics[i].data(), magenta, 3), 0) << i;
    // Indexes 600 and 649 are chunks 601 and 650; every byte must be zero.
    for (size_t i : {size_t{600}, size_t{649}}) {
        EXPECT_TRUE(std::all_of(pics[i].begin(), pics[i].end(), [](uint8_t b) { return b == 0; })) << i;
    }
}

// A seek shows the picture of the chunk at that time, rebuilt from the last
// refresh, and stamps times from the new position.
TEST(TavoPlayGraph, SeekShowsTheRightPicture) {
    const auto movie = EncodedMovie(650, 2);
    MoviePreview p(Save("seek.qvf", movie));
    ASSERT_EQ(p.rendered, S_OK);
    ComPtr<IMediaPosition> pos = p.graph.As<IMediaPosition>();
    // Seeking to 62.05 s falls inside chunk 621, which covers 62.0 to 62.1 s.
    ASSERT_EQ(pos->put_CurrentPosition(62.05), S_OK);
    ASSERT_EQ(pos->put_StopTime(63.0), S_OK);
    EXPECT_EQ(RunToCompletion(p.graph.Get()), EC_COMPLETE);
    p.graph.As<IMediaControl>()->Stop();
    const auto samples = p.sink->Samples();
    const auto want = ReferencePictures(movie);
    ASSERT_EQ(samples.size(), 10u);  // chunks 621 to 630
    for (size_t k = 0; k < samples.size(); ++k) {
        EXPECT_TRUE(samples[k].data == want[620 + k]) << k;
        // Times count from the seek position. For k = 0: 620,000,000 - 620,500,000 = -500,000, so
        // the first picture starts 0.05 s before the new position.
        EXPECT_EQ(samples[k].start, static_cast<REFERENCE_TIME>(620 + k) * 1000000 - 620500000) << k;
    }
}

// Damaged movies play what they can and end; nothing crashes.
TEST(TavoPlayGraph, DamagedMoviesPlayWhatTheyCan) {
    const auto movie = EncodedMovie(120, 0);
    const auto want = ReferencePictures(movie);
    size_t chunk50 = qvf::kHeaderBytes;  // offset of chunk 50's length word
    // Each chunk is a 2-byte little-endian length followed by that many bytes. Stepping over 49
    // chunks lands on chunk 50's length word.
    for (int i = 0; i < 49; ++i) chunk50 += 2 + (movie[chunk50] | (movie[chunk50 + 1] << 8));

    // `frames` is the number of pictures expected. `sameUpTo` is how many leading pictures must
    // equal the reference.
    struct Case { const char* name; std::vector<uint8_t> bytes; size_t frames; size_t sameUpTo; };
    std::vector<Case> cases;
    // The cut keeps chunk 50's length word and 38 of its bytes, so only the 49 whole chunks play.
    cases.push_back({"cut inside chunk 50", std::vector<uint8_t>(movie.begin(), movie.begin() + chunk50 + 40), 49, 49});
    auto unfinished = movie;
    // With the header zeroed, all 120 chunks are still expected to play.
    std::fill_n(unfinished.begin(), qvf::kHeaderBytes, 0);
    cases.push_back({"header never written", unfinished, 120, 120});
    auto foreign = movie;
    std::memcpy(foreign.data(), "RIFF", 4);
    cases.push_back({"damaged signature", foreign, 120, 120});
    auto garbled = movie;
    // The length word is left intact, so the chunks after 50 are still found. Chunk 50 itself
    // cannot be decoded.
    std::fill_n(garbled.begin() + static_cast<long>(chunk50) + 2, 40, 0xFF);  // impossible sections and codes
    cases.push_back({"garbled chunk 50", garbled, 120, 49});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses one file name and builds a new graph.
        MoviePreview p(Save("damaged.qvf", c.bytes));
        ASSERT_EQ(p.rendered, S_OK);
        EXPECT_EQ(RunToCompletion(p.graph.Get()), EC_COMPLETE);
        p.graph.As<IMediaControl>()->Stop();
        const auto pics = p.Pictures();
        ASSERT_EQ(pics.size(), c.frames);
        for (size_t i = 0; i < c.sameUpTo; ++i) ASSERT_TRUE(pics[i] == want[i]) << i;
        // A chunk that cannot be decoded repeats the picture before it.
        if (c.sameUpTo < c.frames) {
            // For the garbled case, sameUpTo is 49, so picture 49 (chunk 50) must equal picture
            // 48.
            EXPECT_TRUE(pics[c.sameUpTo] == pics[c.sameUpTo - 1]);
        }
    }
    // A file of 100 bytes, each 7, must be refused when the source filter is added.
    MoviePreview tiny(Save("tiny.qvf", std::vector<uint8_t>(100, 7)));
    EXPECT_TRUE(FAILED(tiny.added));
}

}  // namespace
