// Decoding and colour conversion speed against FFmpeg's own tool, on a
// 10-second 640x480 30 frames/s H.264 file (made on first run):
//   filters_bench --benchmark_counters_tabular=true
// BM_SourceConverterNullSink: our source -> Color Space Converter -> a sink
// that takes every picture at once; BM_FfmpegToBgr24: the command
// `ffmpeg -i FILE -an -pix_fmt bgr24 -f null -`. Compare their real times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "media/base/renderer.h"
#include "media/com/com_ptr.h"
#include "media/graph/filter_graph.h"
#include "media/registry/module_loader.h"

namespace {

constexpr CLSID CLSID_NullSink{0x7C1E3AFE, 0x5B2D, 0x4E6F, {0x9A, 0x10, 0x3F, 0x52, 0x61, 0xC4, 0x0A, 0xFE}};

// Takes 24-bit RGB pictures as fast as they come.
class NullSink : public CBaseRenderer {
 public:
  NullSink() : CBaseRenderer(CLSID_NullSink, "Null Sink", nullptr, nullptr) {}
  // Only RGB24 video is accepted, so Render has to insert a converter between the decoder and this
  // sink.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt->majortype == MEDIATYPE_Video && pmt->subtype == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Calling DoRenderSample straight away skips the base renderer's scheduling, so each picture is
  // counted as it arrives rather than at its presentation time.
  HRESULT Receive(IMediaSample* s) override { return DoRenderSample(s); }
  HRESULT DoRenderSample(IMediaSample*) override {
    ++pictures;
    return S_OK;
  }
  // Atomic because samples arrive on the graph's streaming thread while the benchmark thread reads
  // the count.
  std::atomic<long> pictures{0};
};

const std::string& Input() {
  // The file is made once per process if BENCH_INPUT does not exist yet; a failing ffmpeg aborts.
  static const std::string path = [] {
    std::string p = BENCH_INPUT;
    if (!std::filesystem::exists(p)) {
      std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=10 "
                        "-c:v libx264 -preset medium -pix_fmt yuv420p '" + p + "'";
      if (std::system(cmd.c_str()) != 0) std::abort();
    }
    return p;
  }();
  return path;
}

void Setup() {
  static bool done = [] {
    char tmpl[] = "/tmp/plumtree-bench-XXXXXX";
    // The mkdtemp result goes straight to setenv. The SDL setting uses overwrite 0, so an existing
    // value is kept.
    setenv("XDG_CONFIG_HOME", mkdtemp(tmpl), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Anything other than exactly S_OK, S_FALSE included, counts as failure and aborts.
    return plumtree::RegisterLibrary(SYSFILTERS_LIBRARY) == S_OK;
  }();
  if (!done) std::abort();
}

void BM_SourceConverterNullSink(benchmark::State& state) {
  Setup();
  const std::string& path = Input();
  long pictures = 0;
  for (auto _ : state) {
    // A fresh graph each iteration means every timed iteration includes building and connecting
    // it.
    ComPtr<IGraphBuilder> graph;
    plumtree::CreateFilterGraph(graph.Put());
    ComPtr<IBaseFilter> source;
    ComPtr<NullSink> sink(new NullSink);
    ComPtr<IPin> video;
    if (FAILED(graph->AddSourceFilter(path.c_str(), nullptr, source.Put())) ||
        FAILED(graph->AddFilter(sink.Get(), "Null Sink")) || FAILED(source->FindPin("Video", video.Put())) ||
        FAILED(graph->Render(video.Get()))) {
      state.SkipWithError("graph could not be built");
      return;
    }
    auto control = QueryAs<IMediaControl>(graph.Get());
    auto events = QueryAs<IMediaEvent>(graph.Get());
    control->Run();
    LONG code = 0;
    // The wait is at most 120000 ms (two minutes).
    events->WaitForCompletion(120000, &code);
    control->Stop();
    // Only the last iteration's count is reported.
    pictures = sink->pictures;
  }
  state.counters["pictures"] = static_cast<double>(pictures);
}
// Real time is used because the work runs on the graph's threads, not the benchmark thread.
BENCHMARK(BM_SourceConverterNullSink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FfmpegToBgr24(benchmark::State& state) {
  std::string cmd = "ffmpeg -nostdin -loglevel error -i '" + Input() + "' -an -pix_fmt bgr24 -f null -";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
}
BENCHMARK(BM_FfmpegToBgr24)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
