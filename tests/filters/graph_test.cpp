// The system filters in graphs: what RenderFile builds for every container
// and codec, duration, completion, seeking, and the colour converter's
// pass-through.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <tuple>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/base/input_pin.h"
#include "media/base/renderer.h"
#include "media/base/transform.h"
#include "media/com/com_ptr.h"
#include "media/filters/av/media_reader.h"
#include "media/filters/av/video_converter.h"
#include "media/filters/filter_guids.h"
#include "media/graph/filter_graph.h"
#include "media/registry/filter_registry.h"
#include "media/registry/module_loader.h"
#include "tests/support/files.h"
#include "tests/support/graph.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/own_display.h"
#include "tests/support/registered_libraries.h"

namespace fixtures = testsupport;

namespace {

using testsupport::FilterNames;
using testsupport::NewGraph;
using testsupport::PinNamed;
using testsupport::RunToEnd;

// Builds filter graphs from generated media and checks what RenderFile and Render connect,
// durations, completion, seeking and restarting, the audio renderer's clock, the sound converters'
// output, the video renderer's window and the colour converter. Test-local filters act as
// endpoints: CaptureSink keeps the first three RGB24 pictures and their start times,
// EverySecondPicture drops odd tenths of a second and answers SkipSample, and ToneSink takes only
// 16-bit mono 22,050 Hz PCM. Each sink's captured data sits behind its mutex because the streaming
// thread writes it while the test thread reads it. Times are in 100 ns units: 10,000,000 is one
// second.
constexpr CLSID CLSID_CaptureSink{0x7C1E3AFF, 0x5B2D, 0x4E6F, {0x9A, 0x10, 0x3F, 0x52, 0x61, 0xC4, 0x0A, 0xFF}};

// Takes 24-bit RGB pictures and keeps the first few with their times.
class CaptureSink : public CBaseRenderer {
 public:
  CaptureSink() : CBaseRenderer(CLSID_CaptureSink, "Capture", nullptr, nullptr) {}
  // Only RGB24 video is accepted, so any other picture format must be converted before it reaches
  // this sink.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt->majortype == MEDIATYPE_Video && pmt->subtype == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DoRenderSample(IMediaSample* s) override {
    std::lock_guard<std::mutex> g(lock_);
    // At most three pictures are kept; later samples are accepted and dropped.
    if (pictures.size() < 3) {
      BYTE* p = nullptr;
      s->GetPointer(&p);
      pictures.emplace_back(p, p + s->GetActualDataLength());
      REFERENCE_TIME a = 0, b = 0;
      s->GetTime(&a, &b);
      // Only the start time is kept; the stop time read with it is discarded.
      starts.push_back(a);
    }
    return S_OK;
  }
  std::mutex lock_;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<REFERENCE_TIME> starts;
};

constexpr CLSID CLSID_EverySecond{0x7C1E3AFE, 0x5B2D, 0x4E6F, {0x9A, 0x10, 0x3F, 0x52, 0x61, 0xC4, 0x0A, 0xFE}};

// Passes on the 24-bit pictures of even tenths of a second and drops the
// rest; the pictures it would drop may be left out by asking first.
class EverySecondPicture : public CTransformFilter {
 public:
  EverySecondPicture() : CTransformFilter("Every second", nullptr, CLSID_EverySecond) {}
  HRESULT CheckInputType(const CMediaType* mt) override {
    return mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
  // Offers exactly one output type, the input's current one, so pictures pass through with their
  // format unchanged.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = InputPin()->CurrentMediaType();
    return S_OK;
  }
  // At least one buffer, each the size of one input sample, so Transform's copy of a whole input
  // picture always fits.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* prop) override {
    prop->cBuffers = std::max<LONG>(prop->cBuffers, 1);
    prop->cbBuffer = static_cast<LONG>(InputPin()->CurrentMediaType().GetSampleSize());
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(prop, &actual);
  }
  // Logs every start time it is handed; for a dropped time it returns S_FALSE, which the transform
  // base class takes as a sample not to deliver.
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    REFERENCE_TIME a = 0, b = 0;
    in->GetTime(&a, &b);
    transformed.push_back(a);
    if (!Kept(a)) return S_FALSE;
    BYTE *src = nullptr, *dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    std::memcpy(dst, src, in->GetActualDataLength());
    out->SetActualDataLength(in->GetActualDataLength());
    return S_OK;
  }
  // The converter's question before converting: S_OK means this start time would be dropped, so it
  // is logged in skipped and that picture is left out; S_FALSE means it is kept and goes on to
  // Transform.
  HRESULT SkipSample(REFERENCE_TIME start, REFERENCE_TIME) override {
    if (Kept(start)) return S_FALSE;
    skipped.push_back(start);
    return S_OK;
  }
  // Written and read on the streaming thread only while the graph runs.
  std::vector<REFERENCE_TIME> transformed, skipped;

 private:
  // Index of the tenth of a second: 2,000,000 / 1,000,000 = 2, even, kept; 3,000,000 gives 3, odd,
  // dropped.
  static bool Kept(REFERENCE_TIME t) { return t / 1'000'000 % 2 == 0; }
};

// Registers the system filter library, plus the encoder and Brisca libraries when ENCODER_LIBRARY
// is defined, once for every test in this binary.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new testsupport::RegisteredLibraries{
    SYSFILTERS_LIBRARY,
#ifdef ENCODER_LIBRARY
    ENCODER_LIBRARY, BRISCA_LIBRARY,
#endif
});

// Matches any filter whose name contains "Video Renderer", not only that exact name.
bool HasVideoRenderer(IGraphBuilder* g) {
  for (const auto& n : FilterNames(g))
    if (n.find("Video Renderer") != std::string::npos) return true;
  return false;
}

// The picture of time t in 24-bit RGB, decoded straight from the file.
std::vector<uint8_t> PictureAt(const std::string& path, int64_t t) {
  // Decodes from the start and returns the first picture whose start is at or after t, converted
  // by VideoConverter; empty if the file will not open, the converter refuses the format, or no
  // picture reaches t.
  std::string error;
  auto r = media::av::MediaReader::Open(path, media::av::StreamKind::Video, &error);
  media::av::VideoConverter conv;
  if (!r || !conv.Configure(r->Video())) return {};
  media::av::DecodedFrame f;
  while (r->Next(f))
    if (f.start >= t) {
      std::vector<uint8_t> out(conv.OutputSize());
      conv.Convert(f.frame.get(), out.data(), out.size());
      return out;
    }
  return {};
}

// Runs each test below once for every fixture movie.
class GraphEveryMovie : public ::testing::TestWithParam<fixtures::Movie> {};

TEST_P(GraphEveryMovie, RenderFileBuildsAPlayableGraph) {
  std::string path = fixtures::MakeMovie(GetParam());
  auto graph = NewGraph();
  auto control = QueryAs<IMediaControl>(graph.Get());
  ASSERT_EQ(control->RenderFile(path), S_OK);
  EXPECT_TRUE(HasVideoRenderer(graph.Get()));
  // Only a movie with a non-empty audio codec string must also gain an audio renderer.
  if (*GetParam().audioCodec) {
    auto names = FilterNames(graph.Get());
    EXPECT_NE(std::find(names.begin(), names.end(), "Audio Renderer"), names.end());
  }
  auto pos = QueryAs<IMediaPosition>(graph.Get());
  double duration = 0;
  ASSERT_EQ(pos->get_Duration(&duration), S_OK);
  // Every fixture movie is 8 s long; 0.1 s of tolerance allows for container rounding.
  EXPECT_NEAR(duration, 8.0, 0.1);
  // The last second plays to completion.
  ASSERT_EQ(pos->put_CurrentPosition(7.0), S_OK);
  EXPECT_EQ(RunToEnd(graph.Get()), EC_COMPLETE);
}

TEST_P(GraphEveryMovie, SeekDeliversThePictureOfThatTime) {
  std::string path = fixtures::MakeMovie(GetParam());
  auto graph = NewGraph();
  ComPtr<IBaseFilter> source;
  // AddSourceFilter adds only the source, so the graph holds just the source and the sink before
  // Render.
  ASSERT_EQ(graph->AddSourceFilter(path.c_str(), nullptr, source.Put()), S_OK);
  ComPtr<CaptureSink> sink(new CaptureSink);
  ASSERT_EQ(graph->AddFilter(sink.Get(), "Capture"), S_OK);
  // The sink is in the graph: rendering prefers it, through the converter.
  ASSERT_EQ(graph->Render(PinNamed(source.Get(), "Video").Get()), S_OK);
  ASSERT_TRUE(sink->InputPin()->IsConnected());
  auto pos = QueryAs<IMediaPosition>(graph.Get());
  ASSERT_EQ(pos->put_CurrentPosition(5.0), S_OK);
  // Plays only from 5.0 to 5.2 s; the first picture delivered is what the test compares.
  ASSERT_EQ(pos->put_StopTime(5.2), S_OK);
  EXPECT_EQ(RunToEnd(graph.Get()), EC_COMPLETE);
  std::lock_guard<std::mutex> g(sink->lock_);
  ASSERT_FALSE(sink->pictures.empty());
  EXPECT_EQ(sink->starts[0], 0);  // times count from the seek position
  // 50,000,000 units is 5 s; byte equality with a direct decode shows the seek landed on the right
  // picture.
  EXPECT_TRUE(sink->pictures[0] == PictureAt(path, 50'000'000)) << "not the picture of 5 s";
}

// Names each instance after the movie's file name with every non-alphanumeric character turned
// into '_', since test names allow only letters, digits and underscores: "x.mp4" becomes "x_mp4".
INSTANTIATE_TEST_SUITE_P(Containers, GraphEveryMovie, ::testing::ValuesIn(fixtures::Movies()),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(SystemFilters, Bgr24PassesSourceAndConverterWithIdenticalBytes) {
  // A row of 6 pixels × 3 bytes is 18 bytes, padded to a stride of 20 so rows are whole multiples
  // of 4; the two padding bytes stay zero.
  const int w = 6, h = 4, stride = 20;
  std::vector<std::vector<uint8_t>> frames;
  for (int n = 0; n < 3; ++n) {
    std::vector<uint8_t> dib(stride * h, 0);
    for (int row = 0; row < h; ++row)
      for (int i = 0; i < w * 3; ++i) dib[row * stride + i] = static_cast<uint8_t>(n * 70 + row * 9 + i);
    frames.push_back(dib);
  }
  std::string path = fixtures::WriteDibAvi("graph-dib.avi", w, h, 10, frames);
  auto graph = NewGraph();
  ComPtr<IBaseFilter> source, converter;
  ASSERT_EQ(graph->AddSourceFilter(path.c_str(), nullptr, source.Put()), S_OK);
  ASSERT_EQ(plumtree::CoCreateInstance(CLSID_ColourSpaceConverter, nullptr, IID_IBaseFilter, converter.PutVoid()), S_OK);
  ASSERT_EQ(graph->AddFilter(converter.Get(), "Color Space Converter"), S_OK);
  ComPtr<CaptureSink> sink(new CaptureSink);
  ASSERT_EQ(graph->AddFilter(sink.Get(), "Capture"), S_OK);
  // Connected directly so no other filter can be placed between source, converter and sink.
  ASSERT_EQ(graph->ConnectDirect(PinNamed(source.Get(), "Video").Get(), PinNamed(converter.Get(), "XForm In").Get(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(PinNamed(converter.Get(), "XForm Out").Get(), PinNamed(sink.Get(), "In").Get(), nullptr), S_OK);
  EXPECT_EQ(RunToEnd(graph.Get()), EC_COMPLETE);
  std::lock_guard<std::mutex> g(sink->lock_);
  // The whole buffers, padding included, must equal what was written.
  EXPECT_EQ(sink->pictures, frames);
  // 10 frames a second gives starts at 0, 0.1 s and 0.2 s.
  EXPECT_EQ(sink->starts, (std::vector<REFERENCE_TIME>{0, 1'000'000, 2'000'000}));
}

// The converter asks the filter after it before converting a picture: the
// pictures that filter would drop are neither converted nor delivered, and
// the ones it keeps are the same as without asking.
TEST(SystemFilters, ConverterLeavesOutThePicturesTheNextFilterDrops) {
  // Five pictures at 10 frames a second, starting at 0, 0.1, 0.2, 0.3 and 0.4 s.
  std::string path = fixtures::Make("graph-every-second.avi", "-f lavfi -i testsrc2=size=64x48:rate=10 -t 0.5 -c:v ffv1");
  // Builds source, converter, the optional middle filter and the sink in a chain; an ASSERT
  // failing inside this lambda returns only from the lambda, so the caller goes on.
  auto build = [&](IGraphBuilder* graph, IBaseFilter* middle, CaptureSink* sink) {
    ComPtr<IBaseFilter> source, converter;
    ASSERT_EQ(graph->AddSourceFilter(path.c_str(), nullptr, source.Put()), S_OK);
    ASSERT_EQ(plumtree::CoCreateInstance(CLSID_ColourSpaceConverter, nullptr, IID_IBaseFilter, converter.PutVoid()), S_OK);
    ASSERT_EQ(graph->AddFilter(converter.Get(), "Color Space Converter"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink, "Capture"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinNamed(source.Get(), "Video").Get(), PinNamed(converter.Get(), "XForm In").Get(), nullptr), S_OK);
    IBaseFilter* last = converter.Get();
    if (middle) {
      ASSERT_EQ(graph->AddFilter(middle, "Every second"), S_OK);
      ASSERT_EQ(graph->ConnectDirect(PinNamed(last, "XForm Out").Get(), PinNamed(middle, "XForm In").Get(), nullptr), S_OK);
      last = middle;
    }
    ASSERT_EQ(graph->ConnectDirect(PinNamed(last, "XForm Out").Get(), PinNamed(sink, "In").Get(), nullptr), S_OK);
  };
  auto plain = NewGraph();
  ComPtr<CaptureSink> all(new CaptureSink);
  build(plain.Get(), nullptr, all.Get());
  // The plain sink keeps its first three pictures, those of 0, 0.1 and 0.2 s.
  ASSERT_EQ(RunToEnd(plain.Get()), EC_COMPLETE);

  auto gated = NewGraph();
  ComPtr<EverySecondPicture> every(new EverySecondPicture);
  ComPtr<CaptureSink> kept(new CaptureSink);
  build(gated.Get(), every.Get(), kept.Get());
  ASSERT_EQ(RunToEnd(gated.Get()), EC_COMPLETE);
  // The pictures of 0.1 s and 0.3 s were refused before conversion and never reached Transform.
  EXPECT_EQ(every->skipped, (std::vector<REFERENCE_TIME>{1'000'000, 3'000'000}));
  EXPECT_EQ(every->transformed, (std::vector<REFERENCE_TIME>{0, 2'000'000, 4'000'000}));
  std::lock_guard<std::mutex> a(all->lock_), k(kept->lock_);
  ASSERT_EQ(all->pictures.size(), 3u);
  EXPECT_EQ(kept->starts, (std::vector<REFERENCE_TIME>{0, 2'000'000, 4'000'000}));
  ASSERT_EQ(kept->pictures.size(), 3u);
  EXPECT_EQ(kept->pictures[0], all->pictures[0]);
  // The kept picture of 0.2 s must match the plain graph's third one; the one of 0.4 s has no
  // counterpart because CaptureSink keeps only three.
  EXPECT_EQ(kept->pictures[1], all->pictures[2]);
}

TEST(SystemFilters, FilesWithoutVideoGiveACleanNo) {
  // A sound-only file: nothing for a video renderer to show.
  std::string sound = fixtures::Make("graph-tone.mp3", "-f lavfi -i sine=duration=2 -c:a libmp3lame");
  // A movie whose video stream is damaged beyond decoding keeps its sound.
  std::string movie = fixtures::MakeMovie(fixtures::Movies()[7]);
  auto bytes = fixtures::ReadFile(movie);
  std::string broken = fixtures::ScratchPath("broken-video.mp4");
  {
    // Wipe the H.264 parameter sets: the video cannot start decoding.
    std::string data(bytes.begin(), bytes.end());
    // Searched as text only to find the box name; the bytes are then changed in the vector, which
    // has the same indexes.
    size_t avcc = data.find("avcC");
    ASSERT_NE(avcc, std::string::npos);
    // Overwrites the 36 bytes after the four-letter name, stopping at the end of the file.
    for (size_t i = avcc + 4; i < avcc + 40 && i < bytes.size(); ++i) bytes[i] = 0xFF;
    fixtures::WriteFile(broken, bytes);
  }
  std::string noise = fixtures::ScratchPath("noise.wmv");
  std::vector<uint8_t> junk(50000);
  // Bytes computed from each index, the same on every run.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  fixtures::WriteFile(noise, junk);

  // The sound-only and broken-video files may render their sound, but none of the three may gain a
  // video renderer; only the noise file must make RenderFile fail.
  for (const std::string& path : {sound, broken, noise}) {
    auto start = std::chrono::steady_clock::now();
    auto graph = NewGraph();
    auto control = QueryAs<IMediaControl>(graph.Get());
    HRESULT hr = control->RenderFile(path);
    EXPECT_FALSE(HasVideoRenderer(graph.Get())) << path;
    if (path == noise) {
      EXPECT_TRUE(FAILED(hr)) << path;
    }
    // Each attempt, success or failure, must finish within 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << path;
  }
}


// A registered filter by its name, added to the graph.
ComPtr<IBaseFilter> AddRegistered(IGraphBuilder* g, const std::string& name) {
  // Takes the first registry entry with exactly this name; null if none matches or creating or
  // adding it fails.
  for (const auto& [clsid, f] : plumtree::ReadFilterRegistry().filters)
    if (f.name == name) {
      ComPtr<IBaseFilter> filter;
      if (FAILED(plumtree::CoCreateInstance(clsid, nullptr, IID_IBaseFilter, filter.PutVoid()))) return nullptr;
      if (FAILED(g->AddFilter(filter.Get(), name.c_str()))) return nullptr;
      return filter;
    }
  return nullptr;
}

// False for a null pin as well as an unconnected one.
bool Connected(IPin* p) {
  ComPtr<IPin> peer;
  return p && SUCCEEDED(p->ConnectedTo(peer.Put()));
}

TEST(SystemFilters, RunsAgainAfterStopFromANewPosition) {
  std::string path = fixtures::MakeMovie(fixtures::Movies()[7]);
  auto graph = NewGraph();
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph->AddSourceFilter(path.c_str(), nullptr, source.Put()), S_OK);
  ComPtr<CaptureSink> sink(new CaptureSink);
  ASSERT_EQ(graph->AddFilter(sink.Get(), "Capture"), S_OK);
  ASSERT_EQ(graph->Render(PinNamed(source.Get(), "Video").Get()), S_OK);
  auto pos = QueryAs<IMediaPosition>(graph.Get());
  // As the player does: position, run to the end, stop, again.
  for (int run = 0; run < 2; ++run) {
    // The same position is set before each run, and the sink is emptied, so each run's own first
    // picture is checked.
    ASSERT_EQ(pos->put_CurrentPosition(7.5), S_OK);
    {
      std::lock_guard<std::mutex> g(sink->lock_);
      sink->pictures.clear();
      sink->starts.clear();
    }
    EXPECT_EQ(RunToEnd(graph.Get()), EC_COMPLETE) << "run " << run;
    std::lock_guard<std::mutex> g(sink->lock_);
    ASSERT_FALSE(sink->pictures.empty()) << "run " << run;
    EXPECT_EQ(sink->starts[0], 0) << "run " << run;
    // 75,000,000 units is 7.5 s: both runs must start from the same picture.
    EXPECT_TRUE(sink->pictures[0] == PictureAt(path, 75'000'000)) << "run " << run;
  }
}

TEST(SystemFilters, TruncatedFilesPlayWhatTheyHoldAndEnd) {
  // Movies 0, 7 and 3, each cut to the first 60% of its bytes.
  for (int i : {0, 7, 3}) {
    std::string movie = fixtures::MakeMovie(fixtures::Movies()[i]);
    auto bytes = fixtures::ReadFile(movie);
    bytes.resize(bytes.size() * 6 / 10);
    std::string cut = fixtures::ScratchPath(std::string("graph-cut-") + fixtures::Movies()[i].name);
    fixtures::WriteFile(cut, bytes);
    auto graph = NewGraph();
    HRESULT hr = QueryAs<IMediaControl>(graph.Get())->RenderFile(cut);
    if (FAILED(hr)) continue;  // an index at the end may be gone: a clean no
    auto pos = QueryAs<IMediaPosition>(graph.Get());
    double duration = 0;
    pos->get_Duration(&duration);
    // Plays the last second of the reported duration, or from 0 when it reports less than a
    // second.
    pos->put_CurrentPosition(std::max(0.0, duration - 1.0));
    LONG code = RunToEnd(graph.Get());
    // A cut file must end with completion or an error abort, not hang.
    EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << fixtures::Movies()[i].name << " " << code;
  }
}

TEST(SystemFilters, AudioRendererClockFollowsTheSound) {
  // A three-second tone, long enough to sample the clock for about one second while it plays.
  std::string sound = fixtures::Make("graph-tone3.wav", "-f lavfi -i sine=duration=3");
  auto graph = NewGraph();
  ASSERT_EQ(QueryAs<IMediaControl>(graph.Get())->RenderFile(sound), S_OK);
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(graph->FindFilterByName("Audio Renderer", renderer.Put()), S_OK);
  auto clock = QueryAs<IReferenceClock>(renderer.Get());
  ASSERT_TRUE(clock);
  auto control = QueryAs<IMediaControl>(graph.Get());
  ASSERT_EQ(control->Run(), S_OK);
  REFERENCE_TIME t0 = 0, t1 = 0, last = 0;
  clock->GetTime(&t0);
  auto w0 = std::chrono::steady_clock::now();
  // 50 readings 20 ms apart, about 1 s in all; no reading may be lower than the one before.
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    REFERENCE_TIME t = 0;
    clock->GetTime(&t);
    EXPECT_GE(t, last);
    last = t;
  }
  clock->GetTime(&t1);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  // Follows the played sound: never ahead of real time, and behind it only
  // as far as a busy machine delays the sound thread.
  double advanced = (t1 - t0) / 1e7;
  // With 1.0 s of wall time the clock must have advanced between 0.5 and 1.1 s.
  EXPECT_LE(advanced, wall + 0.1);
  EXPECT_GE(advanced, wall * 0.5);
  LONG code = 0;
  // Waits up to 10 s for the three-second tone to end.
  QueryAs<IMediaEvent>(graph.Get())->WaitForCompletion(10000, &code);
  EXPECT_EQ(code, EC_COMPLETE);
  control->Stop();
}


TEST(SystemFilters, SeekWhileRunningGoesOnFromThere) {
  auto graph = NewGraph();
  ASSERT_EQ(QueryAs<IMediaControl>(graph.Get())->RenderFile(fixtures::MakeMovie(fixtures::Movies()[8])), S_OK);
  auto pos = QueryAs<IMediaPosition>(graph.Get());
  auto control = QueryAs<IMediaControl>(graph.Get());
  // Starts at 1 s and plays 0.3 s before seeking.
  ASSERT_EQ(pos->put_CurrentPosition(1.0), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(pos->put_CurrentPosition(7.0), S_OK);
  double now = 0;
  // Read straight after the seek: it must already report at least 7 s.
  pos->get_CurrentPosition(&now);
  EXPECT_GE(now, 7.0);
  LONG code = 0;
  QueryAs<IMediaEvent>(graph.Get())->WaitForCompletion(10000, &code);
  EXPECT_EQ(code, EC_COMPLETE);
  // One second of playing was left after the seek.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  control->Stop();
}

// Takes 16-bit mono sound at 22,050 Hz only, and says so when asked.
class ToneSink : public CBaseFilter {
 public:
  class Pin : public CBaseInputPin {
   public:
    // The pin is named "In" and shares the filter's lock.
    Pin(ToneSink* f, HRESULT* phr) : CBaseInputPin("Tone in", f, &f->lock_, phr, "In"), sink_(f) {}
    // One type only: PCM, 1 channel, 22,050 Hz, 44,100 bytes a second, 2-byte blocks, 16 bits.
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
      if (pos < 0) return E_INVALIDARG;
      if (pos > 0) return VFW_S_NO_MORE_ITEMS;
      WAVEFORMATEX wf{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
      mt->InitMediaType();
      mt->SetType(&MEDIATYPE_Audio);
      mt->SetSubtype(&MEDIASUBTYPE_PCM);
      mt->SetFormatType(&FORMAT_WaveFormatEx);
      mt->SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf);
      return S_OK;
    }
    // Compares the first 16 format bytes, the fields before cbSize, so a 16-byte format block or
    // any cbSize passes while another rate, channel count or sample size does not.
    HRESULT CheckMediaType(const CMediaType* mt) override {
      CMediaType want;
      GetMediaType(0, &want);
      return mt->majortype == want.majortype && mt->subtype == want.subtype && mt->cbFormat >= 16 &&
                     std::memcmp(mt->pbFormat, want.pbFormat, 16) == 0
                 ? S_OK
                 : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* s) override {
      HRESULT hr = CBaseInputPin::Receive(s);
      if (hr != S_OK) return hr;
      BYTE* p = nullptr;
      s->GetPointer(&p);
      REFERENCE_TIME a = 0, b = 0;
      s->GetTime(&a, &b);
      std::lock_guard<std::mutex> g(sink_->dataLock);
      // Stays gapless while each sample starts within one unit of the previous stop; the first
      // sample is not checked.
      if (sink_->gapless && !sink_->samples.empty() && std::llabs(a - sink_->lastStop) > 1) sink_->gapless = false;
      sink_->lastStop = b;
      auto* v = reinterpret_cast<const int16_t*>(p);
      // Byte length halved, because each sample is 16 bits.
      sink_->samples.insert(sink_->samples.end(), v, v + s->GetActualDataLength() / 2);
      return S_OK;
    }
    // Posts EC_COMPLETE only while the pin is streaming, so the graph reports completion.
    HRESULT EndOfStream() override {
      HRESULT hr = CheckStreaming();
      if (hr == S_OK) sink_->NotifyEvent(EC_COMPLETE, S_OK, 0);
      return hr;
    }
    ToneSink* sink_;
  };
  // Reuses CLSID_CaptureSink as its class ID.
  ToneSink() : CBaseFilter("Tone sink", nullptr, &lock_, CLSID_CaptureSink) {}
  ~ToneSink() override { delete pin_; }
  int GetPinCount() override { return 1; }
  // The single pin is made on first request, is owned by the filter and is deleted with it.
  CBasePin* GetPin(int n) override {
    if (n != 0) return nullptr;
    if (!pin_) {
      HRESULT hr = S_OK;
      pin_ = new Pin(this, &hr);
    }
    return pin_;
  }
  CCritSec lock_;
  Pin* pin_ = nullptr;
  std::mutex dataLock;
  std::vector<int16_t> samples;
  REFERENCE_TIME lastStop = 0;
  bool gapless = true;
};

// "PCM" and "ACM Wrapper": the same converter, offering what the
// downstream pin asks for.
TEST(SystemFilters, SoundConvertersDeliverWhatTheConsumerTakes) {
  // A 2 s, 440 Hz tone in 48 kHz stereo 32-bit float, so each converter must change rate, channels
  // and sample format.
  std::string tone = fixtures::Make("graph-tone-stereo48k.wav",
                                    "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:a pcm_f32le");
  for (const char* name : {"PCM", "ACM Wrapper"}) {
    auto graph = NewGraph();
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(graph->AddSourceFilter(tone.c_str(), nullptr, source.Put()), S_OK);
    // Added before Render so Render can connect the source through it to the sink.
    auto converter = AddRegistered(graph.Get(), name);
    ASSERT_TRUE(converter) << name;
    ComPtr<ToneSink> sink(new ToneSink);
    ASSERT_EQ(graph->AddFilter(sink.Get(), "Tone sink"), S_OK);
    ASSERT_EQ(graph->Render(PinNamed(source.Get(), "Audio").Get()), S_OK) << name;
    ASSERT_TRUE(sink->pin_->IsConnected()) << name;
    EXPECT_EQ(RunToEnd(graph.Get()), EC_COMPLETE) << name;
    std::lock_guard<std::mutex> g(sink->dataLock);
    // 2 s at 22,050 Hz is 44,100 mono samples, give or take 50.
    EXPECT_NEAR(static_cast<double>(sink->samples.size()), 2 * 22050, 50) << name;
    EXPECT_TRUE(sink->gapless) << name;
    int crossings = 0, peak = 0;
    for (size_t i = 1; i < sink->samples.size(); ++i) {
      // A sign change counts as one crossing; a 440 Hz tone has two a cycle, 2 × 440 × 2 s =
      // 1,760.
      crossings += (sink->samples[i - 1] < 0) != (sink->samples[i] < 0);
      peak = std::max(peak, std::abs(static_cast<int>(sink->samples[i])));
    }
    EXPECT_NEAR(crossings, 2 * 2 * 440, 10) << name;  // still a 440 Hz tone
    // ffmpeg's tone peaks at 1/8 of full scale; the mix to mono is -3 dB.
    EXPECT_NEAR(peak, 4096 * 0.7071, 60) << name;
  }
}

// With a display the video renderer opens a window of its own.
TEST(SystemFilters, VideoRendererOpensAWindowWhereADisplayExists) {
  // Skips, giving the reason, when no X server could be started.
  fixtures::OwnDisplay x;
  if (!x.why().empty()) GTEST_SKIP() << x.why();

  std::string windows;
  {
    auto graph = NewGraph();
    // Movie 7 played from 3 s.
    ASSERT_EQ(QueryAs<IMediaControl>(graph.Get())->RenderFile(fixtures::MakeMovie(fixtures::Movies()[7])), S_OK);
    auto pos = QueryAs<IMediaPosition>(graph.Get());
    pos->put_CurrentPosition(3.0);
    auto control = QueryAs<IMediaControl>(graph.Get());
    ASSERT_EQ(control->Run(), S_OK);
    // The window opens with the first picture; look for it while it plays.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    // Polls the window tree every 200 ms, for up to 4 s, for a window titled "Video Renderer" in
    // quotes.
    while (windows.find("\"Video Renderer\"") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      windows = x.Tree();
    }
    LONG code = 0;
    // Waits up to 15 s for playback to end, then stops the graph.
    QueryAs<IMediaEvent>(graph.Get())->WaitForCompletion(15000, &code);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
  }
  // Checked once the graph's scope has ended; the captured tree is printed on failure.
  EXPECT_NE(windows.find("\"Video Renderer\""), std::string::npos) << windows;
}

// The window follows the preview: shown while paused on a picture or
// playing, gone once stopped, and back when played again, in one graph.
TEST(SystemFilters, VideoRendererWindowOpensAndClosesWithThePreview) {
  fixtures::OwnDisplay x;
  if (!x.why().empty()) GTEST_SKIP() << x.why();

  auto graph = NewGraph();
  auto control = QueryAs<IMediaControl>(graph.Get());
  ASSERT_EQ(control->RenderFile(fixtures::MakeMovie(fixtures::Movies()[7])), S_OK);
  auto pos = QueryAs<IMediaPosition>(graph.Get());
  // Rendering alone must not open the window.
  EXPECT_EQ(x.VideoWindow(), "none") << "before any picture";

  pos->put_CurrentPosition(2.0);
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  EXPECT_EQ(x.AwaitVideoWindow("shown"), "shown") << "paused on a picture";
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(x.VideoWindow(), "shown") << "playing";
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(x.AwaitVideoWindow("none"), "none") << "stopped";

  // Played again from the start, as the player's play does after a stop.
  pos->put_CurrentPosition(0);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(x.AwaitVideoWindow("shown"), "shown") << "played again";
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  EXPECT_EQ(x.VideoWindow(), "shown") << "paused after playing";
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(x.AwaitVideoWindow("none"), "none") << "stopped again";
}

#ifdef ENCODER_LIBRARY
// The conversion graph as the application builds it: with the encoder and
// the sound filters in the graph, rendering the source's pins takes the
// video to the encoder (through the colour converter) and the sound to
// Brisca.
TEST(SystemFilters, EncodeGraphRoutesVideoToEncoderAndSoundToBrisca) {
  // Movies 0, 3, 5 and 7.
  for (int i : {0, 3, 5, 7}) {
    std::string path = fixtures::MakeMovie(fixtures::Movies()[i]);
    auto graph = NewGraph();
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(graph->AddSourceFilter(path.c_str(), nullptr, source.Put()), S_OK);
    // Brisca, PCM, ACM Wrapper and the encoder are all in the graph before rendering, so Render
    // can connect the source's pins to them.
    auto brisca = AddRegistered(graph.Get(), "Brisca");
    ASSERT_TRUE(AddRegistered(graph.Get(), "PCM"));
    ASSERT_TRUE(AddRegistered(graph.Get(), "ACM Wrapper"));
    auto encoder = AddRegistered(graph.Get(), "Tavo Video Encoder");
    ASSERT_TRUE(brisca && encoder);
    for (const char* pin : {"Audio", "Video"}) EXPECT_EQ(graph->Render(PinNamed(source.Get(), pin).Get()), S_OK) << pin;
    EXPECT_TRUE(Connected(PinNamed(encoder.Get(), "XForm In").Get())) << fixtures::Movies()[i].name;
    ComPtr<IEnumPins> pins;
    // Brisca's first enumerated pin is taken as its input and must be connected.
    brisca->EnumPins(pins.Put());
    ComPtr<IPin> in;
    ASSERT_EQ(pins->Next(1, in.Put(), nullptr), S_OK);
    EXPECT_TRUE(Connected(in.Get())) << fixtures::Movies()[i].name;
    EXPECT_TRUE(HasVideoRenderer(graph.Get()));  // behind the encoder
  }
}
#endif

#ifdef GRAPHINFO_PATH
// Exit status and output of graphinfo on a file.
std::pair<int, std::string> GraphInfo(const std::string& path) {
  // Runs graphinfo through the shell with both paths in single quotes and stderr merged into the
  // output; the status is the exit code, or -1 if popen fails or the process did not exit
  // normally.
  std::string out;
  FILE* p = popen(("'" GRAPHINFO_PATH "' '" + path + "' 2>&1").c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(GraphInfo, ShowsTheGraphAndWhetherVideoReachesARenderer) {
  // Movie 0 must exit with 0 and print its duration, the converter's connections, the RGB24 type,
  // the GUID and that its video reaches a renderer.
  auto [code, out] = GraphInfo(fixtures::MakeMovie(fixtures::Movies()[0]));
  EXPECT_EQ(code, 0) << out;
  for (const char* want : {"Duration: 8.0", "output pin \"Video\" to \"XForm In\" of Color Space Converter",
                           "input pin \"In\" from \"XForm Out\" of Color Space Converter",
                           "Video RGB24, 160x120, 24 bits", "{E436EB7D-524F-11CE-9F53-0020AF0BA770}",
                           "The video reaches a video renderer."})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;

  // A sound-only file must exit with 1 and say no video renderer is reached.
  std::tie(code, out) = GraphInfo(fixtures::Make("graph-tone.wav", "-f lavfi -i sine=duration=1"));
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("reaches no video renderer"), std::string::npos) << out;

  // A missing file must exit with 1, reporting that RenderFile failed.
  std::tie(code, out) = GraphInfo("/nonexistent/movie.avi");
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("RenderFile failed"), std::string::npos) << out;
}
#endif

}  // namespace
