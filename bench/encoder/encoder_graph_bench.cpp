// How fast a source becomes a movie through a conversion graph: the file
// source, whatever converter the graph manager adds, the encoder and a
// headless video renderer, with the filters registered in a private
// settings folder.
//
//   encoder_graph_bench [SOURCE] [MODE]
//
// Without SOURCE a 60 s 640x480 30 frames/s H.264 file is made with the
// ffmpeg command first. Prints frames per second and the multiple of real time.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "encoder/filter/movie_encoder_filter.h"
#include "media/com/com_ptr.h"
#include "media/graph/filter_graph.h"
#include "media/registry/module_loader.h"
#include "media/system/private_profile.h"

namespace {

// Prints the message and returns 1, which main returns as its exit status.
int Fail(const std::string& message) {
    std::fprintf(stderr, "encoder_graph_bench: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp replaces the XXXXXX in place and returns null on failure.
    char tmpl[] = "/tmp/plumtree-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return Fail("cannot make a temporary folder");
    const std::string dir = tmpl;
    // Settings written later land under the temporary folder. The dummy SDL drivers need no
    // display or sound device.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);

    // Without an argument the source is made inside the temporary folder. The path is
    // single-quoted for the shell.
    std::string source = argc > 1 ? argv[1] : dir + "/source.mp4";
    const std::string mode = argc > 2 ? argv[2] : "3";
    if (argc <= 1) {
        std::fprintf(stderr, "making a 60 s 640x480 H.264 source...\n");
        const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=30 -t 60 "
                                "-c:v libx264 -preset veryfast -pix_fmt yuv420p '" + source + "'";
        const int rc = std::system(cmd.c_str());
        if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) return Fail("ffmpeg could not make the source");
    }
    if (FAILED(plumtree::RegisterLibrary(SYSFILTERS_LIBRARY))) return Fail("cannot register the system filters");
    if (FAILED(plumtree::RegisterLibrary(TAVOVENC_LIBRARY))) return Fail("cannot register the encoder");

    const std::string movie = dir + "/bench.qvf";
    // The output path and mode go into the settings file before any filter is created.
    WritePrivateProfileStringA("SaveMovie", "FileName", movie.c_str(), "Lumetta.ini");
    WritePrivateProfileStringA("SaveMovie", "Mode", mode.c_str(), "Lumetta.ini");

    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> encoder, src;
    if (FAILED(plumtree::CreateFilterGraph(graph.Put()))) return Fail("no graph manager");
    if (FAILED(plumtree::CoCreateInstance(CLSID_TavoVideoEncoder, nullptr, IID_IBaseFilter, encoder.PutVoid())))
        return Fail("no encoder");
    // The encoder is in the graph before Render runs, so the graph manager can try it when
    // connecting the source's pins.
    graph->AddFilter(encoder.Get(), "Tavo Video Encoder");
    if (FAILED(graph->AddSourceFilter(source.c_str(), nullptr, src.Put()))) return Fail("cannot open " + source);
    ComPtr<IEnumPins> pins;
    src->EnumPins(pins.Put());
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) graph->Render(pin.Get());

    auto control = QueryAs<IMediaControl>(graph.Get());
    auto events = QueryAs<IMediaEvent>(graph.Get());
    auto position = QueryAs<IMediaPosition>(graph.Get());
    double duration = 0;
    // The duration is in seconds.
    position->get_Duration(&duration);

    // Timing starts before Run, so starting the graph is counted.
    const auto t0 = std::chrono::steady_clock::now();
    if (FAILED(control->Run())) return Fail("the graph does not run");
    ComPtr<IReferenceClock> graphClock, encoderClock;
    // The graph's chosen clock is read from the encoder after Run. It is compared with the
    // encoder's own clock interface to report which filter supplies the clock.
    encoder->GetSyncSource(graphClock.Put());
    encoder->QueryInterface(IID_IReferenceClock, encoderClock.PutVoid());
    LONG code = 0;
    // The wait is at most 600000 ms (ten minutes). On timeout code stays 0, which fails the check
    // below.
    events->WaitForCompletion(600000, &code);
    control->Stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (code != EC_COMPLETE) return Fail("the conversion did not complete (event " + std::to_string(code) + ")");

    using SizeFn = int32_t (*)();
    // If the export is missing, size is null and the report prints -1.
    auto size = reinterpret_cast<SizeFn>(plumtree::GetModuleExport(TAVOVENC_LIBRARY, "CurentSize"));
    FILE* f = std::fopen(movie.c_str(), "rb");
    unsigned chunks = 0;
    if (f) {
        unsigned char h[2];
        // Counting starts at byte 512. Each chunk is a 2-byte little-endian length followed by
        // that many bytes; for example, 0x10 0x27 skips 10000 bytes. The loop ends when fewer than
        // 2 bytes remain.
        std::fseek(f, 512, SEEK_SET);
        while (std::fread(h, 1, 2, f) == 2) {
            ++chunks;
            std::fseek(f, h[0] | h[1] << 8, SEEK_CUR);
        }
        std::fclose(f);
    }
    std::printf("source %s: %.1f s, Mode %s, graph clock: %s\n", source.c_str(), duration, mode.c_str(),
                !graphClock ? "none" : graphClock == encoderClock ? "the encoder's frame clock" : "another filter's");
    // Coded frames per second is chunks / seconds. Real-time multiple is duration / seconds; for
    // example, 60 s converted in 20 s is 3.00.
    std::printf("converted in %.2f s: %u frames coded, %.1f coded frames/s, %.2f x real time, %d bytes\n", seconds,
                chunks, chunks / seconds, duration / seconds, size ? size() : -1);
    // The temporary folder is removed only on this successful path.
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
