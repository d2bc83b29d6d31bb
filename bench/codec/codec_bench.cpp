// Encoding speed and size for photograph-like moving content:
//   codec_bench --benchmark_counters_tabular=true
// frames/s is items_per_second; bytes/frame the mean chunk size.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "codec/frame_encoder.h"
#include "tests/codec/synthetic_scene.h"

namespace {

// Number of pictures encoded in each pass of the timed loop.
constexpr int kFrames = 100;

const std::vector<std::vector<uint8_t>>& Pictures() {
  // The pictures are rendered once, on first call, and shared by every benchmark instance, so
  // rendering stays outside the timing. Frame i uses the camera position that Camera(i) gives.
  static const auto pictures = [] {
    const qvf::testing::SyntheticScene scene(3);
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < kFrames; ++i) {
      double cx, cy, zoom;
      qvf::testing::SyntheticScene::Camera(i, &cx, &cy, &zoom);
      out.push_back(scene.RenderBottomUp(cx, cy, zoom, qvf::kFrameWidth, qvf::kFrameHeight));
    }
    return out;
  }();
  return pictures;
}

void BM_Encode(benchmark::State& state) {
  const auto& pictures = Pictures();
  qvf::MovieSettings settings;
  // range(0) and range(1) come from ArgsProduct, so the 4 modes times the 2 budgets give 8 runs.
  settings.mode = int(state.range(0));
  settings.frameSize = int(state.range(1));
  auto enc = std::make_unique<qvf::FrameEncoder>();
  enc->Start(settings);
  std::vector<uint8_t> chunk(qvf::kMaxChunkBytes);
  size_t i = 0, bytes = 0, attempts = 0;
  // Whole sequences, so sizes compare between runs and builds.
  for (auto _ : state) {
    // Restarting on every iteration means each pass encodes the same 100 frames from the same
    // starting state.
    enc->Start(settings);
    for (const auto& p : pictures) {
      enc->ScaleInput({p.data(), p.size(), qvf::kFrameWidth, qvf::kFrameHeight});
      const size_t n = enc->EncodeChunk(chunk.data());
      enc->ChunkWritten(chunk.data(), nullptr);
      bytes += n;
      attempts += size_t(enc->lastResult().attempts);
      ++i;
    }
  }
  // i counts frames over all iterations, so items_per_second is frames per second. The counters
  // divide by the same total; for example, 3 iterations are 300 frames.
  state.SetItemsProcessed(int64_t(i));
  state.counters["bytes/frame"] = double(bytes) / double(i);
  state.counters["attempts/frame"] = double(attempts) / double(i);
}

BENCHMARK(BM_Encode)
    ->ArgNames({"mode", "budget"})
    ->ArgsProduct({{0, 1, 2, 3}, {8192, 12288}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
