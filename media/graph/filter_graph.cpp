// Graph manager core: the filter list, state changes and the choice of
// reference clock.
#include "media/graph/filter_graph_internal.h"

namespace plumtree::graph_detail {

namespace {

// Stream time starts this far after the call, so every filter has run.
constexpr REFERENCE_TIME kRunDelay = 10 * MILLISECONDS;

}  // namespace

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // Casts to each base so the caller gets the pointer for that interface; any other id goes to
    // CUnknown.
    if (riid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
    if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
    if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), ppv);
    if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFilterGraph::AddFilter(IBaseFilter* pFilter, const char* pName) {
    if (!pFilter) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    // Adding the same filter object twice fails before any naming happens.
    for (const auto& e : m_filters)
        if (e.filter.Get() == pFilter) return VFW_E_DUPLICATE_NAME;
    std::string base = (pName && *pName) ? pName : "Filter";
    std::string name = base;
    HRESULT result = S_OK;
    // A name already taken gets a numbered suffix. With "Decoder" and "Decoder 0001" present, the
    // loop tries "Decoder 0001", then "Decoder 0002", and the call returns VFW_S_DUPLICATE_NAME.
    for (int n = 1; NameInUse(name); ++n) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, " %04d", n);
        name = base + suffix;
        result = VFW_S_DUPLICATE_NAME;
    }
    // The filter is told its graph and name before it enters the list; if it refuses, the list is
    // unchanged.
    HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
    if (FAILED(hr)) return hr;
    m_filters.push_back({ComPtr<IBaseFilter>(pFilter), name});
    // Logging the addition lets a build Transaction remove the filter on rollback.
    if (m_log) m_log->added.push_back(pFilter);
    // A filter joining a graph that has a clock follows it.
    if (m_clock) pFilter->SetSyncSource(m_clock.Get());
    return result;
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
    if (!pFilter) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    auto it = std::find_if(m_filters.begin(), m_filters.end(),
                           [&](const FilterEntry& e) { return e.filter.Get() == pFilter; });
    if (it == m_filters.end()) return VFW_E_NOT_FOUND;
    // Holds a reference so the filter stays alive through stopping, unlinking and the erase of its
    // list entry.
    ComPtr<IBaseFilter> keep = it->filter;
    pFilter->Stop();
    // Both ends are disconnected because each pin keeps its own side of the link.
    for (auto& pin : PinsOf(pFilter)) {
        ComPtr<IPin> peer;
        if (SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer) {
            peer->Disconnect();
            pin->Disconnect();
        }
    }
    // Detaches the filter from clock and graph before the list gives up its reference.
    pFilter->SetSyncSource(nullptr);
    pFilter->JoinFilterGraph(nullptr, nullptr);
    m_filters.erase(std::find_if(m_filters.begin(), m_filters.end(),
                                 [&](const FilterEntry& e) { return e.filter.Get() == pFilter; }));
    return S_OK;
}

HRESULT CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
    if (!ppEnum) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    std::vector<ComPtr<IBaseFilter>> list;
    for (const auto& e : m_filters) list.push_back(e.filter);
    // The enumerator gets its own copy of the list, so later additions or removals do not change
    // it.
    auto* e = new (std::nothrow) CEnumFilters(std::move(list));
    if (!e) return E_OUTOFMEMORY;
    return e->NonDelegatingQueryInterface(IID_IEnumFilters, reinterpret_cast<void**>(ppEnum));
}

HRESULT CFilterGraph::FindFilterByName(const char* pName, IBaseFilter** ppFilter) {
    if (!pName || !ppFilter) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    *ppFilter = nullptr;
    for (const auto& e : m_filters)
        if (e.name == pName) return e.filter.CopyTo(ppFilter);
    return VFW_E_NOT_FOUND;
}

HRESULT CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
    if (!ppinOut || !ppinIn) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    if (DirectionOf(ppinOut) != PINDIR_OUTPUT || DirectionOf(ppinIn) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    // Connects only these two pins, with no filters inserted, and both filters must already be in
    // the graph.
    if (!InGraph(FilterOf(ppinOut).Get()) || !InGraph(FilterOf(ppinIn).Get())) return VFW_E_NOT_IN_GRAPH;
    return ConnectPins(ppinOut, ppinIn, pmt);
}

HRESULT CFilterGraph::Reconnect(IPin* ppin) {
    if (!ppin) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    ComPtr<IPin> peer;
    if (FAILED(ppin->ConnectedTo(peer.Put())) || !peer) return VFW_E_NOT_CONNECTED;
    // Keeps the old connection's type. It is offered first, and if refused the pins choose freely.
    CMediaType mt;
    FreeMediaType(mt);
    ppin->ConnectionMediaType(&mt);
    ppin->Disconnect();
    peer->Disconnect();
    // Whichever pin is the output starts the new connection.
    IPin* out = DirectionOf(ppin) == PINDIR_OUTPUT ? ppin : peer.Get();
    IPin* in = out == ppin ? peer.Get() : ppin;
    HRESULT hr = out->Connect(in, &mt);
    if (FAILED(hr)) hr = out->Connect(in, nullptr);
    return hr;
}

HRESULT CFilterGraph::Disconnect(IPin* ppin) {
    if (!ppin) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    return ppin->Disconnect();
}

HRESULT CFilterGraph::SetDefaultSyncSource() {
    CAutoLock lock(&m_csGraph);
    return ChooseClock();
}

HRESULT CFilterGraph::Run() {
    CAutoLock lock(&m_csGraph);
    if (m_state == State_Running) return S_OK;
    // From stopped, the graph first passes through pause, which chooses the clock, so m_clock is
    // set below.
    if (m_state == State_Stopped) {
        HRESULT hr = PauseFromStopped();
        if (FAILED(hr)) return hr;
    }
    REFERENCE_TIME now = 0;
    m_clock->GetTime(&now);
    // Makes stream time continue from the pause. With the clock at 5 s and 2 s already played,
    // m_tStart = 5 s + 10 ms - 2 s, so stream time reads 2 s exactly 10 ms after the call.
    m_tStart = now + kRunDelay - m_rtPausedStream;
    // Filters run after the ones they deliver to, ending with the sources.
    for (auto& f : DownstreamFirst()) {
        HRESULT hr = f->Run(m_tStart);
        if (FAILED(hr)) {
            // One refusal stops the whole graph rather than leaving it partly running.
            StopAll();
            return hr;
        }
    }
    m_state = State_Running;
    return S_OK;
}

HRESULT CFilterGraph::Pause() {
    CAutoLock lock(&m_csGraph);
    if (m_state == State_Paused) return S_OK;
    if (m_state == State_Stopped) return PauseFromStopped();
    // The stream time reached here is what the next Run resumes from.
    m_rtPausedStream = StreamTimeNow();
    for (auto& f : DownstreamFirst()) f->Pause();
    m_state = State_Paused;
    return S_OK;
}

HRESULT CFilterGraph::Stop() {
    CAutoLock lock(&m_csGraph);
    if (m_state == State_Stopped) return S_OK;
    // The next run continues where this one ended.
    REFERENCE_TIME position = CurrentPositionNow();
    StopAll();
    // The position becomes the start position for stream time 0 of the next run, and every
    // seekable output is moved there.
    m_rtStartPos = position;
    for (auto& pin : SeekablePins()) {
        LONGLONG pos = position;
        pin->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
    return S_OK;
}

HRESULT CFilterGraph::GetState(LONG, OAFilterState* pfs) {
    if (!pfs) return E_POINTER;
    *pfs = m_state;
    return S_OK;
}

bool CFilterGraph::NameInUse(const std::string& name) const {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const FilterEntry& e) { return e.name == name; });
}

bool CFilterGraph::InGraph(IBaseFilter* f) const {
    return f && std::any_of(m_filters.begin(), m_filters.end(),
                            [&](const FilterEntry& e) { return e.filter.Get() == f; });
}

// Filters ordered so that each comes before those upstream of it.
std::vector<ComPtr<IBaseFilter>> CFilterGraph::DownstreamFirst() {
    std::vector<ComPtr<IBaseFilter>> order;
    std::set<IBaseFilter*> seen;
    // Depth-first walk along connected outputs. A filter is appended only after everything it
    // feeds, so A→B→C gives C, B, A. The seen set stops revisits and cycles, and peers outside the
    // graph are not followed.
    std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
        if (!seen.insert(f).second) return;
        for (auto& pin : PinsOf(f)) {
            if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
            ComPtr<IPin> peer;
            if (FAILED(pin->ConnectedTo(peer.Put())) || !peer) continue;
            ComPtr<IBaseFilter> down = FilterOf(peer.Get());
            if (down && InGraph(down.Get())) visit(down.Get());
        }
        order.emplace_back(f);
    };
    // Starting from every list entry also covers unconnected filters and separate chains.
    for (const auto& e : m_filters) visit(e.filter.Get());
    return order;
}

bool CFilterGraph::IsRenderer(IBaseFilter* f) {
    // A filter qualifies only with a connected input. Without output pins it is a renderer; with
    // outputs it needs the misc renderer flag.
    bool input = false, output = false;
    for (auto& pin : PinsOf(f)) {
        if (DirectionOf(pin.Get()) == PINDIR_OUTPUT) output = true;
        else if (IsConnected(pin.Get())) input = true;
    }
    if (!input) return false;
    if (!output) return true;
    auto flags = QueryAs<IAMFilterMiscFlags>(f);
    return flags && (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER);
}

HRESULT CFilterGraph::ChooseClock() {
    ComPtr<IReferenceClock> chosen;
    auto order = DownstreamFirst();
    auto connected = [&](IBaseFilter* f) {
        for (auto& pin : PinsOf(f))
            if (IsConnected(pin.Get())) return true;
        return false;
    };
    // Pass 0 looks at connected filters and pass 1 at unconnected ones, each in downstream-first
    // order. The clock-offering filter nearest the end of a connected chain therefore wins.
    for (int pass = 0; pass < 2 && !chosen; ++pass) {
        for (auto& f : order) {
            if (connected(f.Get()) != (pass == 0)) continue;
            if (auto clock = QueryAs<IReferenceClock>(f.Get())) {
                chosen = clock;
                break;
            }
        }
    }
    if (!chosen) {
        // With no clock among the filters, one system clock is made once and kept for later
        // choices.
        if (!m_systemClock) {
            HRESULT hr = CreateSystemClock(m_systemClock.Put());
            if (FAILED(hr)) return hr;
        }
        chosen = m_systemClock;
    }
    m_clock = chosen;
    // Every filter, connected or not, is given the chosen clock.
    for (const auto& e : m_filters) e.filter->SetSyncSource(m_clock.Get());
    return S_OK;
}

HRESULT CFilterGraph::PauseFromStopped() {
    HRESULT hr = ChooseClock();
    if (FAILED(hr)) return hr;
    std::set<IBaseFilter*> renderers;
    for (const auto& e : m_filters)
        if (IsRenderer(e.filter.Get())) renderers.insert(e.filter.Get());
    {
        std::lock_guard<std::mutex> g(m_evLock);
        // The renderer set is swapped in under m_evLock, the lock guarding all event state.
        m_renderers = std::move(renderers);
    }
    ResetCompletion();
    // Starting from stopped always begins at stream time 0.
    m_rtPausedStream = 0;
    for (auto& f : DownstreamFirst()) {
        hr = f->Pause();
        if (FAILED(hr)) {
            StopAll();
            return hr;
        }
    }
    m_state = State_Paused;
    {
        std::lock_guard<std::mutex> g(m_evLock);
        // Nothing to wait for: the graph is complete at once.
        if (m_renderers.empty() && m_defaultComplete) {
            m_completeSent = true;
            PushEvent({EC_COMPLETE, S_OK, 0});
        }
    }
    return S_OK;
}

void CFilterGraph::StopAll() {
    // Results of Stop are ignored; the state becomes Stopped regardless.
    for (auto& f : DownstreamFirst()) f->Stop();
    m_state = State_Stopped;
}

REFERENCE_TIME CFilterGraph::StreamTimeNow() {
    if (!m_clock) return 0;
    REFERENCE_TIME now = 0;
    m_clock->GetTime(&now);
    // Clamped at 0 during the run delay. Example: 3 ms after Run with nothing played, now -
    // m_tStart is -7 ms, and 0 is returned.
    return std::max<REFERENCE_TIME>(0, now - m_tStart);
}

void CFilterGraph::Teardown() {
    CAutoLock lock(&m_csGraph);
    StopAll();
    // Connected pins hold each other's filters: break every link.
    for (const auto& e : m_filters) {
        for (auto& pin : PinsOf(e.filter.Get())) {
            ComPtr<IPin> peer;
            if (SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer) {
                peer->Disconnect();
                pin->Disconnect();
            }
        }
    }
    // Clock and graph are cleared on every filter before the list drops its references.
    for (const auto& e : m_filters) {
        e.filter->SetSyncSource(nullptr);
        e.filter->JoinFilterGraph(nullptr, nullptr);
    }
    m_filters.clear();
    m_clock.Reset();
    m_systemClock.Reset();
}

}  // namespace plumtree::graph_detail

namespace plumtree {

using graph_detail::CFilterGraph;

HRESULT CreateFilterGraph(IGraphBuilder** ppGraph) {
    if (!ppGraph) return E_POINTER;
    *ppGraph = nullptr;
    // On a failed allocation the call returns E_OUTOFMEMORY and *ppGraph stays null.
    auto* g = new (std::nothrow) CFilterGraph();
    if (!g) return E_OUTOFMEMORY;
    return g->NonDelegatingQueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(ppGraph));
}

HRESULT CreateFilgraphManager(IMediaControl** ppControl) {
    if (!ppControl) return E_POINTER;
    *ppControl = nullptr;
    auto* g = new (std::nothrow) CFilterGraph();
    if (!g) return E_OUTOFMEMORY;
    // Makes the same kind of object as CreateFilterGraph, handed out as IMediaControl.
    return g->NonDelegatingQueryInterface(IID_IMediaControl, reinterpret_cast<void**>(ppControl));
}

namespace {

// CoCreateInstance makes the graph manager like any class.
const bool g_graphClassAdded = (AddBuiltinClass(CLSID_FilterGraph,
                                                [](REFIID riid, void** ppv) -> HRESULT {
                                                    ComPtr<IGraphBuilder> graph;
                                                    HRESULT hr = CreateFilterGraph(graph.Put());
                                                    if (FAILED(hr)) return hr;
                                                    // The requested interface comes from a fresh graph;
                                                    // the local ComPtr's own reference goes when the
                                                    // lambda returns.
                                                    return graph->QueryInterface(riid, ppv);
                                                }),
                                true);

}  // namespace

}  // namespace plumtree
