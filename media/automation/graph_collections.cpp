// The graph manager's answers that are automation objects (filter and
// registered-filter descriptions): here, above the graph, so the graph does
// not depend on the objects it hands out.
#include "media/automation/info_objects.h"
#include "media/graph/filter_graph_internal.h"

namespace plumtree::graph_detail {

HRESULT CFilterGraph::AddSourceFilter(const std::string& strFilename, IFilterInfo** ppUnk) {
    if (!ppUnk) return E_POINTER;
    *ppUnk = nullptr;
    ComPtr<IBaseFilter> filter;
    HRESULT hr = AddSourceFilter(strFilename.c_str(), strFilename.c_str(), filter.Put());
    if (FAILED(hr)) return hr;
    return CreateFilterInfo(this, filter.Get(), ppUnk);
}

HRESULT CFilterGraph::get_FilterCollection(IAMCollection** ppUnk) {
    if (!ppUnk) return E_POINTER;
    *ppUnk = nullptr;
    std::vector<ComPtr<IUnknown>> items;
    CAutoLock lock(&m_csGraph);
    for (const auto& e : m_filters) {
        ComPtr<IFilterInfo> info;
        HRESULT hr = CreateFilterInfo(this, e.filter.Get(), info.Put());
        if (FAILED(hr)) return hr;
        items.emplace_back(info.Get());
    }
    return CreateCollection(std::move(items), ppUnk);
}

HRESULT CFilterGraph::get_RegFilterCollection(IAMCollection** ppUnk) {
    if (!ppUnk) return E_POINTER;
    *ppUnk = nullptr;
    std::vector<ComPtr<IUnknown>> items;
    RegistryData data = ReadFilterRegistry();
    for (const auto& [id, record] : data.filters) {
        ComPtr<IRegFilterInfo> info;
        HRESULT hr = CreateRegFilterInfo(this, record, info.Put());
        if (FAILED(hr)) return hr;
        items.emplace_back(info.Get());
    }
    return CreateCollection(std::move(items), ppUnk);
}

}  // namespace plumtree::graph_detail
