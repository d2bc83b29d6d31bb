// A file source that goes away unread leaves its readers for the next load
// of the same file. What that could break: a reloaded source that delivers
// other samples than a new one, a reader handed on after it was read, and
// readers of a file that changed since.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "media/base/input_pin.h"
#include "media/com/com_ptr.h"
#include "media/filters/media_source.h"
#include "media/graph/filter_graph.h"
#include "tests/support/files.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/sample_sink.h"

namespace fixtures = testsupport;

namespace {

using media::filters::CMediaFileSource;
using media::filters::IdleReadersHeld;
using testsupport::SampleSink;

// Times, flags and a hash of the bytes of every sample of one major type.
struct Record {
  explicit Record(const GUID& major) : sink(new SampleSink(major)) {
    sink->onSample = [this](IMediaSample* s) {
      REFERENCE_TIME a = 0, b = 0;
      s->GetTime(&a, &b);
      BYTE* data = nullptr;
      s->GetPointer(&data);
      uint64_t h = 1469598103934665603ull;
      for (LONG i = 0; i < s->GetActualDataLength(); ++i) h = (h ^ data[i]) * 1099511628211ull;
      std::lock_guard<std::mutex> g(lock);
      samples.push_back(std::to_string(a) + "-" + std::to_string(b) + (s->IsDiscontinuity() == S_OK ? "d" : "") +
                        ":" + std::to_string(h));
    };
  }
  ComPtr<SampleSink> sink;
  std::mutex lock;
  std::vector<std::string> samples;
};

ComPtr<CMediaFileSource> LoadSource(const std::string& path) {
  HRESULT hr = S_OK;
  ComPtr<CMediaFileSource> source(static_cast<CMediaFileSource*>(CMediaFileSource::CreateInstance(nullptr, &hr)));
  EXPECT_EQ(source->Load(path.c_str(), nullptr), S_OK) << path;
  return source;
}

REFERENCE_TIME DurationOf(CMediaFileSource* source) {
  ComPtr<IPin> pin;
  source->FindPin("Video", pin.Put());
  REFERENCE_TIME d = 0;
  if (auto seeking = QueryAs<IMediaSeeking>(pin.Get())) seeking->GetDuration(&d);
  return d;
}

// How the source's run begins.
enum class Start { Plain, SoughtToStart, SoughtAwayAndBack };

// What the source delivers on both pins from its start to its end.
std::vector<std::string> Play(ComPtr<CMediaFileSource> source, Start start) {
  ComPtr<IGraphBuilder> graph;
  EXPECT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
  Record sound(MEDIATYPE_Audio), pictures(MEDIATYPE_Video);
  EXPECT_EQ(graph->AddFilter(source.Get(), "Media File Source"), S_OK);
  EXPECT_EQ(graph->AddFilter(sound.sink.Get(), "Sound sink"), S_OK);
  EXPECT_EQ(graph->AddFilter(pictures.sink.Get(), "Picture sink"), S_OK);
  ComPtr<IPin> audioOut, videoOut;
  source->FindPin("Audio", audioOut.Put());
  source->FindPin("Video", videoOut.Put());
  EXPECT_EQ(graph->ConnectDirect(audioOut.Get(), sound.sink->pin(), nullptr), S_OK);
  EXPECT_EQ(graph->ConnectDirect(videoOut.Get(), pictures.sink->pin(), nullptr), S_OK);
  auto position = QueryAs<IMediaPosition>(graph.Get());
  if (start == Start::SoughtAwayAndBack) {
    EXPECT_EQ(position->put_CurrentPosition(3.0), S_OK);
  }
  if (start != Start::Plain) {
    EXPECT_EQ(position->put_CurrentPosition(0.0), S_OK);
  }
  auto control = QueryAs<IMediaControl>(graph.Get());
  EXPECT_EQ(control->Run(), S_OK);
  LONG code = 0;
  QueryAs<IMediaEvent>(graph.Get())->WaitForCompletion(60000, &code);
  EXPECT_EQ(code, EC_COMPLETE);
  control->Stop();
  std::vector<std::string> all = pictures.samples;
  all.push_back("sound");
  all.insert(all.end(), sound.samples.begin(), sound.samples.end());
  return all;
}

class ReloadedSource : public ::testing::TestWithParam<int> {};

TEST_P(ReloadedSource, DeliversWhatANewlyLoadedOneDoes) {
  const std::string path = fixtures::MakeMovie(fixtures::Movies()[GetParam()]);
  const std::string other = fixtures::MakeMovie(fixtures::Movies()[0]);
  for (Start start : {Start::Plain, Start::SoughtToStart, Start::SoughtAwayAndBack}) {
    // Readers kept for another file: this load drops them, so it is new.
    LoadSource(other).Reset();
    ASSERT_EQ(IdleReadersHeld(), 2u);
    auto fresh = LoadSource(path);
    ASSERT_EQ(IdleReadersHeld(), 0u) << "another file's readers were kept past a load";
    const std::vector<std::string> expected = Play(fresh, start);
    fresh.Reset();
    ASSERT_GT(expected.size(), 200u);
    EXPECT_EQ(IdleReadersHeld(), 0u) << "readers that were read from were kept";

    // Loaded and let go unread, as a list check or a preview does.
    LoadSource(path).Reset();
    EXPECT_EQ(IdleReadersHeld(), 2u);
    auto reloaded = LoadSource(path);
    EXPECT_EQ(IdleReadersHeld(), 0u) << "the kept readers were not taken";
    EXPECT_EQ(Play(reloaded, start), expected) << static_cast<int>(start);
  }
}

// H.264 with AAC in MP4 and with AC-3 in Matroska; MPEG-2 in MPEG-PS and
// H.264 in MPEG-TS, whose seeks to the start are the hard ones.
INSTANTIATE_TEST_SUITE_P(Containers, ReloadedSource, ::testing::Values(7, 8, 4, 9), [](const auto& info) {
  std::string n = fixtures::Movies()[info.param].name;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST(ReloadedSource, FileRewrittenSinceIsLoadedAnew) {
  const std::string longer = fixtures::MakeMovie(fixtures::Movies()[7]);
  const std::string shorter = fixtures::Make("short_h264_aac.mp4",
                                             "-f lavfi -i testsrc=s=160x120:r=30:d=3 -f lavfi -i sine=d=3 "
                                             "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac");
  const std::string path = fixtures::ScratchPath("rewritten.mp4");
  fixtures::WriteFile(path, fixtures::ReadFile(longer));
  REFERENCE_TIME before = DurationOf(LoadSource(path).Get());
  EXPECT_NEAR(before / 1e7, 8.0, 0.1);
  EXPECT_EQ(IdleReadersHeld(), 2u);

  fixtures::WriteFile(path, fixtures::ReadFile(shorter));
  auto again = LoadSource(path);
  EXPECT_NEAR(DurationOf(again.Get()) / 1e7, 3.0, 0.1) << "readers of the file as it was were handed on";
  again.Reset();
  EXPECT_EQ(IdleReadersHeld(), 2u);
  std::filesystem::remove(path);
  HRESULT hr = S_OK;
  ComPtr<CMediaFileSource> gone(static_cast<CMediaFileSource*>(CMediaFileSource::CreateInstance(nullptr, &hr)));
  EXPECT_EQ(gone->Load(path.c_str(), nullptr), VFW_E_INVALID_FILE_FORMAT) << "a removed file still loaded";
  EXPECT_EQ(gone->GetPinCount(), 0);
}

}  // namespace
