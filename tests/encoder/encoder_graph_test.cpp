// libTavovenc.so as the application meets it: registered in the settings
// folder, found by class id, connected by the graph manager between the
// system filters, and read through CurentSize. Movies made through a graph
// are compared with qvftool's encoding of the same raw frames.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "encoder/filter/movie_encoder_filter.h"
#include "media/com/com_ptr.h"
#include "media/graph/filter_graph.h"
#include "media/registry/factory.h"
#include "media/registry/filter_registry.h"
#include "media/registry/module_loader.h"
#include "media/system/last_error.h"
#include "tests/encoder/encoder_test_util.h"
#include "tests/support/files.h"
#include "tests/support/graph.h"
#include "tests/support/process.h"
#include "tests/support/registered_libraries.h"

namespace {

using testsupport::FilterNames;
using testsupport::ReadFile;
using testsupport::Shell;
using enctest::WriteSaveMovie;

const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new testsupport::RegisteredLibraries{SYSFILTERS_LIBRARY, TAVOVENC_LIBRARY});

std::string RealPath(const std::string& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? buf : p;
}

template <class F>
F Export(const char* name) {
    return reinterpret_cast<F>(plumtree::GetModuleExport(TAVOVENC_LIBRARY, name));
}

// Bound by name from the library the registry names, as the application does.
int32_t CurentSize() {
    static auto* fn = reinterpret_cast<int32_t (*)()>(plumtree::GetModuleExport(
        plumtree::ReadFilterRegistry().classes[CLSID_TavoVideoEncoder].library, "CurentSize"));
    return fn ? fn() : -1;
}

// An uncompressed BGR24 AVI of a moving test picture, and the same frames
// as raw top-down BGR24 for qvftool.
struct RawMovie {
    std::string avi, raw;
    int width, height;
};

RawMovie MakeMovie(const std::string& name, int width, int height, int fps, double seconds, const char* pattern) {
    RawMovie m{testsupport::PrivateSettings::HomeDir() + "/" + name + ".avi", testsupport::PrivateSettings::HomeDir() + "/" + name + ".raw",
               width, height};
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd,
                  "ffmpeg -nostdin -v error -y -f lavfi -i %s=size=%dx%d:rate=%d -t %g -c:v rawvideo -pix_fmt bgr24 '%s'"
                  " && ffmpeg -nostdin -v error -y -i '%s' -f rawvideo -pix_fmt bgr24 '%s'",
                  pattern, width, height, fps, seconds, m.avi.c_str(), m.avi.c_str(), m.raw.c_str());
    EXPECT_EQ(Shell(cmd), 0) << cmd;
    return m;
}

// The conversion graph as the application builds it: the encoder added by
// class id, then every output pin of the source rendered.
struct EncodeGraph {
    explicit EncodeGraph(const std::string& source) {
        EXPECT_EQ(plumtree::CreateFilterGraph(graph.Put()), S_OK);
        EXPECT_EQ(plumtree::CoCreateInstance(CLSID_TavoVideoEncoder, nullptr, IID_IBaseFilter, encoder.PutVoid()), S_OK);
        if (!encoder) return;
        EXPECT_EQ(graph->AddFilter(encoder.Get(), "Tavo Video Encoder"), S_OK);
        ComPtr<IBaseFilter> src;
        EXPECT_EQ(graph->AddSourceFilter(source.c_str(), nullptr, src.Put()), S_OK);
        if (!src) return;
        ComPtr<IEnumPins> pins;
        src->EnumPins(pins.Put());
        ComPtr<IPin> pin;
        while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
            PIN_DIRECTION dir;
            pin->QueryDirection(&dir);
            if (dir == PINDIR_OUTPUT) graph->Render(pin.Get());
        }
    }
    bool InputConnected() {
        ComPtr<IPin> in, peer;
        return encoder && encoder->FindPin("XForm In", in.Put()) == S_OK && in->ConnectedTo(peer.Put()) == S_OK;
    }
    // Runs until the stream ends or fails; the last completion event and its parameter.
    std::pair<LONG, LONG_PTR> RunToEnd(LONG timeoutMs = 120000) {
        auto control = QueryAs<IMediaControl>(graph.Get());
        auto events = QueryAs<IMediaEvent>(graph.Get());
        if (FAILED(control->Run())) return {-1, 0};
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&code, &p1, &p2, timeoutMs) == S_OK) {
            events->FreeEventParams(code, p1, p2);
            if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) break;
            code = 0;
        }
        stopResult = control->Stop();
        return {code, p1};
    }
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> encoder;
    HRESULT stopResult = E_FAIL;
};

// ---------------------------------------------------------------- registration and exports

TEST(EncoderLibrary, RegistersTheClassAndTheFilterRecord) {
    const plumtree::RegistryData data = plumtree::ReadFilterRegistry();
    ASSERT_EQ(data.classes.count(CLSID_TavoVideoEncoder), 1u);
    const auto& cls = data.classes.at(CLSID_TavoVideoEncoder);
    EXPECT_EQ(cls.name, "Tavo Video Encoder");
    EXPECT_EQ(cls.library, RealPath(TAVOVENC_LIBRARY));
    EXPECT_EQ(cls.threadingModel, "Both");

    ASSERT_EQ(data.filters.count(CLSID_TavoVideoEncoder), 1u);
    const auto& f = data.filters.at(CLSID_TavoVideoEncoder);
    EXPECT_EQ(f.name, "Tavo Video Encoder");
    EXPECT_EQ(f.merit, 0x200000u);
    ASSERT_EQ(f.pins.size(), 2u);
    const GUID privateSubtype{0xF28300A0, 0xF0CC, 0x11CF, {0x93, 0xD5, 0xFD, 0x80, 0xC7, 0x95, 0x85, 0x7F}};
    struct Pin {
        const char* name;
        bool output;
        GUID subtype;
    };
    const Pin expected[] = {{"Input", false, MEDIASUBTYPE_RGB24}, {"Output", true, privateSubtype}};
    for (int i = 0; i < 2; ++i) {
        const auto& p = f.pins[i];
        EXPECT_EQ(p.name, expected[i].name);
        EXPECT_EQ(p.output, expected[i].output) << p.name;
        EXPECT_FALSE(p.rendered || p.zero || p.many) << p.name;
        EXPECT_EQ(p.connectsToFilter, GUID_NULL) << p.name;
        EXPECT_EQ(p.connectsToPin, "") << p.name;
        ASSERT_EQ(p.mediaTypes.size(), 1u) << p.name;
        EXPECT_EQ(p.mediaTypes[0].first, MEDIATYPE_Video) << p.name;
        EXPECT_EQ(p.mediaTypes[0].second, expected[i].subtype) << p.name;
    }
}

TEST(EncoderLibrary, RegisteringTwiceAndUnregisteringTheAbsentSucceed) {
    ASSERT_EQ(plumtree::RegisterLibrary(TAVOVENC_LIBRARY), S_OK);
    auto data = plumtree::ReadFilterRegistry();
    EXPECT_EQ(data.filters.count(CLSID_TavoVideoEncoder), 1u);

    EXPECT_EQ(plumtree::UnregisterLibrary(TAVOVENC_LIBRARY), S_OK);
    data = plumtree::ReadFilterRegistry();
    EXPECT_EQ(data.filters.count(CLSID_TavoVideoEncoder), 0u);
    EXPECT_EQ(data.classes.count(CLSID_TavoVideoEncoder), 0u);
    EXPECT_EQ(plumtree::UnregisterLibrary(TAVOVENC_LIBRARY), S_OK);
    // Other libraries' records are left alone.
    EXPECT_FALSE(data.filters.empty());

    ASSERT_EQ(plumtree::RegisterLibrary(TAVOVENC_LIBRARY), S_OK);
    EXPECT_EQ(plumtree::ReadFilterRegistry().filters.count(CLSID_TavoVideoEncoder), 1u);
}

TEST(EncoderLibrary, ClassObjectOnlyForItsClassAndTheFactoryInterfaces) {
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT (*)();
    auto getClassObject = Export<GetClassObject>("DllGetClassObject");
    auto canUnloadNow = Export<CanUnloadNow>("DllCanUnloadNow");
    ASSERT_TRUE(getClassObject && canUnloadNow);
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "CurentSize"})
        EXPECT_NE(plumtree::GetModuleExport(TAVOVENC_LIBRARY, name), nullptr) << name;

    void* p = reinterpret_cast<void*>(1);
    const CLSID other{0xF28300A0, 0xF0CC, 0x11CF, {0x93, 0xD5, 0xEC, 0x80, 0xC7, 0x95, 0x85, 0x80}};
    EXPECT_EQ(getClassObject(other, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(getClassObject(CLSID_TavoVideoEncoder, IID_IBaseFilter, &p), E_NOINTERFACE);

    EXPECT_EQ(canUnloadNow(), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_TavoVideoEncoder, IID_IClassFactory, factory.PutVoid()), S_OK);
    ComPtr<IUnknown> viaUnknown;
    EXPECT_EQ(getClassObject(CLSID_TavoVideoEncoder, IID_IUnknown, viaUnknown.PutVoid()), S_OK);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    factory.Reset();
    viaUnknown.Reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE);  // the filter is alive
    CLSID id{};
    filter->GetClassID(&id);
    EXPECT_EQ(id, CLSID_TavoVideoEncoder);
    // The filter is also the graph's candidate clock.
    EXPECT_TRUE(QueryAs<IReferenceClock>(filter.Get()));
    filter.Reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// ---------------------------------------------------------------- through a graph

TEST(EncoderGraph, CurentSizeIsZeroUntilARunAndThenTheFileSize) {
    EXPECT_EQ(CurentSize(), 0);
    const RawMovie m = MakeMovie("size", 96, 64, 10, 1.0, "testsrc2");
    const std::string movie = testsupport::PrivateSettings::HomeDir() + "/size.qvf";
    WriteSaveMovie({{"FileName", movie}});
    EncodeGraph g(m.avi);
    ASSERT_TRUE(g.InputConnected());
    EXPECT_EQ(g.RunToEnd().first, EC_COMPLETE);
    // The counter the application binds by name from the registered path is
    // the one the graph's filter wrote.
    const auto file = ReadFile(movie);
    EXPECT_EQ(CurentSize(), int32_t(file.size()));
    EXPECT_GT(file.size(), 512u);
    // The application looks the library up by its name among those loaded.
    void* loaded = dlopen("libTavovenc.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(loaded, nullptr);
    auto byName = reinterpret_cast<int32_t (*)()>(dlsym(loaded, "CurentSize"));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName(), int32_t(file.size()));
    dlclose(loaded);
}

struct Conversion {
    const char* name;
    int fps;
    double seconds;
    size_t chunks;
    std::vector<std::pair<std::string, std::string>> settings;
};

void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name; }

class EncoderGraphMatchesQvftool : public ::testing::TestWithParam<Conversion> {};

// The same frames give the same movie whether they come through a graph or
// from a raw file. Odd widths make the input rows padded.
TEST_P(EncoderGraphMatchesQvftool, ByteForByte) {
    const Conversion& c = GetParam();
    const RawMovie m = MakeMovie(c.name, 210, 150, c.fps, c.seconds, "testsrc2");
    const std::string movie = testsupport::PrivateSettings::HomeDir() + "/" + c.name + ".qvf";
    const std::string reference = testsupport::PrivateSettings::HomeDir() + "/" + c.name + "-qvftool.qvf";
    auto keys = c.settings;
    keys.insert(keys.begin(), {"FileName", movie});
    WriteSaveMovie(keys);

    EncodeGraph g(m.avi);
    ASSERT_TRUE(g.InputConnected());
    const auto names = FilterNames(g.graph.Get());
    EXPECT_NE(std::find(names.begin(), names.end(), "Video Renderer"), names.end());
    EXPECT_EQ(g.RunToEnd().first, EC_COMPLETE);
    EXPECT_EQ(g.stopResult, S_OK);

    const std::string cmd = std::string(QVFTOOL_PATH) + " encode --size 210x150 --fps " + std::to_string(c.fps) +
                            "/1 --ini '" + enctest::SettingsFile() + "' '" + m.raw + "' '" + reference + "' 2>/dev/null";
    ASSERT_EQ(Shell(cmd), 0) << cmd;
    const auto ours = ReadFile(movie), theirs = ReadFile(reference);
    const auto sizes = enctest::ChunkSizes(ours);
    EXPECT_EQ(sizes.size(), c.chunks);
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs) << "first difference at byte "
                                << std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end()).first - ours.begin();
    EXPECT_EQ(CurentSize(), int32_t(ours.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, EncoderGraphMatchesQvftool,
    // At 30 frames a second the grid restarts at the second sample, which
    // makes one chunk more than ten a second.
    ::testing::Values(Conversion{"fps10", 10, 3.0, 30, {}},
                      Conversion{"fps30", 30, 3.0, 31,
                                 {{"Mode", "3"}, {"Contrast", "60"}, {"Brightness", "45"}, {"Enhance", "6"}, {"S", "4"},
                                  {"FrameSize", "4096"}, {"ImageH", "24"}, {"ImageV", "15"}, {"FullOut", "1"}}}),
    [](const ::testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

// Pictures the encoder cannot take as they are reach it through the
// converter the graph manager puts in by itself.
TEST(EncoderGraph, OtherPictureFormatsComeThroughTheColourConverter) {
    const std::string avi = testsupport::PrivateSettings::HomeDir() + "/yuv.avi";
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v mpeg4 '" + avi + "'"), 0);
    const std::string movie = testsupport::PrivateSettings::HomeDir() + "/yuv.qvf";
    WriteSaveMovie({{"FileName", movie}});
    EncodeGraph g(avi);
    ASSERT_TRUE(g.InputConnected());
    const auto names = FilterNames(g.graph.Get());
    EXPECT_NE(std::find(names.begin(), names.end(), "Color Space Converter"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Video Renderer"), names.end());
    EXPECT_EQ(g.RunToEnd().first, EC_COMPLETE);
    const auto file = ReadFile(movie);
    // 25 a second: grid from the second sample at 0.04 s, 0.14 s, ... 1.94 s.
    EXPECT_EQ(enctest::ChunkSizes(file).size(), 21u);
    enctest::ExpectHeader(file, uint32_t(file.size()), 0);
}

// Needs a small file system of its own: run through run_in_tmpfs.sh, which
// mounts one and names it in PLUMTREE_TMPFS.
TEST(EncoderGraphDiskFull, TheStreamAbortsAndTheFileKeepsAValidHeader) {
    const char* tmpfs = std::getenv("PLUMTREE_TMPFS");
    if (!tmpfs) GTEST_SKIP() << "needs PLUMTREE_TMPFS (see run_in_tmpfs.sh)";
    const RawMovie m = MakeMovie("full", 320, 240, 10, 10.0, "testsrc2");
    const std::string movie = std::string(tmpfs) + "/full.qvf";
    WriteSaveMovie({{"FileName", movie}, {"FrameSize", "16000"}});
    EncodeGraph g(m.avi);
    ASSERT_TRUE(g.InputConnected());
    const auto [code, param] = g.RunToEnd();
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(HRESULT(param), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(g.stopResult, S_OK);
    const auto file = ReadFile(movie);
    const auto sizes = enctest::ChunkSizes(file);  // whole chunks only
    EXPECT_GT(sizes.size(), 0u);
    EXPECT_LT(sizes.size(), 100u);
    enctest::ExpectHeader(file, uint32_t(file.size()), 0);
    EXPECT_EQ(CurentSize(), int32_t(file.size()));
}

}  // namespace
