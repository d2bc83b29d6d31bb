/*
 * Helpers that create graphs and filters, walk their filters and pins, and run a graph until it
 * signals completion; only NewGraph fails the test when creation fails.
 */
#include "tests/support/graph.h"

#include <gtest/gtest.h>

#include "media/registry/module_loader.h"

namespace testsupport {

ComPtr<IGraphBuilder> NewGraph() {
  ComPtr<IGraphBuilder> g;
  EXPECT_EQ(plumtree::CreateFilterGraph(g.Put()), S_OK);
  return g;
}

ComPtr<IBaseFilter> CreateFilter(REFCLSID clsid) {
  ComPtr<IBaseFilter> f;
  plumtree::CoCreateInstance(clsid, nullptr, IID_IBaseFilter, f.PutVoid());
  return f;
}

std::vector<std::string> FilterNames(IGraphBuilder* graph) {
  std::vector<std::string> names;
  ComPtr<IEnumFilters> e;
  graph->EnumFilters(e.Put());
  ComPtr<IBaseFilter> f;
  while (e && e->Next(1, f.Put(), nullptr) == S_OK) {
    FILTER_INFO info{};
    // QueryFilterInfo adds a reference to the graph it reports, which must be released.
    f->QueryFilterInfo(&info);
    if (info.pGraph) info.pGraph->Release();
    names.push_back(info.achName);
  }
  return names;
}

ComPtr<IPin> PinNamed(IBaseFilter* filter, const char* name) {
  ComPtr<IPin> pin;
  filter->FindPin(name, pin.Put());
  return pin;
}

ComPtr<IPin> FirstPin(IBaseFilter* filter) {
  ComPtr<IEnumPins> e;
  ComPtr<IPin> pin;
  if (SUCCEEDED(filter->EnumPins(e.Put()))) e->Next(1, pin.Put(), nullptr);
  return pin;
}

std::string PeerFilterName(IPin* pin) {
  ComPtr<IPin> peer;
  if (!pin || FAILED(pin->ConnectedTo(peer.Put()))) return "";
  PIN_INFO pi{};
  peer->QueryPinInfo(&pi);
  FILTER_INFO fi{};
  // The pin's filter and that filter's graph both come back with a reference held, so both are
  // released.
  pi.pFilter->QueryFilterInfo(&fi);
  pi.pFilter->Release();
  if (fi.pGraph) fi.pGraph->Release();
  return fi.achName;
}

LONG RunToCompletion(IGraphBuilder* graph, LONG timeoutMs) {
  auto control = QueryAs<IMediaControl>(graph);
  auto events = QueryAs<IMediaEvent>(graph);
  if (!control || !events || FAILED(control->Run())) return -1;
  LONG code = 0;
  // The wait's own result is not checked; code stays 0 unless the wait writes an event code.
  events->WaitForCompletion(timeoutMs, &code);
  return code;
}

LONG RunToEnd(IGraphBuilder* graph, LONG timeoutMs) {
  const LONG code = RunToCompletion(graph, timeoutMs);
  // Stops only a graph that was started.
  if (code != -1) QueryAs<IMediaControl>(graph)->Stop();
  return code;
}

}  // namespace testsupport
