// Graph position: IMediaPosition over the seekable connected output pins.
#include "media/graph/filter_graph_internal.h"

namespace plumtree::graph_detail {

// Reports the longest duration among the seekable pins, skipping pins whose GetDuration fails,
// converted from reference time to seconds by dividing by UNITS.
HRESULT CFilterGraph::get_Duration(REFTIME* plength) {
    if (!plength) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    auto pins = SeekablePins();
    // With no seekable pins the result is E_NOTIMPL and *plength is left untouched.
    if (pins.empty()) return E_NOTIMPL;
    LONGLONG longest = 0;
    for (auto& p : pins) {
        LONGLONG d = 0;
        if (SUCCEEDED(p->GetDuration(&d))) longest = std::max(longest, d);
    }
    *plength = static_cast<double>(longest) / UNITS;
    return S_OK;
}

HRESULT CFilterGraph::put_CurrentPosition(REFTIME llTime) {
    CAutoLock lock(&m_csGraph);
    auto pins = SeekablePins();
    if (pins.empty()) return E_NOTIMPL;
    // Seconds are converted to reference-time ticks, rounded to the nearest tick; negative targets
    // clamp to 0.
    REFERENCE_TIME target = std::llround(llTime * UNITS);
    if (target < 0) target = 0;
    FILTER_STATE was = m_state;
    // A running graph is paused, downstream filters first, for the seek and then restarted through
    // Run.
    if (was == State_Running) {
        for (auto& f : DownstreamFirst()) f->Pause();
        m_state = State_Paused;
    }
    HRESULT result = S_OK;
    for (auto& p : pins) {
        LONGLONG pos = target;
        HRESULT hr = p->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        // Every pin is still sought after a failure; the first failing HRESULT is the one
        // returned.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    LONGLONG stop = StopPosition(pins);
    // CurrentPositionNow adds stream time to this base. It is capped at the stop, so a seek past
    // the end reports the stop. The paused stream time is zeroed because none has passed since the
    // seek.
    m_rtStartPos = std::min<REFERENCE_TIME>(target, stop);
    m_rtPausedStream = 0;
    // Clears the completion state and any queued EC_COMPLETE, so the new segment can complete
    // again.
    ResetCompletion();
    if (was == State_Running) {
        m_state = State_Paused;
        HRESULT hr = Run();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

HRESULT CFilterGraph::get_CurrentPosition(REFTIME* pllTime) {
    if (!pllTime) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    if (SeekablePins().empty()) return E_NOTIMPL;
    *pllTime = static_cast<double>(CurrentPositionNow()) / UNITS;
    return S_OK;
}

HRESULT CFilterGraph::get_StopTime(REFTIME* pllTime) {
    if (!pllTime) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    auto pins = SeekablePins();
    if (pins.empty()) return E_NOTIMPL;
    *pllTime = static_cast<double>(StopPosition(pins)) / UNITS;
    return S_OK;
}

HRESULT CFilterGraph::put_StopTime(REFTIME llTime) {
    CAutoLock lock(&m_csGraph);
    auto pins = SeekablePins();
    if (pins.empty()) return E_NOTIMPL;
    HRESULT result = S_OK;
    for (auto& p : pins) {
        LONGLONG stop = std::llround(llTime * UNITS);
        // Only the stop moves; the current position is left as it is, and the first failure is
        // kept.
        HRESULT hr = p->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

HRESULT CFilterGraph::get_Rate(double* pdRate) {
    if (!pdRate) return E_POINTER;
    *pdRate = 1.0;
    return S_OK;
}

HRESULT CFilterGraph::CanSeekForward(LONG* p) {
    if (!p) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    *p = SeekablePins().empty() ? 0 : -1;
    return S_OK;
}

// Collects IMediaSeeking from each connected output pin of every filter; unconnected pins and pins
// without the interface are skipped. The callers here hold m_csGraph.
std::vector<ComPtr<IMediaSeeking>> CFilterGraph::SeekablePins() {
    std::vector<ComPtr<IMediaSeeking>> pins;
    for (const auto& e : m_filters)
        for (auto& pin : PinsOf(e.filter.Get()))
            if (DirectionOf(pin.Get()) == PINDIR_OUTPUT && IsConnected(pin.Get()))
                if (auto s = pin.As<IMediaSeeking>()) pins.push_back(s);
    return pins;
}

// Returns the latest stop among the pins, skipping failures; it is 0 if none succeed.
LONGLONG CFilterGraph::StopPosition(const std::vector<ComPtr<IMediaSeeking>>& pins) {
    LONGLONG stop = 0;
    for (auto& p : pins) {
        LONGLONG s = 0;
        if (SUCCEEDED(p->GetStopPosition(&s))) stop = std::max(stop, s);
    }
    return stop;
}

REFERENCE_TIME CFilterGraph::CurrentPositionNow() {
    auto pins = SeekablePins();
    // With no pins, the stop is the largest REFERENCE_TIME, so the min below leaves pos unchanged.
    REFERENCE_TIME stop = pins.empty() ? 0x7FFFFFFFFFFFFFFF : StopPosition(pins);
    {
        std::lock_guard<std::mutex> g(m_evLock);
        // Once EC_COMPLETE has gone out and the graph is not stopped, the stop position is
        // reported.
        if (m_completeSent && m_state != State_Stopped) return stop;
    }
    // For example, seek to 2 s and run for 1.5 s of stream time: 2 + 1.5 = 3.5 s, capped at the
    // stop. Paused adds the stream time saved in m_rtPausedStream; stopped reports the base alone.
    REFERENCE_TIME pos = m_rtStartPos;
    if (m_state == State_Running) pos += StreamTimeNow();
    else if (m_state == State_Paused) pos += m_rtPausedStream;
    return std::min(pos, stop);
}

}  // namespace plumtree::graph_detail
