// The graph manager class, shared by the files that implement it:
// filter_graph.cpp (filter list, state, clock), auto_connect.cpp,
// graph_events.cpp and graph_position.cpp.
#pragma once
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

#include "media/base/enumerators_internal.h"
#include "media/base/system_clock.h"
#include "media/com/com_ptr.h"
#include "media/registry/filter_registry.h"
#include "media/registry/module_loader.h"

namespace plumtree::graph_detail {

inline std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* f) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    if (FAILED(f->EnumPins(e.Put())) || !e) return pins;
    IPin* raw = nullptr;
    while (e->Next(1, &raw, nullptr) == S_OK) pins.push_back(ComPtr<IPin>::Attach(raw));
    return pins;
}

inline PIN_DIRECTION DirectionOf(IPin* p) {
    PIN_DIRECTION d = PINDIR_INPUT;
    // If QueryDirection fails, the pin keeps the default and is treated as an input.
    p->QueryDirection(&d);
    return d;
}

inline bool IsConnected(IPin* p) {
    ComPtr<IPin> peer;
    // The peer reference from ConnectedTo is released by the ComPtr, so checking changes no
    // counts.
    return SUCCEEDED(p->ConnectedTo(peer.Put())) && peer;
}

inline ComPtr<IBaseFilter> FilterOf(IPin* p) {
    PIN_INFO pi{};
    if (FAILED(p->QueryPinInfo(&pi))) return {};
    // Adopts the filter reference that QueryPinInfo stored. If the call fails, the result is a
    // null pointer.
    return ComPtr<IBaseFilter>::Attach(pi.pFilter);
}

struct Event {
    // One queued event: its code and two parameters.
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
    // A null outer unknown means the graph is never aggregated.
    CFilterGraph() : CUnknown("filter graph", nullptr) {}
    // Teardown breaks the pin links, which would otherwise keep the filters referencing each
    // other.
    ~CFilterGraph() override { Teardown(); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ---- IFilterGraph ----

    HRESULT AddFilter(IBaseFilter* pFilter, const char* pName) override;
    HRESULT RemoveFilter(IBaseFilter* pFilter) override;
    HRESULT EnumFilters(IEnumFilters** ppEnum) override;
    HRESULT FindFilterByName(const char* pName, IBaseFilter** ppFilter) override;
    HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Reconnect(IPin* ppin) override;
    HRESULT Disconnect(IPin* ppin) override;
    HRESULT SetDefaultSyncSource() override;

    // ---- IGraphBuilder ----

    HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override;
    HRESULT Render(IPin* ppinOut) override;
    HRESULT RenderFile(const char* lpcwstrFile, const char*) override;
    HRESULT AddSourceFilter(const char* lpcwstrFileName, const char* lpcwstrFilterName, IBaseFilter** ppFilter) override;
    HRESULT Abort() override { return S_OK; }
    HRESULT ShouldOperationContinue() override { return S_OK; }

    // ---- IMediaEventSink ----

    HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override;

    // ---- IMediaControl ----

    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG, OAFilterState* pfs) override;
    // The automation form, passing the string to the two-argument RenderFile.
    HRESULT RenderFile(const std::string& strFilename) override { return RenderFile(strFilename.c_str(), nullptr); }

    HRESULT AddSourceFilter(const std::string& strFilename, IFilterInfo** ppUnk) override;
    HRESULT get_FilterCollection(IAMCollection** ppUnk) override;
    HRESULT get_RegFilterCollection(IAMCollection** ppUnk) override;
    HRESULT StopWhenReady() override { return Stop(); }

    // ---- IMediaEvent ----

    HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
    HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
    HRESULT CancelDefaultHandling(LONG lEvCode) override;
    HRESULT RestoreDefaultHandling(LONG lEvCode) override;
    HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

    // ---- IMediaPosition ----

    HRESULT get_Duration(REFTIME* plength) override;
    HRESULT put_CurrentPosition(REFTIME llTime) override;
    HRESULT get_CurrentPosition(REFTIME* pllTime) override;
    HRESULT get_StopTime(REFTIME* pllTime) override;
    HRESULT put_StopTime(REFTIME llTime) override;
    HRESULT get_Rate(double* pdRate) override;
    HRESULT CanSeekForward(LONG* p) override;
    // Backward seeking is reported exactly as forward seeking.
    HRESULT CanSeekBackward(LONG* p) override { return CanSeekForward(p); }

private:
    struct FilterEntry {
        ComPtr<IBaseFilter> filter;
        std::string name;
    };

    // What a build step did, so a failed branch can be taken back.
    struct BuildLog {
        // These are raw pointers; the graph's filter list holds the references while they are
        // logged.
        std::vector<IBaseFilter*> added;
        std::vector<std::pair<ComPtr<IPin>, ComPtr<IPin>>> connected;
    };

    class Transaction {
    public:
        // Only the outermost Transaction installs its log in m_log and clears it on exit. Nested
        // ones share that log and remember its sizes as marks. Rollback undoes whatever was logged
        // after the marks, links first, then filters. Example: with marks 2 links and 1 filter,
        // and 5 links and 3 filters logged, it undoes 3 links and removes 2 filters.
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
            // Entries are popped as they are undone, so an outer Rollback never undoes them twice.
            // Links go newest first.
            while (log->connected.size() > m_connMark) {
                auto [out, in] = log->connected.back();
                log->connected.pop_back();
                in->Disconnect();
                out->Disconnect();
            }
            while (log->added.size() > m_addedMark) {
                IBaseFilter* f = log->added.back();
                log->added.pop_back();
                // RemoveFilter also stops the filter and cuts any links it has outside the log.
                m_g->RemoveFilter(f);
            }
        }

    private:
        CFilterGraph* m_g;
        BuildLog* m_prev;
        BuildLog* m_log;
        // Marks stay 0 for the outermost Transaction, so its Rollback empties the whole log.
        size_t m_addedMark = 0;
        size_t m_connMark = 0;
    };

    // filter_graph.cpp
    bool NameInUse(const std::string& name) const;
    bool InGraph(IBaseFilter* f) const;
    std::vector<ComPtr<IBaseFilter>> DownstreamFirst();
    bool IsRenderer(IBaseFilter* f);
    HRESULT ChooseClock();
    HRESULT PauseFromStopped();
    void StopAll();
    REFERENCE_TIME StreamTimeNow();
    void Teardown();

    // auto_connect.cpp
    HRESULT ConnectPins(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt);
    HRESULT Build(IPin* out, IPin* target, int depth, std::vector<CLSID>& chain);
    HRESULT TryThrough(IPin* out, IBaseFilter* f, IPin* target, int depth, std::vector<CLSID>& chain);
    HRESULT ConnectOnward(IBaseFilter* f, IPin* target, int depth, std::vector<CLSID>& chain);
    HRESULT RenderOutputs(IBaseFilter* f, int depth, std::vector<CLSID>& chain);

    // graph_events.cpp
    void ResetCompletion();
    void PushEvent(const Event& e);
    bool WaitForEvent(std::unique_lock<std::mutex>& g, LONG msTimeout);

    // graph_position.cpp
    std::vector<ComPtr<IMediaSeeking>> SeekablePins();
    LONGLONG StopPosition(const std::vector<ComPtr<IMediaSeeking>>& pins);
    REFERENCE_TIME CurrentPositionNow();

    CCritSec m_csGraph;
    std::vector<FilterEntry> m_filters;
    // Atomic so GetState can read it without m_csGraph.
    std::atomic<FILTER_STATE> m_state{State_Stopped};
    ComPtr<IReferenceClock> m_clock;
    ComPtr<IReferenceClock> m_systemClock;
    // The clock time at which stream time is 0 for the current run.
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_rtPausedStream = 0;  // stream time reached when paused
    REFERENCE_TIME m_rtStartPos = 0;      // position at stream time 0
    // Non-null only while an outermost Transaction is alive.
    BuildLog* m_log = nullptr;

    std::mutex m_evLock;  // never held while calling into filters
    std::condition_variable m_evCv;
    std::deque<Event> m_events;
    // Renderers found at the last pause from stopped. When the set is empty, that pause posts
    // EC_COMPLETE at once if default handling is on.
    std::set<IBaseFilter*> m_renderers;
    std::set<IBaseFilter*> m_completed;
    size_t m_anonymousCompletions = 0;
    // Set once EC_COMPLETE has been posted for the current run.
    bool m_completeSent = false;
    bool m_defaultComplete = true;
};

}  // namespace plumtree::graph_detail
