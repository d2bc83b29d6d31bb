// Building, looking at and running filter graphs in tests.
#pragma once

#include <string>
#include <vector>

#include "media/com/com_ptr.h"
#include "media/graph/filter_graph.h"

namespace testsupport {

// A new graph manager; fails the test when there is none.
ComPtr<IGraphBuilder> NewGraph();
// An instance of a registered class, or null.
ComPtr<IBaseFilter> CreateFilter(REFCLSID clsid);
// The names of the filters in the graph, in its order.
std::vector<std::string> FilterNames(IGraphBuilder* graph);
// The pin of that name, or null.
ComPtr<IPin> PinNamed(IBaseFilter* filter, const char* name);
// The filter's first pin, or null.
ComPtr<IPin> FirstPin(IBaseFilter* filter);
// The name of the filter the pin is connected to; "" when unconnected.
std::string PeerFilterName(IPin* pin);

// Runs the graph and waits for it to complete, leaving it running; the
// event code, or -1 when it could not run.
LONG RunToCompletion(IGraphBuilder* graph, LONG timeoutMs = 20000);
// The same, then stops the graph.
LONG RunToEnd(IGraphBuilder* graph, LONG timeoutMs = 20000);

}  // namespace testsupport
