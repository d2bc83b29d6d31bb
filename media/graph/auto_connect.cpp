// Automatic connection: Connect, Render and RenderFile through the filters
// of the graph, then registered filters by merit.
#include "media/graph/filter_graph_internal.h"

namespace plumtree::graph_detail {

namespace {

// Limits Build's recursion. A chain may pass through at most this many inserted filters: at depth
// 6 Build only tries a direct connection and then fails with VFW_E_CANNOT_CONNECT, which ends
// endless converter loops.
constexpr int kMaxChainDepth = 6;

// Collects the (major, sub) type pairs the pin proposes. If enumeration fails, the list is empty,
// and AcceptsAny then lets every filter through.
std::vector<std::pair<GUID, GUID>> TypesOf(IPin* p) {
    std::vector<std::pair<GUID, GUID>> types;
    ComPtr<IEnumMediaTypes> e;
    if (FAILED(p->EnumMediaTypes(e.Put())) || !e) return types;
    AM_MEDIA_TYPE* mt = nullptr;
    // Next hands out a new type each time, so it is freed right after its GUIDs are copied.
    while (e->Next(1, &mt, nullptr) == S_OK) {
        types.emplace_back(mt->majortype, mt->subtype);
        DeleteMediaType(mt);
    }
    return types;
}

// GUID_NULL on either side acts as a wildcard. A registered pin listing a major type with a null
// subtype therefore matches every subtype of that major type.
bool GuidMatches(const GUID& a, const GUID& b) { return a == GUID_NULL || b == GUID_NULL || a == b; }

// Whether a registered filter has an input pin for one of the offered types.
bool AcceptsAny(const RegisteredFilter& f, const std::vector<std::pair<GUID, GUID>>& offered) {
    for (const RegisteredPin& p : f.pins) {
        if (p.output) continue;
        // When nothing is known on either side, the filter counts as a possible match. It is then
        // tried, and the real connect decides.
        if (offered.empty() || p.mediaTypes.empty()) return true;
        for (const auto& [major, sub] : p.mediaTypes)
            for (const auto& [om, os] : offered)
                if (GuidMatches(major, om) && GuidMatches(sub, os)) return true;
    }
    return false;
}

}  // namespace

// Works only on free pins of a stopped graph. The Transaction's log records every filter and link
// the search adds, so a failure takes all of them back.
HRESULT CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
    if (!ppinOut || !ppinIn) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    if (DirectionOf(ppinOut) != PINDIR_OUTPUT || DirectionOf(ppinIn) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    if (IsConnected(ppinOut) || IsConnected(ppinIn)) return VFW_E_ALREADY_CONNECTED;
    BuildLog log;
    Transaction tx(this, &log);
    std::vector<CLSID> chain;
    HRESULT hr = Build(ppinOut, ppinIn, 0, chain);
    if (FAILED(hr)) {
        tx.Rollback();
        return VFW_E_CANNOT_CONNECT;
    }
    return S_OK;
}

HRESULT CFilterGraph::Render(IPin* ppinOut) {
    if (!ppinOut) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    if (DirectionOf(ppinOut) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (IsConnected(ppinOut)) return VFW_E_ALREADY_CONNECTED;
    BuildLog log;
    Transaction tx(this, &log);
    std::vector<CLSID> chain;
    HRESULT hr = Build(ppinOut, nullptr, 0, chain);
    if (FAILED(hr)) {
        tx.Rollback();
        return VFW_E_CANNOT_RENDER;
    }
    return hr;
}

// The second name is ignored. Each free output of the new source is rendered on its own. With two
// outputs, where audio renders and video fails, the result is VFW_S_PARTIAL_RENDER; with none
// rendered it is VFW_E_CANNOT_RENDER.
HRESULT CFilterGraph::RenderFile(const char* lpcwstrFile, const char*) {
    if (!lpcwstrFile) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    ComPtr<IBaseFilter> source;
    HRESULT hr = AddSourceFilter(lpcwstrFile, lpcwstrFile, source.Put());
    if (FAILED(hr)) return hr;
    int rendered = 0, failed = 0;
    for (auto& pin : PinsOf(source.Get())) {
        if (DirectionOf(pin.Get()) != PINDIR_OUTPUT || IsConnected(pin.Get())) continue;
        if (SUCCEEDED(Render(pin.Get()))) ++rendered;
        else ++failed;
    }
    if (rendered == 0) return VFW_E_CANNOT_RENDER;
    return failed ? VFW_S_PARTIAL_RENDER : S_OK;
}

HRESULT CFilterGraph::AddSourceFilter(const char* lpcwstrFileName, const char* lpcwstrFilterName,
                                      IBaseFilter** ppFilter) {
    if (!lpcwstrFileName || !ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    // Looks up the source class by file name, then creates the filter, adds it and loads the file
    // in that order. If Load fails, the filter is removed again, and *ppFilter stays null on every
    // failure.
    auto clsid = SourceFilterForFile(ReadFilterRegistry(), lpcwstrFileName);
    if (!clsid) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    ComPtr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(*clsid, nullptr, IID_IBaseFilter, filter.PutVoid());
    if (FAILED(hr)) return hr;
    auto source = filter.As<IFileSourceFilter>();
    if (!source) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    CAutoLock lock(&m_csGraph);
    // Without a filter name, the file name doubles as the filter's name in the graph.
    hr = AddFilter(filter.Get(), lpcwstrFilterName ? lpcwstrFilterName : lpcwstrFileName);
    if (FAILED(hr)) return hr;
    hr = source->Load(lpcwstrFileName, nullptr);
    if (FAILED(hr)) {
        RemoveFilter(filter.Get());
        return hr;
    }
    *ppFilter = filter.Detach();
    return S_OK;
}

HRESULT CFilterGraph::ConnectPins(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) {
    HRESULT hr = out->Connect(in, pmt);
    // Each successful link made during a build goes into the current log so Rollback can undo it.
    // Outside a build m_log is null and nothing is recorded.
    if (SUCCEEDED(hr) && m_log) m_log->connected.emplace_back(ComPtr<IPin>(out), ComPtr<IPin>(in));
    return hr;
}

// Connects `out` to `target` (or, without a target, to renderers),
// through filters of the graph first, then registered ones by merit.
HRESULT CFilterGraph::Build(IPin* out, IPin* target, int depth, std::vector<CLSID>& chain) {
    // A direct connection is tried first at every level, even once the depth limit is reached.
    if (target && SUCCEEDED(ConnectPins(out, target, nullptr))) return S_OK;
    if (depth >= kMaxChainDepth) return VFW_E_CANNOT_CONNECT;

    ComPtr<IBaseFilter> own = FilterOf(out);
    ComPtr<IBaseFilter> targetFilter = target ? FilterOf(target) : ComPtr<IBaseFilter>();

    // Works on a copy because trying a filter adds and removes entries of m_filters during the
    // loop.
    std::vector<ComPtr<IBaseFilter>> present;
    for (const auto& e : m_filters)
        if (e.filter != own && e.filter != targetFilter) present.push_back(e.filter);
    for (auto& f : present) {
        if (!InGraph(f.Get())) continue;  // removed by a rolled-back branch
        HRESULT hr = TryThrough(out, f.Get(), target, depth, chain);
        if (SUCCEEDED(hr)) return hr;
    }

    // Registered filters are narrowed to those accepting a type this output proposes, then tried
    // in merit order.
    auto offered = TypesOf(out);
    for (const RegisteredFilter& rf : FiltersByMerit(ReadFilterRegistry())) {
        if (rf.merit <= MERIT_DO_NOT_USE) continue;
        if (!AcceptsAny(rf, offered)) continue;
        // Skips a class already inserted higher up this chain, so a converter is never stacked on
        // itself.
        if (std::find(chain.begin(), chain.end(), rf.clsid) != chain.end()) continue;
        // Marks the log before the new filter is added, so Rollback removes it together with
        // everything built beyond it.
        Transaction tx(this, nullptr);
        ComPtr<IBaseFilter> f;
        // A class that cannot be created or added is skipped without a rollback, as nothing has
        // been logged for it.
        if (FAILED(CoCreateInstance(rf.clsid, nullptr, IID_IBaseFilter, f.PutVoid()))) continue;
        if (FAILED(AddFilter(f.Get(), rf.name.c_str()))) continue;
        chain.push_back(rf.clsid);
        HRESULT hr = TryThrough(out, f.Get(), target, depth, chain);
        chain.pop_back();
        if (SUCCEEDED(hr)) return hr;
        tx.Rollback();
    }
    return target ? VFW_E_CANNOT_CONNECT : VFW_E_CANNOT_RENDER;
}

// Connects `out` to an input of `f`, then carries on from f's outputs.
HRESULT CFilterGraph::TryThrough(IPin* out, IBaseFilter* f, IPin* target, int depth, std::vector<CLSID>& chain) {
    // Tries each free input of f in turn. A connection that leads nowhere further is undone before
    // the next input is tried.
    for (auto& in : PinsOf(f)) {
        if (DirectionOf(in.Get()) != PINDIR_INPUT || IsConnected(in.Get())) continue;
        Transaction tx(this, nullptr);
        if (FAILED(ConnectPins(out, in.Get(), nullptr))) continue;
        // With a target, the path must go on to that pin; without one, every output of f must end
        // in a renderer.
        HRESULT hr = target ? ConnectOnward(f, target, depth, chain) : RenderOutputs(f, depth, chain);
        if (SUCCEEDED(hr)) return hr;
        tx.Rollback();
    }
    return VFW_E_CANNOT_CONNECT;
}

HRESULT CFilterGraph::ConnectOnward(IBaseFilter* f, IPin* target, int depth, std::vector<CLSID>& chain) {
    // One output of f reaching the target is enough; each failed attempt is rolled back.
    for (auto& o : PinsOf(f)) {
        if (DirectionOf(o.Get()) != PINDIR_OUTPUT || IsConnected(o.Get())) continue;
        Transaction tx(this, nullptr);
        if (SUCCEEDED(Build(o.Get(), target, depth + 1, chain))) return S_OK;
        tx.Rollback();
    }
    return VFW_E_CANNOT_CONNECT;
}

// Renders every free output of f; a filter without outputs is a renderer.
HRESULT CFilterGraph::RenderOutputs(IBaseFilter* f, int depth, std::vector<CLSID>& chain) {
    // Outputs that are already connected count as rendered. Example: with 3 outputs where one
    // fails, rendered is 2 of 3, giving VFW_S_PARTIAL_RENDER. That is a success code, so the
    // caller keeps the branch.
    int outputs = 0, rendered = 0;
    for (auto& o : PinsOf(f)) {
        if (DirectionOf(o.Get()) != PINDIR_OUTPUT) continue;
        ++outputs;
        if (IsConnected(o.Get())) {
            ++rendered;
            continue;
        }
        Transaction tx(this, nullptr);
        if (SUCCEEDED(Build(o.Get(), nullptr, depth + 1, chain))) ++rendered;
        else tx.Rollback();
    }
    // No outputs at all means f is a renderer, which ends this branch successfully.
    if (outputs == 0 || rendered == outputs) return S_OK;
    return rendered > 0 ? VFW_S_PARTIAL_RENDER : VFW_E_CANNOT_RENDER;
}

}  // namespace plumtree::graph_detail
