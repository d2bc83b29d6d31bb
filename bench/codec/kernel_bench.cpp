// Each kernel at each vector level this processor runs:
//   codec_kernel_bench [--benchmark_filter=ExpandRows]
// A level not run here (or capped by PLUMTREE_CPU) is reported as skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/block_test_kernels.h"
#include "codec/block_tree.h"
#include "codec/decoder_kernels.h"
#include "codec/frame_encoder.h"
#include "codec/motion_search.h"
#include "codec/picture_kernels.h"
#include "codec/picture_tables.h"
#include "codec/reconstruction_kernels.h"

namespace qvf {
namespace {

// Inputs the size of one frame's work, made once.
struct Inputs {
  std::vector<uint8_t> rows;  // 160 rows of 720 bytes, then two more
  std::vector<uint8_t> out;
  PictureTables tables = BuildPictureTables(75, 75, 30);
  ToneSteps steps = BuildToneSteps(tables.tone.data());
  std::vector<int> colA, colB;
  std::vector<double> frac;
  std::vector<uint16_t> picture;
  std::vector<uint8_t> changed;
  std::vector<uint16_t> slots, colours;
  std::vector<int> end;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> reference;  // rows, slightly changed
  std::vector<BlockStats> stats;   // of every macroblock of rows / reference
  uint8_t skipBelow[kBlocksPerMacroblock], flatLimit[kBlocksPerMacroblock];
  // The fixed seed 7 makes every input the same from run to run.
  Inputs() {
    std::mt19937 rng(7);
    // The two extra rows let kernels that read row r + 1 stay in bounds; SharpenRow at r =
    // kFrameHeight reads the second of them.
    rows.resize((kFrameHeight + 2) * kRowBytes24);
    for (uint8_t& b : rows) b = uint8_t(rng());
    out.resize(kFrameBytes24 + 64);
    // 320 source pixels to 240, as a 4:3 source fits.
    for (int i = 0; i < kFrameWidth; ++i) {
      // colA and colB are byte offsets (3 bytes per pixel) of the source pixels either side of x,
      // and frac is the weight between them. For example, with a width of 240, i = 1 gives x =
      // 1.333, colA 3, colB 6 and frac 0.333.
      const double x = i * 320.0 / kFrameWidth;
      colA.push_back(3 * int(x));
      colB.push_back(3 * int(x) + 3);
      frac.push_back(x - int(x));
    }
    picture.resize(kPixels);
    // The mask keeps each value to 15 bits.
    for (uint16_t& v : picture) v = uint16_t(rng() & 0x7FFF);
    changed.resize(kMacroblocks);
    for (uint8_t& c : changed) c = uint8_t(rng() % 2);
    // Each macroblock gets 4 leaves, and end holds the running total (4, 8, 12, ...). Macroblock
    // m's leaves therefore run from end[m-1] up to end[m].
    for (int m = 0; m < kMacroblocks; ++m) {
      for (int k = 0; k < 4; ++k) {
        const int slot = int(rng() % kBlocksPerMacroblock);
        slots.push_back(uint16_t(slot));
        colours.push_back(uint16_t(rng() & 0x7FFF));
      }
      end.push_back(int(slots.size()));
    }
    // A frame of the encoder's own output, to decode.
    std::vector<uint8_t> frame(kFrameBytes24);
    // Each byte rises with its column (i / 3 % 240) and row (i / 720), plus 0 to 7 of noise, and
    // wraps as a uint8_t.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t((i / 3 % 240 + i / 720) * 2 + rng() % 8);
    MovieSettings settings;
    settings.mode = 3;
    auto enc = std::make_unique<FrameEncoder>();
    enc->Start(settings);
    std::vector<uint8_t> chunk(kMaxChunkBytes);
    const SourcePicture src{frame.data(), frame.size(), kFrameWidth, kFrameHeight};
    size_t n = 0;
    // The same picture is encoded twice, and chunk then holds the second result, coded after the
    // first.
    for (int i = 0; i < 2; ++i) {
      enc->ScaleInput(src);
      n = enc->EncodeChunk(chunk.data());
      enc->ChunkWritten(chunk.data(), nullptr);
    }
    // The payload is bytes 2 up to n of the second chunk.
    payload.assign(chunk.begin() + 2, chunk.begin() + long(n));
    reference = rows;
    // Each reference byte is moved by -4 to +4 and clamped to 0..255.
    for (uint8_t& b : reference) b = uint8_t(std::clamp(int(b) + int(rng() % 9) - 4, 0, 255));
    stats.resize(kMacroblocks);
    // The stats come from the portable routine, so CountStill's inputs do not depend on the level
    // being timed.
    for (int m = 0; m < kMacroblocks; ++m)
      BlockStatsPortable(rows.data() + MacroblockOffset(m), reference.data() + MacroblockOffset(m), stats[size_t(m)]);
    // A middling tolerance: some blocks skip, some are flat, most split.
    for (int slot = 0; slot < kBlocksPerMacroblock; ++slot) skipBelow[slot] = 24, flatLimit[slot] = 4;
  }
};

// In() is the read-only input set, built on first call.
const Inputs& In() {
  static const Inputs in;
  return in;
}

// Out() is a separate, writable instance that kernels write into, so the timed writes never change
// what In() supplies.
Inputs& Out() {
  static Inputs out;
  return out;
}

using Body = std::function<void(CpuLevel)>;

const std::vector<std::pair<const char*, Body>>& Bodies() {
  // Each entry is a name and a body that does one frame's work at a given level. main registers
  // one benchmark per entry and per level.
  static const std::vector<std::pair<const char*, Body>> bodies = {
      {"ToneSaturateRow/frame",
       [](CpuLevel l) {
         const Inputs& in = In();
         // The kernel pointer is looked up once per call, outside the row loop.
         const auto f = PictureKernelsAt(l).toneSaturateRow;
         for (int r = 0; r < kFrameHeight; ++r)
           f(in.rows.data() + r * kRowBytes24, in.tables.tone.data(), in.steps, 2,
             Out().out.data() + r * kRowBytes24);
       }},
      {"SaturateRow/frame",
       [](CpuLevel l) {
         const auto f = PictureKernelsAt(l).saturateRow;
         // This kernel works in place on Out().out, so it needs no input rows.
         for (int r = 0; r < kFrameHeight; ++r) f(Out().out.data() + r * kRowBytes24, 2);
       }},
      {"BlendRows/frame",
       [](CpuLevel l) {
         const Inputs& in = In();
         const auto f = PictureKernelsAt(l).blendRows;
         for (int r = 0; r < kFrameHeight; ++r)
           f(in.rows.data() + r * kRowBytes24, in.rows.data() + (r + 1) * kRowBytes24, 0.4, kRowBytes24,
             Out().out.data() + r * kRowBytes24);
       }},
      {"BlendPixels/frame",
       [](CpuLevel l) {
         const Inputs& in = In();
         const auto f = PictureKernelsAt(l).blendPixels;
         for (int r = 0; r < kFrameHeight; ++r)
           f(in.rows.data() + r * kRowBytes24, in.rows.data() + (r + 1) * kRowBytes24, 0.4, in.colA.data(),
             in.colB.data(), in.frac.data(), kFrameWidth - 8, kFrameWidth - 8, Out().out.data() + r * kRowBytes24);
       }},
      {"SharpenRow/frame",
       [](CpuLevel l) {
         const Inputs& in = In();
         const auto f = PictureKernelsAt(l).sharpenRow;
         // r runs from 1 to kFrameHeight so that rows r - 1, r and r + 1 all exist. The output is
         // written at row r - 1.
         for (int r = 1; r <= kFrameHeight; ++r)
           f(in.rows.data() + (r - 1) * kRowBytes24, in.rows.data() + r * kRowBytes24,
             in.rows.data() + (r + 1) * kRowBytes24, in.tables.detail.data(), Out().out.data() + (r - 1) * kRowBytes24);
       }},
      {"ExpandRows/frame",
       [](CpuLevel l) {
         ReconstructionKernelsAt(l).expandRows(In().picture.data(), kFrameWidth, Out().out.data(), kRowBytes24,
                                               kFrameHeight, kFrameWidth);
       }},
      {"ExpandChanged/frame",
       [](CpuLevel l) {
         ReconstructionKernelsAt(l).expandChanged(In().picture.data(), In().changed.data(), Out().out.data());
       }},
      {"FillLeaves/frame",
       [](CpuLevel l) {
         const Inputs& in = In();
         ReconstructionKernelsAt(l).fillLeaves(BlockCoder::Leaves{in.slots.data(), in.end.data(), in.colours.data()},
                                               Out().picture.data(), Out().out.data());
       }},
      {"BlockStats/frame",
       [](CpuLevel l) {
         const Inputs& in = In();
         const auto f = BlockTestKernelsAt(l).blockStats;
         for (int m = 0; m < kMacroblocks; ++m)
           f(in.rows.data() + MacroblockOffset(m), in.reference.data() + MacroblockOffset(m),
             Out().stats[size_t(m)]);
       }},
      {"CountOutside/frame",
       [](CpuLevel l) {
         const Inputs& in = In();
         // Only the first 24 of the 32 entries are set (80 and 176); the last 8 are zero.
         alignas(16) static const uint8_t lo[32] = {80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80,
                                                    80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80};
         alignas(16) static const uint8_t hi[32] = {176, 176, 176, 176, 176, 176, 176, 176, 176, 176, 176, 176,
                                                    176, 176, 176, 176, 176, 176, 176, 176, 176, 176, 176, 176};
         const auto f = BlockTestKernelsAt(l).countOutside;
         int n = 0;
         // The frame is walked in 24-byte steps, and a tail shorter than 24 bytes is not counted.
         for (int i = 0; i + 24 <= kFrameBytes24; i += 24) n += f(in.rows.data() + i, 24, lo, hi);
         benchmark::DoNotOptimize(n);
       }},
      // Levels without a counter size still macroblocks by the coder's walk;
      // they time the reference here.
      {"CountStill/frame",
       [](CpuLevel l) {
         const Inputs& in = In();
         const auto f = BlockTestKernelsAt(l).countStill ? BlockTestKernelsAt(l).countStill : CountStillPortable;
         int bits = 0, colours = 0;
         for (int m = 0; m < kMacroblocks; ++m) {
           const BlockStats& s = in.stats[size_t(m)];
           f(StillInputs{s.skip + BlockStats::kSlotBase, s.flat + BlockStats::kSlotBase, in.skipBelow, in.flatLimit},
             &bits, &colours);
         }
         benchmark::DoNotOptimize(bits + colours);
       }},
      // A frame's searches: every block of every macroblock, in the order
      // the coder asks them, the picture moved by (2, 1) from a noisy reference.
      {"MotionSearch/frame",
       [](CpuLevel l) {
         // One MotionSearch per level is kept across iterations. ClearCaches is called at the
         // start of every iteration, so no pass inherits the previous one's cached state.
         static std::unique_ptr<MotionSearch> search[kCpuLevelCount];
         if (!search[int(l)]) search[int(l)] = std::make_unique<MotionSearch>(l);
         const Inputs& in = In();
         MotionSearch& s = *search[int(l)];
         s.ClearCaches();
         int found = 0;
         for (int m = 0; m < kMacroblocks; ++m)
           for (int shape = 0; shape < kShapeCount; ++shape)
             for (int index = 0; index < kShapes[shape].count; ++index)
               found += s.Find(in.rows.data() + kRowBytes24 + 6, in.reference.data(), m, shape, index).state;
         benchmark::DoNotOptimize(found);
       }},
      {"DecodeBlocks/frame",
       [](CpuLevel l) {
         // The reference and output pictures are zero-initialised once and reused by every
         // iteration at every level.
         static DecodedPicture reference{}, out{};
         const Inputs& in = In();
         DecoderKernelsAt(l).decodeBlocks(in.payload.data(), in.payload.size(), reference, out, nullptr);
       }},
  };
  return bodies;
}

void Run(benchmark::State& state, const Body& body, CpuLevel level) {
  // A level this processor cannot run is marked skipped rather than failing the run.
  if (!CpuRuns(level)) {
    state.SkipWithError((std::string(CpuLevelName(level)) + " not run here").c_str());
    return;
  }
  // Building the inputs here keeps the one-time construction out of the timed loop.
  In();
  for (auto _ : state) {
    body(level);
    // ClobberMemory stops the compiler from treating the kernel's writes as unused and dropping
    // them.
    benchmark::ClobberMemory();
  }
}

}  // namespace
}  // namespace qvf

int main(int argc, char** argv) {
  // Names come out as "ExpandRows/frame/" followed by the level's name. body is captured by
  // reference into Bodies()' static vector, which lives until the program ends; level is captured
  // by value.
  for (const auto& [name, body] : qvf::Bodies())
    for (const qvf::CpuLevel level : qvf::kAllCpuLevels)
      benchmark::RegisterBenchmark((std::string(name) + "/" + qvf::CpuLevelName(level)).c_str(),
                                   [&body = body, level](benchmark::State& s) { qvf::Run(s, body, level); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
