// A scratch settings folder with the test filter library registered, and
// helpers to look at graphs.
#pragma once
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/com/com_ptr.h"
#include "media/graph/filter_graph.h"
#include "media/registry/filter_registry.h"
#include "media/registry/module_loader.h"
#include "tests/media/filters/test_filters.h"
#include "tests/support/graph.h"
#include "tests/support/scratch_dir.h"

namespace plumtree::test {

// Members such as m_config are constructed before SetUp runs and live until the fixture is
// destroyed, so every test in a derived fixture sees the registration made here.
class GraphFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RegisterLibrary(TEST_FILTERS_PATH), S_OK); }

    static ComPtr<IBaseFilter> Create(const CLSID& clsid) {
        ComPtr<IBaseFilter> f;
        // A failure is only recorded, since EXPECT lets the helper still return a value; the
        // returned pointer may then be empty.
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, IID_IBaseFilter, f.PutVoid()), S_OK);
        return f;
    }

    static ComPtr<IPin> Pin(IBaseFilter* f, const char* name) {
        ComPtr<IPin> p;
        EXPECT_EQ(f->FindPin(name, p.Put()), S_OK) << name;
        return p;
    }

    // Name of the filter the pin is connected to, or "" when unconnected.
    static std::string PeerFilter(IPin* pin) { return testsupport::PeerFilterName(pin); }

    static std::vector<std::string> FilterNames(IGraphBuilder* g) { return testsupport::FilterNames(g); }

    static ComPtr<IBaseFilter> Find(IGraphBuilder* g, const char* name) {
        ComPtr<IBaseFilter> f;
        // The result is not checked: an unknown name leaves f empty, and callers test that with
        // ASSERT_TRUE where it matters.
        g->FindFilterByName(name, f.Put());
        return f;
    }

    static TestStats Stats(IUnknown* f) {
        auto t = QueryAs<ITestFilter>(f);
        // When the filter does not answer ITestFilter, the failure is recorded and default stats
        // with all counters at zero are returned.
        EXPECT_TRUE(t);
        return t ? t->Stats() : TestStats{};
    }

    static void Configure(IUnknown* f, const TestConfig& c) {
        auto t = QueryAs<ITestFilter>(f);
        // ASSERT_TRUE in a void helper returns only from this helper, so the calling test carries
        // on after a failure here.
        ASSERT_TRUE(t);
        t->Configure(c);
    }

    testsupport::ScratchConfig m_config;
};

}  // namespace plumtree::test
