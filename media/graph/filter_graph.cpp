#include "media/graph/filter_graph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "media/automation/info_objects.h"
#include "media/base/enumerators_internal.h"
#include "media/base/system_clock.h"
#include "media/com/com_ptr.h"
#include "media/registry/filter_registry.h"
#include "media/registry/module_loader.h"

namespace plumtree {

namespace {

constexpr int kMaxChainDepth = 6;
// Stream time starts this far after the call, so every filter has run.
constexpr REFERENCE_TIME kRunDelay = 10 * MILLISECONDS;

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* f) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    if (FAILED(f->EnumPins(e.Put())) || !e) return pins;
    IPin* raw = nullptr;
    while (e->Next(1, &raw, nullptr) == S_OK) pins.push_back(ComPtr<IPin>::Attach(raw));
    return pins;
}

PIN_DIRECTION DirectionOf(IPin* p) {
    PIN_DIRECTION d = PINDIR_INPUT;
    p->QueryDirection(&d);
    return d;
}

bool IsConnected(IPin* p) {
    ComPtr<IPin> peer;
    return SUCCEEDED(p->ConnectedTo(peer.Put())) && peer;
}

ComPtr<IBaseFilter> FilterOf(IPin* p) {
    PIN_INFO pi{};
    if (FAILED(p->QueryPinInfo(&pi))) return {};
    return ComPtr<IBaseFilter>::Attach(pi.pFilter);
}

std::vector<std::pair<GUID, GUID>> TypesOf(IPin* p) {
    std::vector<std::pair<GUID, GUID>> types;
    ComPtr<IEnumMediaTypes> e;
    if (FAILED(p->EnumMediaTypes(e.Put())) || !e) return types;
    AM_MEDIA_TYPE* mt = nullptr;
    while (e->Next(1, &mt, nullptr) == S_OK) {
        types.emplace_back(mt->majortype, mt->subtype);
        DeleteMediaType(mt);
    }
    return types;
}

bool GuidMatches(const GUID& a, const GUID& b) { return a == GUID_NULL || b == GUID_NULL || a == b; }

// Whether a registered filter has an input pin for one of the offered types.
bool AcceptsAny(const RegisteredFilter& f, const std::vector<std::pair<GUID, GUID>>& offered) {
    for (const RegisteredPin& p : f.pins) {
        if (p.output) continue;
        if (offered.empty() || p.mediaTypes.empty()) return true;
        for (const auto& [major, sub] : p.mediaTypes)
            for (const auto& [om, os] : offered)
                if (GuidMatches(major, om) && GuidMatches(sub, os)) return true;
    }
    return false;
}

struct Event {
    LONG code;
    LONG_PTR p1;
    LONG_PTR p2;
};

class CFilterGraph : public CUnknown,
                     public IGraphBuilder,
                     public IMediaEventSink,
                     public IMediaControl,
                     public IMediaEvent,
                     public IMediaPosition {
public:
    CFilterGraph() : CUnknown("filter graph", nullptr) {}
    ~CFilterGraph() override { Teardown(); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
        if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
        if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
        if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
        if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), ppv);
        if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // ---- IFilterGraph ----

    HRESULT AddFilter(IBaseFilter* pFilter, const char* pName) override {
        if (!pFilter) return E_POINTER;
        CAutoLock lock(&m_csGraph);
        for (const auto& e : m_filters)
            if (e.filter.Get() == pFilter) return VFW_E_DUPLICATE_NAME;
        std::string base = (pName && *pName) ? pName : "Filter";
        std::string name = base;
        HRESULT result = S_OK;
        for (int n = 1; NameInUse(name); ++n) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, " %04d", n);
            name = base + suffix;
            result = VFW_S_DUPLICATE_NAME;
        }
        HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
        if (FAILED(hr)) return hr;
        m_filters.push_back({ComPtr<IBaseFilter>(pFilter), name});
        if (m_log) m_log->added.push_back(pFilter);
        // A filter joining a graph that has a clock follows it.
        if (m_clock) pFilter->SetSyncSource(m_clock.Get());
        return result;
    }

    HRESULT RemoveFilter(IBaseFilter* pFilter) override {
        if (!pFilter) return E_POINTER;
        CAutoLock lock(&m_csGraph);
        auto it = std::find_if(m_filters.begin(), m_filters.end(),
                               [&](const FilterEntry& e) { return e.filter.Get() == pFilter; });
        if (it == m_filters.end()) return VFW_E_NOT_FOUND;
        ComPtr<IBaseFilter> keep = it->filter;
        pFilter->Stop();
        for (auto& pin : PinsOf(pFilter)) {
            ComPtr<IPin> peer;
            if (SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer) {
                peer->Disconnect();
                pin->Disconnect();
            }
        }
        pFilter->SetSyncSource(nullptr);
        pFilter->JoinFilterGraph(nullptr, nullptr);
        m_filters.erase(std::find_if(m_filters.begin(), m_filters.end(),
                                     [&](const FilterEntry& e) { return e.filter.Get() == pFilter; }));
        return S_OK;
    }

    HRESULT EnumFilters(IEnumFilters** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        CAutoLock lock(&m_csGraph);
        std::vector<ComPtr<IBaseFilter>> list;
        for (const auto& e : m_filters) list.push_back(e.filter);
        auto* e = new (std::nothrow) CEnumFilters(std::move(list));
        if (!e) return E_OUTOFMEMORY;
        return e->NonDelegatingQueryInterface(IID_IEnumFilters, reinterpret_cast<void**>(ppEnum));
    }

    HRESULT FindFilterByName(const char* pName, IBaseFilter** ppFilter) override {
        if (!pName || !ppFilter) return E_POINTER;
        CAutoLock lock(&m_csGraph);
        *ppFilter = nullptr;
        for (const auto& e : m_filters)
            if (e.name == pName) return e.filter.CopyTo(ppFilter);
        return VFW_E_NOT_FOUND;
    }

    HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override {
        if (!ppinOut || !ppinIn) return E_POINTER;
        CAutoLock lock(&m_csGraph);
        if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
        if (DirectionOf(ppinOut) != PINDIR_OUTPUT || DirectionOf(ppinIn) != PINDIR_INPUT)
            return VFW_E_INVALID_DIRECTION;
        if (!InGraph(FilterOf(ppinOut).Get()) || !InGraph(FilterOf(ppinIn).Get())) return VFW_E_NOT_IN_GRAPH;
        return ConnectPins(ppinOut, ppinIn, pmt);
    }

    HRESULT Reconnect(IPin* ppin) override {
        if (!ppin) return E_POINTER;
        CAutoLock lock(&m_csGraph);
        if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
        ComPtr<IPin> peer;
        if (FAILED(ppin->ConnectedTo(peer.Put())) || !peer) return VFW_E_NOT_CONNECTED;
        CMediaType mt;
        FreeMediaType(mt);
        ppin->ConnectionMediaType(&mt);
        ppin->Disconnect();
        peer->Disconnect();
        IPin* out = DirectionOf(ppin) == PINDIR_OUTPUT ? ppin : peer.Get();
        IPin* in = out == ppin ? peer.Get() : ppin;
        HRESULT hr = out->Connect(in, &mt);
        if (FAILED(hr)) hr = out->Connect(in, nullptr);
        return hr;
    }

    HRESULT Disconnect(IPin* ppin) override {
        if (!ppin) return E_POINTER;
        CAutoLock lock(&m_csGraph);
        if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
        return ppin->Disconnect();
    }

    HRESULT SetDefaultSyncSource() override {
        CAutoLock lock(&m_csGraph);
        return ChooseClock();
    }

    // ---- IGraphBuilder ----

    HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override {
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

    HRESULT Render(IPin* ppinOut) override {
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

    HRESULT RenderFile(const char* lpcwstrFile, const char*) override {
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

    HRESULT AddSourceFilter(const char* lpcwstrFileName, const char* lpcwstrFilterName,
                            IBaseFilter** ppFilter) override {
        if (!lpcwstrFileName || !ppFilter) return E_POINTER;
        *ppFilter = nullptr;
        auto clsid = SourceFilterForFile(ReadFilterRegistry(), lpcwstrFileName);
        if (!clsid) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
        ComPtr<IBaseFilter> filter;
        HRESULT hr = CoCreateInstance(*clsid, nullptr, IID_IBaseFilter, filter.PutVoid());
        if (FAILED(hr)) return hr;
        auto source = filter.As<IFileSourceFilter>();
        if (!source) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
        CAutoLock lock(&m_csGraph);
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

    HRESULT Abort() override { return S_OK; }
    HRESULT ShouldOperationContinue() override { return S_OK; }

    // ---- IMediaEventSink ----

    HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
        std::lock_guard<std::mutex> g(m_evLock);
        if (code == EC_COMPLETE && m_defaultComplete) {
            if (m_completeSent) return S_OK;
            auto* who = reinterpret_cast<IBaseFilter*>(p2);
            if (who && m_renderers.count(who)) m_completed.insert(who);
            else ++m_anonymousCompletions;
            if (m_completed.size() + m_anonymousCompletions >= m_renderers.size()) {
                m_completeSent = true;
                PushEvent({EC_COMPLETE, S_OK, 0});
            }
            return S_OK;
        }
        PushEvent({code, p1, p2});
        return S_OK;
    }

    // ---- IMediaControl ----

    HRESULT Run() override {
        CAutoLock lock(&m_csGraph);
        if (m_state == State_Running) return S_OK;
        if (m_state == State_Stopped) {
            HRESULT hr = PauseFromStopped();
            if (FAILED(hr)) return hr;
        }
        REFERENCE_TIME now = 0;
        m_clock->GetTime(&now);
        m_tStart = now + kRunDelay - m_rtPausedStream;
        for (auto& f : DownstreamFirst()) {
            HRESULT hr = f->Run(m_tStart);
            if (FAILED(hr)) {
                StopAll();
                return hr;
            }
        }
        m_state = State_Running;
        return S_OK;
    }

    HRESULT Pause() override {
        CAutoLock lock(&m_csGraph);
        if (m_state == State_Paused) return S_OK;
        if (m_state == State_Stopped) return PauseFromStopped();
        m_rtPausedStream = StreamTimeNow();
        for (auto& f : DownstreamFirst()) f->Pause();
        m_state = State_Paused;
        return S_OK;
    }

    HRESULT Stop() override {
        CAutoLock lock(&m_csGraph);
        if (m_state == State_Stopped) return S_OK;
        // The next run continues where this one ended.
        REFERENCE_TIME position = CurrentPositionNow();
        StopAll();
        m_rtStartPos = position;
        for (auto& pin : SeekablePins()) {
            LONGLONG pos = position;
            pin->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        }
        return S_OK;
    }

    HRESULT GetState(LONG, OAFilterState* pfs) override {
        if (!pfs) return E_POINTER;
        *pfs = m_state;
        return S_OK;
    }

    HRESULT RenderFile(const std::string& strFilename) override { return RenderFile(strFilename.c_str(), nullptr); }

    HRESULT AddSourceFilter(const std::string& strFilename, IFilterInfo** ppUnk) override {
        if (!ppUnk) return E_POINTER;
        *ppUnk = nullptr;
        ComPtr<IBaseFilter> filter;
        HRESULT hr = AddSourceFilter(strFilename.c_str(), strFilename.c_str(), filter.Put());
        if (FAILED(hr)) return hr;
        return CreateFilterInfo(this, filter.Get(), ppUnk);
    }

    HRESULT get_FilterCollection(IAMCollection** ppUnk) override {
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

    HRESULT get_RegFilterCollection(IAMCollection** ppUnk) override {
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

    HRESULT StopWhenReady() override { return Stop(); }

    // ---- IMediaEvent ----

    HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override {
        if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
        std::unique_lock<std::mutex> g(m_evLock);
        if (!WaitForEvent(g, msTimeout)) {
            *lEventCode = 0;
            return E_ABORT;
        }
        Event e = m_events.front();
        m_events.pop_front();
        *lEventCode = e.code;
        *lParam1 = e.p1;
        *lParam2 = e.p2;
        return S_OK;
    }

    HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) override {
        if (!pEvCode) return E_POINTER;
        *pEvCode = 0;
        if (m_state != State_Running) return VFW_E_WRONG_STATE;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout);
        std::unique_lock<std::mutex> g(m_evLock);
        for (;;) {
            while (!m_events.empty()) {
                Event e = m_events.front();
                m_events.pop_front();
                if (e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT) {
                    *pEvCode = e.code;
                    return S_OK;
                }
            }
            if (msTimeout < 0) m_evCv.wait(g);
            else if (m_evCv.wait_until(g, deadline) == std::cv_status::timeout && m_events.empty()) return E_ABORT;
        }
    }

    HRESULT CancelDefaultHandling(LONG lEvCode) override {
        if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
        std::lock_guard<std::mutex> g(m_evLock);
        m_defaultComplete = false;
        return S_OK;
    }

    HRESULT RestoreDefaultHandling(LONG lEvCode) override {
        if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
        std::lock_guard<std::mutex> g(m_evLock);
        m_defaultComplete = true;
        return S_OK;
    }

    HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

    // ---- IMediaPosition ----

    HRESULT get_Duration(REFTIME* plength) override {
        if (!plength) return E_POINTER;
        CAutoLock lock(&m_csGraph);
        auto pins = SeekablePins();
        if (pins.empty()) return E_NOTIMPL;
        LONGLONG longest = 0;
        for (auto& p : pins) {
            LONGLONG d = 0;
            if (SUCCEEDED(p->GetDuration(&d))) longest = std::max(longest, d);
        }
        *plength = static_cast<double>(longest) / UNITS;
        return S_OK;
    }

    HRESULT put_CurrentPosition(REFTIME llTime) override {
        CAutoLock lock(&m_csGraph);
        auto pins = SeekablePins();
        if (pins.empty()) return E_NOTIMPL;
        REFERENCE_TIME target = std::llround(llTime * UNITS);
        if (target < 0) target = 0;
        FILTER_STATE was = m_state;
        if (was == State_Running) {
            for (auto& f : DownstreamFirst()) f->Pause();
            m_state = State_Paused;
        }
        HRESULT result = S_OK;
        for (auto& p : pins) {
            LONGLONG pos = target;
            HRESULT hr = p->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        LONGLONG stop = StopPosition(pins);
        m_rtStartPos = std::min<REFERENCE_TIME>(target, stop);
        m_rtPausedStream = 0;
        ResetCompletion();
        if (was == State_Running) {
            m_state = State_Paused;
            HRESULT hr = Run();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        return result;
    }

    HRESULT get_CurrentPosition(REFTIME* pllTime) override {
        if (!pllTime) return E_POINTER;
        CAutoLock lock(&m_csGraph);
        if (SeekablePins().empty()) return E_NOTIMPL;
        *pllTime = static_cast<double>(CurrentPositionNow()) / UNITS;
        return S_OK;
    }

    HRESULT get_StopTime(REFTIME* pllTime) override {
        if (!pllTime) return E_POINTER;
        CAutoLock lock(&m_csGraph);
        auto pins = SeekablePins();
        if (pins.empty()) return E_NOTIMPL;
        *pllTime = static_cast<double>(StopPosition(pins)) / UNITS;
        return S_OK;
    }

    HRESULT put_StopTime(REFTIME llTime) override {
        CAutoLock lock(&m_csGraph);
        auto pins = SeekablePins();
        if (pins.empty()) return E_NOTIMPL;
        HRESULT result = S_OK;
        for (auto& p : pins) {
            LONGLONG stop = std::llround(llTime * UNITS);
            HRESULT hr = p->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        return result;
    }

    HRESULT get_Rate(double* pdRate) override {
        if (!pdRate) return E_POINTER;
        *pdRate = 1.0;
        return S_OK;
    }

    HRESULT CanSeekForward(LONG* p) override {
        if (!p) return E_POINTER;
        CAutoLock lock(&m_csGraph);
        *p = SeekablePins().empty() ? 0 : -1;
        return S_OK;
    }

    HRESULT CanSeekBackward(LONG* p) override { return CanSeekForward(p); }

private:
    struct FilterEntry {
        ComPtr<IBaseFilter> filter;
        std::string name;
    };

    // What a build step did, so a failed branch can be taken back.
    struct BuildLog {
        std::vector<IBaseFilter*> added;
        std::vector<std::pair<ComPtr<IPin>, ComPtr<IPin>>> connected;
    };

    class Transaction {
    public:
        Transaction(CFilterGraph* g, BuildLog* log) : m_g(g), m_prev(g->m_log), m_log(log) {
            if (m_prev) {
                m_addedMark = m_prev->added.size();
                m_connMark = m_prev->connected.size();
                m_log = m_prev;
            } else {
                g->m_log = log;
            }
        }
        ~Transaction() {
            if (!m_prev) m_g->m_log = nullptr;
        }
        void Rollback() {
            BuildLog* log = m_log;
            while (log->connected.size() > m_connMark) {
                auto [out, in] = log->connected.back();
                log->connected.pop_back();
                in->Disconnect();
                out->Disconnect();
            }
            while (log->added.size() > m_addedMark) {
                IBaseFilter* f = log->added.back();
                log->added.pop_back();
                m_g->RemoveFilter(f);
            }
        }

    private:
        CFilterGraph* m_g;
        BuildLog* m_prev;
        BuildLog* m_log;
        size_t m_addedMark = 0;
        size_t m_connMark = 0;
    };

    bool NameInUse(const std::string& name) const {
        return std::any_of(m_filters.begin(), m_filters.end(), [&](const FilterEntry& e) { return e.name == name; });
    }

    bool InGraph(IBaseFilter* f) const {
        return f && std::any_of(m_filters.begin(), m_filters.end(),
                                [&](const FilterEntry& e) { return e.filter.Get() == f; });
    }

    HRESULT ConnectPins(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) {
        HRESULT hr = out->Connect(in, pmt);
        if (SUCCEEDED(hr) && m_log) m_log->connected.emplace_back(ComPtr<IPin>(out), ComPtr<IPin>(in));
        return hr;
    }

    // Connects `out` to `target` (or, without a target, to renderers),
    // through filters of the graph first, then registered ones by merit.
    HRESULT Build(IPin* out, IPin* target, int depth, std::vector<CLSID>& chain) {
        if (target && SUCCEEDED(ConnectPins(out, target, nullptr))) return S_OK;
        if (depth >= kMaxChainDepth) return VFW_E_CANNOT_CONNECT;

        ComPtr<IBaseFilter> own = FilterOf(out);
        ComPtr<IBaseFilter> targetFilter = target ? FilterOf(target) : ComPtr<IBaseFilter>();

        std::vector<ComPtr<IBaseFilter>> present;
        for (const auto& e : m_filters)
            if (e.filter != own && e.filter != targetFilter) present.push_back(e.filter);
        for (auto& f : present) {
            if (!InGraph(f.Get())) continue;  // removed by a rolled-back branch
            HRESULT hr = TryThrough(out, f.Get(), target, depth, chain);
            if (SUCCEEDED(hr)) return hr;
        }

        auto offered = TypesOf(out);
        for (const RegisteredFilter& rf : FiltersByMerit(ReadFilterRegistry())) {
            if (rf.merit <= MERIT_DO_NOT_USE) continue;
            if (!AcceptsAny(rf, offered)) continue;
            if (std::find(chain.begin(), chain.end(), rf.clsid) != chain.end()) continue;
            Transaction tx(this, nullptr);
            ComPtr<IBaseFilter> f;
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
    HRESULT TryThrough(IPin* out, IBaseFilter* f, IPin* target, int depth, std::vector<CLSID>& chain) {
        for (auto& in : PinsOf(f)) {
            if (DirectionOf(in.Get()) != PINDIR_INPUT || IsConnected(in.Get())) continue;
            Transaction tx(this, nullptr);
            if (FAILED(ConnectPins(out, in.Get(), nullptr))) continue;
            HRESULT hr = target ? ConnectOnward(f, target, depth, chain) : RenderOutputs(f, depth, chain);
            if (SUCCEEDED(hr)) return hr;
            tx.Rollback();
        }
        return VFW_E_CANNOT_CONNECT;
    }

    HRESULT ConnectOnward(IBaseFilter* f, IPin* target, int depth, std::vector<CLSID>& chain) {
        for (auto& o : PinsOf(f)) {
            if (DirectionOf(o.Get()) != PINDIR_OUTPUT || IsConnected(o.Get())) continue;
            Transaction tx(this, nullptr);
            if (SUCCEEDED(Build(o.Get(), target, depth + 1, chain))) return S_OK;
            tx.Rollback();
        }
        return VFW_E_CANNOT_CONNECT;
    }

    // Renders every free output of f; a filter without outputs is a renderer.
    HRESULT RenderOutputs(IBaseFilter* f, int depth, std::vector<CLSID>& chain) {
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
        if (outputs == 0 || rendered == outputs) return S_OK;
        return rendered > 0 ? VFW_S_PARTIAL_RENDER : VFW_E_CANNOT_RENDER;
    }

    // Filters ordered so that each comes before those upstream of it.
    std::vector<ComPtr<IBaseFilter>> DownstreamFirst() {
        std::vector<ComPtr<IBaseFilter>> order;
        std::set<IBaseFilter*> seen;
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
        for (const auto& e : m_filters) visit(e.filter.Get());
        return order;
    }

    bool IsRenderer(IBaseFilter* f) {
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

    HRESULT ChooseClock() {
        ComPtr<IReferenceClock> chosen;
        auto order = DownstreamFirst();
        auto connected = [&](IBaseFilter* f) {
            for (auto& pin : PinsOf(f))
                if (IsConnected(pin.Get())) return true;
            return false;
        };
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
            if (!m_systemClock) {
                HRESULT hr = CreateSystemClock(m_systemClock.Put());
                if (FAILED(hr)) return hr;
            }
            chosen = m_systemClock;
        }
        m_clock = chosen;
        for (const auto& e : m_filters) e.filter->SetSyncSource(m_clock.Get());
        return S_OK;
    }

    HRESULT PauseFromStopped() {
        HRESULT hr = ChooseClock();
        if (FAILED(hr)) return hr;
        std::set<IBaseFilter*> renderers;
        for (const auto& e : m_filters)
            if (IsRenderer(e.filter.Get())) renderers.insert(e.filter.Get());
        {
            std::lock_guard<std::mutex> g(m_evLock);
            m_renderers = std::move(renderers);
        }
        ResetCompletion();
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

    void StopAll() {
        for (auto& f : DownstreamFirst()) f->Stop();
        m_state = State_Stopped;
    }

    void ResetCompletion() {
        std::lock_guard<std::mutex> g(m_evLock);
        m_completed.clear();
        m_anonymousCompletions = 0;
        m_completeSent = false;
        // Completion belongs to the stream that just ended.
        std::erase_if(m_events, [](const Event& e) { return e.code == EC_COMPLETE; });
    }

    void PushEvent(const Event& e) {
        m_events.push_back(e);
        m_evCv.notify_all();
    }

    bool WaitForEvent(std::unique_lock<std::mutex>& g, LONG msTimeout) {
        if (msTimeout < 0) {
            m_evCv.wait(g, [&] { return !m_events.empty(); });
            return true;
        }
        return m_evCv.wait_for(g, std::chrono::milliseconds(msTimeout), [&] { return !m_events.empty(); });
    }

    std::vector<ComPtr<IMediaSeeking>> SeekablePins() {
        std::vector<ComPtr<IMediaSeeking>> pins;
        for (const auto& e : m_filters)
            for (auto& pin : PinsOf(e.filter.Get()))
                if (DirectionOf(pin.Get()) == PINDIR_OUTPUT && IsConnected(pin.Get()))
                    if (auto s = pin.As<IMediaSeeking>()) pins.push_back(s);
        return pins;
    }

    LONGLONG StopPosition(const std::vector<ComPtr<IMediaSeeking>>& pins) {
        LONGLONG stop = 0;
        for (auto& p : pins) {
            LONGLONG s = 0;
            if (SUCCEEDED(p->GetStopPosition(&s))) stop = std::max(stop, s);
        }
        return stop;
    }

    REFERENCE_TIME StreamTimeNow() {
        if (!m_clock) return 0;
        REFERENCE_TIME now = 0;
        m_clock->GetTime(&now);
        return std::max<REFERENCE_TIME>(0, now - m_tStart);
    }

    REFERENCE_TIME CurrentPositionNow() {
        auto pins = SeekablePins();
        REFERENCE_TIME stop = pins.empty() ? 0x7FFFFFFFFFFFFFFF : StopPosition(pins);
        {
            std::lock_guard<std::mutex> g(m_evLock);
            if (m_completeSent && m_state != State_Stopped) return stop;
        }
        REFERENCE_TIME pos = m_rtStartPos;
        if (m_state == State_Running) pos += StreamTimeNow();
        else if (m_state == State_Paused) pos += m_rtPausedStream;
        return std::min(pos, stop);
    }

    void Teardown() {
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
        for (const auto& e : m_filters) {
            e.filter->SetSyncSource(nullptr);
            e.filter->JoinFilterGraph(nullptr, nullptr);
        }
        m_filters.clear();
        m_clock.Reset();
        m_systemClock.Reset();
    }

    CCritSec m_csGraph;
    std::vector<FilterEntry> m_filters;
    std::atomic<FILTER_STATE> m_state{State_Stopped};
    ComPtr<IReferenceClock> m_clock;
    ComPtr<IReferenceClock> m_systemClock;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_rtPausedStream = 0;  // stream time reached when paused
    REFERENCE_TIME m_rtStartPos = 0;      // position at stream time 0
    BuildLog* m_log = nullptr;

    std::mutex m_evLock;  // never held while calling into filters
    std::condition_variable m_evCv;
    std::deque<Event> m_events;
    std::set<IBaseFilter*> m_renderers;
    std::set<IBaseFilter*> m_completed;
    size_t m_anonymousCompletions = 0;
    bool m_completeSent = false;
    bool m_defaultComplete = true;
};

}  // namespace

HRESULT CreateFilterGraph(IGraphBuilder** ppGraph) {
    if (!ppGraph) return E_POINTER;
    *ppGraph = nullptr;
    auto* g = new (std::nothrow) CFilterGraph();
    if (!g) return E_OUTOFMEMORY;
    return g->NonDelegatingQueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(ppGraph));
}

HRESULT CreateFilgraphManager(IMediaControl** ppControl) {
    if (!ppControl) return E_POINTER;
    *ppControl = nullptr;
    auto* g = new (std::nothrow) CFilterGraph();
    if (!g) return E_OUTOFMEMORY;
    return g->NonDelegatingQueryInterface(IID_IMediaControl, reinterpret_cast<void**>(ppControl));
}

}  // namespace plumtree
