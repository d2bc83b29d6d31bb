/*
 * Tests the filter registry end to end inside a GraphFixture: reading what registration wrote,
 * mapping file names to source filters, registering and unregistering again, a separate
 * command-line tool writing the same store, and the class-factory exports of the test filter
 * library. Comparisons go through RealPath because the registry records a library's resolved path.
 * RunCommand drives the tool through a shell and returns its exit status and output, so one test
 * can check that state written by one process is seen by another.
 */
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <limits.h>

#include "media/graph/filter_graph.h"
#include "media/registry/factory.h"
#include "tests/media/graph_fixture.h"
#include "tests/support/files.h"

namespace {

using plumtree::test::GraphFixture;
using testsupport::ReadText;

// Resolves symlinks and relative parts so a path can be compared with the library path the
// registry stores; when realpath fails the input comes back unchanged.
std::string RealPath(const char* p) {
    char buf[PATH_MAX];
    return realpath(p, buf) ? buf : p;
}

// Runs a command, returning its exit status and standard output.
int RunCommand(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    std::string text;
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    // A command ended by a signal gives -1, the same as one popen could not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using RegistryTest = GraphFixture;

TEST_F(RegistryTest, RegisterWritesClassesFiltersPinsAndSources) {
    plumtree::RegistryData d = plumtree::ReadFilterRegistry();
    // Registering the test library writes seven classes.
    ASSERT_EQ(d.classes.size(), 7u);
    const auto& cls = d.classes.at(CLSID_TestTransform);
    EXPECT_EQ(cls.name, "Test Transform");
    EXPECT_EQ(cls.library, RealPath(TEST_FILTERS_PATH));
    EXPECT_EQ(cls.threadingModel, "Both");

    const auto& f = d.filters.at(CLSID_TestTransform);
    EXPECT_EQ(f.merit, MERIT_DO_NOT_USE);
    ASSERT_EQ(f.pins.size(), 2u);
    EXPECT_EQ(f.pins[0].name, "Input");
    EXPECT_FALSE(f.pins[0].output);
    EXPECT_EQ(f.pins[1].name, "Output");
    EXPECT_TRUE(f.pins[1].output);
    ASSERT_EQ(f.pins[0].mediaTypes.size(), 1u);
    EXPECT_EQ(f.pins[0].mediaTypes[0].first, MEDIATYPE_Video);
    EXPECT_EQ(f.pins[0].mediaTypes[0].second, MEDIASUBTYPE_RGB24);
    EXPECT_TRUE(d.filters.at(CLSID_TestSink).pins[0].rendered);

    // Extension bindings keep their leading dot; "*" is the fallback binding.
    EXPECT_EQ(d.sources.at(".tst"), CLSID_TestSourceRgb24);
    EXPECT_EQ(d.sources.at("*"), CLSID_TestSourceRgb32);
    // The extension is matched regardless of case, so "/x/Clip.TST" finds the ".tst" binding.
    EXPECT_EQ(plumtree::SourceFilterForFile(d, "/x/Clip.TST"), CLSID_TestSourceRgb24);
    // Only the last path part counts: "/x.tst/clip" has no extension there, so it falls back to
    // "*".
    EXPECT_EQ(plumtree::SourceFilterForFile(d, "/x.tst/clip"), CLSID_TestSourceRgb32);

    // People can read it.
    std::string text = ReadText(plumtree::FilterRegistryPath());
    // The registry is a text file of key=value lines, with merit written as eight hex digits.
    EXPECT_NE(text.find("name=Test Converter Low\nmerit=0x00200000\n"), std::string::npos) << text;
}

TEST_F(RegistryTest, RegisterTwiceAndUnregisterAbsentSucceedAndKeepOthers) {
    const CLSID foreign{0xABCDEF01, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // A class and a binding from outside the test library show that registering and unregistering
    // the library leave other entries alone.
    ASSERT_EQ(plumtree::RegisterClassRecord({foreign, "Foreign", "/lib/foreign.so", "Both"}), S_OK);
    ASSERT_EQ(plumtree::RegisterSourceBinding(".qvf", foreign), S_OK);

    // Registering the already registered library again gives S_OK and no duplicates: still seven
    // filters, and eight classes counting the foreign one.
    EXPECT_EQ(plumtree::RegisterLibrary(TEST_FILTERS_PATH), S_OK);
    plumtree::RegistryData d = plumtree::ReadFilterRegistry();
    EXPECT_EQ(d.filters.size(), 7u);
    EXPECT_EQ(d.classes.size(), 8u);

    EXPECT_EQ(plumtree::UnregisterLibrary(TEST_FILTERS_PATH), S_OK);
    // Unregistering a library that is no longer registered also succeeds.
    EXPECT_EQ(plumtree::UnregisterLibrary(TEST_FILTERS_PATH), S_OK);
    d = plumtree::ReadFilterRegistry();
    EXPECT_TRUE(d.filters.empty());
    ASSERT_EQ(d.classes.size(), 1u);
    EXPECT_EQ(d.classes.begin()->second.name, "Foreign");
    ASSERT_EQ(d.sources.size(), 1u);
    EXPECT_EQ(d.sources.at(".qvf"), foreign);

    // An absent filter record and a library that cannot be loaded each give their own
    // Win32-derived code.
    EXPECT_EQ(plumtree::UnregisterFilterRecord(CLSID_TestSink), HRESULT_FROM_WIN32(2));
    EXPECT_EQ(plumtree::RegisterLibrary("/nonexistent/libnothing.so"), HRESULT_FROM_WIN32(126));
}

TEST_F(RegistryTest, RegistrationSurvivesANewProcess) {
    // Clears what the fixture registered, so the filters seen next can only come from the tool's
    // process.
    ASSERT_EQ(plumtree::UnregisterLibrary(TEST_FILTERS_PATH), S_OK);
    const std::string tool = REGFILTER_PATH;
    // The form scripts/setup uses.
    ASSERT_EQ(RunCommand(tool + " register '" + TEST_FILTERS_PATH + "'"), 0);

    // What another process wrote is seen here, and by a third process.
    EXPECT_EQ(plumtree::ReadFilterRegistry().filters.size(), 7u);
    std::string listing;
    // Each listing line is tab-separated: filter name, merit, class id in braces, library path; a
    // source binding is listed as "source", the extension, a tab, and the class id.
    ASSERT_EQ(RunCommand(tool + " -l", &listing), 0);
    EXPECT_NE(listing.find("Test Converter High\t0x00600001\t{7E1A0005-1111-4222-8333-444455556605}\t" +
                           RealPath(TEST_FILTERS_PATH)),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("source .tst\t{7E1A0001-1111-4222-8333-444455556601}"), std::string::npos) << listing;

    ASSERT_EQ(RunCommand(tool + " unregister '" + TEST_FILTERS_PATH + "'"), 0);
    // "list" and "-l" are the same command, as are a bare path and "register", and "-u" and
    // "unregister".
    ASSERT_EQ(RunCommand(tool + " list", &listing), 0);
    EXPECT_EQ(listing.find("Test"), std::string::npos) << listing;
    ASSERT_EQ(RunCommand(tool + " '" + TEST_FILTERS_PATH + "'"), 0);
    ASSERT_EQ(RunCommand(tool + " -u '" + TEST_FILTERS_PATH + "'"), 0);
    EXPECT_TRUE(plumtree::ReadFilterRegistry().filters.empty());
    // A library that cannot be registered gives a nonzero status; stderr is discarded.
    EXPECT_NE(RunCommand(tool + " /nonexistent/lib.so 2>/dev/null"), 0);
    // With no arguments the tool exits with status 2.
    EXPECT_EQ(RunCommand(tool + " 2>/dev/null"), 2);
}

TEST_F(RegistryTest, ClassFactoryEntryPointsAndUnloadCounting) {
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    using CanUnload = HRESULT (*)();
    // Exports are looked up by library path and must be cast to the entry point's signature before
    // they are called.
    auto getClassObject = reinterpret_cast<GetClassObject>(plumtree::GetModuleExport(TEST_FILTERS_PATH, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<CanUnload>(plumtree::GetModuleExport(TEST_FILTERS_PATH, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject && canUnload);

    void* p = nullptr;
    const CLSID unknown{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // An unknown class id is refused outright; a known one asked for anything but IClassFactory
    // gives E_NOINTERFACE and leaves the out pointer null.
    EXPECT_EQ(getClassObject(unknown, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(getClassObject(CLSID_TestSink, IID_IPin, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);

    // No factory or object is alive yet, so the module reports it can be unloaded.
    EXPECT_EQ(canUnload(), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_TestSink, IID_IClassFactory, factory.PutVoid()), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    ComPtr<IBaseFilter> sink;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, sink.PutVoid()), S_OK);
    ComPtr<IBaseFilter> aggregated;
    // A non-null outer object is refused when the interface asked for is not IUnknown.
    EXPECT_EQ(factory->CreateInstance(sink.Get(), IID_IBaseFilter, aggregated.PutVoid()), E_NOINTERFACE);
    // The server lock keeps the module loaded after both the factory and the object are gone; only
    // LockServer(FALSE) through a fresh factory, and releasing that factory, lets DllCanUnloadNow
    // return S_OK again.
    factory->LockServer(TRUE);
    factory.Reset();
    EXPECT_EQ(canUnload(), S_FALSE);
    sink.Reset();
    EXPECT_EQ(canUnload(), S_FALSE) << "the server lock still holds it";
    ASSERT_EQ(getClassObject(CLSID_TestSink, IID_IClassFactory, factory.PutVoid()), S_OK);
    factory->LockServer(FALSE);
    factory.Reset();
    EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(RegistryTest, ObjectsAndBoundExportsShareOneModule) {
    ComPtr<IBaseFilter> filter = Create(CLSID_TestTransform);
    ASSERT_TRUE(filter);
    using Marker = int* (*)();
    auto marker = reinterpret_cast<Marker>(plumtree::GetModuleExport(TEST_FILTERS_PATH, "TestFilters_ModuleMarker"));
    ASSERT_TRUE(marker);
    Dl_info a{}, b{};
    ASSERT_TRUE(dladdr(reinterpret_cast<void*>(marker()), &a));
    // The first word of a COM object is its vtable pointer, so dladdr on it names the image the
    // object's code came from, which must be the one holding the exported marker.
    ASSERT_TRUE(dladdr(*reinterpret_cast<void**>(filter.Get()), &b));  // the object's vtable
    EXPECT_EQ(a.dli_fbase, b.dli_fbase);
    // RTLD_NOLOAD returns a handle only for a library already loaded, so equality shows LoadModule
    // reused the loaded copy.
    EXPECT_EQ(plumtree::LoadModule(TEST_FILTERS_PATH), dlopen(TEST_FILTERS_PATH, RTLD_NOW | RTLD_NOLOAD));

    const CLSID unregistered{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    ComPtr<IBaseFilter> none;
    // A class with no registry entry gives REGDB_E_CLASSNOTREG.
    EXPECT_EQ(plumtree::CoCreateInstance(unregistered, nullptr, IID_IBaseFilter, none.PutVoid()), REGDB_E_CLASSNOTREG);
}

TEST_F(RegistryTest, TheGraphManagerIsMadeWithoutARegistryEntry) {
    ComPtr<IGraphBuilder> graph;
    // The graph manager comes from CoCreateInstance although the registry holds no record for it.
    ASSERT_EQ(plumtree::CoCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.PutVoid()), S_OK);
    ASSERT_TRUE(graph);
    ComPtr<IMediaControl> control;
    EXPECT_EQ(graph->QueryInterface(IID_IMediaControl, control.PutVoid()), S_OK);
    ComPtr<IUnknown> inner;
    // The graph manager cannot be aggregated, and the out pointer stays null.
    EXPECT_EQ(plumtree::CoCreateInstance(CLSID_FilterGraph, graph.Get(), IID_IUnknown, inner.PutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);
}

}  // namespace
