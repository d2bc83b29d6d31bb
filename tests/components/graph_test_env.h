// A private settings folder with our filter libraries registered in it, so
// graph tests never touch the user's registry or settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "media/com/com_ptr.h"
#include "media/graph/filter_graph.h"
#include "media/registry/module_loader.h"
#include "tests/components/sound_test_util.h"

namespace comptest {

class RegisteredEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1);
        setenv("HOME", dir_.Path().c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        for (const char* lib : {BRISCA_LIBRARY, MUSICDECODER_LIBRARY, TAVOPLAY_LIBRARY}) {
            ASSERT_EQ(plumtree::RegisterLibrary(lib), S_OK) << lib;
        }
    }
    static std::string Folder() { return std::getenv("XDG_CONFIG_HOME"); }

private:
    soundtest::TempDir dir_;
};

// Runs the graph and waits for it to complete; returns the event code.
inline LONG RunToCompletion(IGraphBuilder* graph, LONG timeoutMs = 20000) {
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph->QueryInterface(IID_IMediaControl, control.PutVoid());
    graph->QueryInterface(IID_IMediaEvent, events.PutVoid());
    if (!control || !events || FAILED(control->Run())) return -1;
    LONG code = 0;
    events->WaitForCompletion(timeoutMs, &code);
    return code;
}

inline ComPtr<IPin> FirstPin(IBaseFilter* f) {
    ComPtr<IEnumPins> e;
    ComPtr<IPin> pin;
    if (SUCCEEDED(f->EnumPins(e.Put()))) e->Next(1, pin.Put(), nullptr);
    return pin;
}

inline ComPtr<IBaseFilter> Create(REFCLSID clsid) {
    ComPtr<IBaseFilter> f;
    plumtree::CoCreateInstance(clsid, nullptr, IID_IBaseFilter, f.PutVoid());
    return f;
}

}  // namespace comptest
