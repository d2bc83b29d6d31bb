// Graph events: the event sink, default EC_COMPLETE handling, GetEvent
// and WaitForCompletion.
#include "media/graph/filter_graph_internal.h"

namespace plumtree::graph_detail {

// Events go on the queue under m_evLock. While default handling is on, EC_COMPLETE from filters is
// counted instead of passed on. A single EC_COMPLETE with S_OK is queued once the completions
// reach the number of renderers. For example, with two renderers in m_renderers, the first one's
// report puts it in m_completed (1 < 2), and the second makes 2 >= 2 and queues the event.
HRESULT CFilterGraph::Notify(LONG code, LONG_PTR p1, LONG_PTR p2) {
    std::lock_guard<std::mutex> g(m_evLock);
    if (code == EC_COMPLETE && m_defaultComplete) {
        // Once sent, further completions are swallowed until ResetCompletion clears
        // m_completeSent.
        if (m_completeSent) return S_OK;
        auto* who = reinterpret_cast<IBaseFilter*>(p2);
        // m_completed is a set, so a repeat report from a known renderer adds nothing; a null or
        // unknown sender raises the anonymous count on every report.
        if (who && m_renderers.count(who)) m_completed.insert(who);
        else ++m_anonymousCompletions;
        if (m_completed.size() + m_anonymousCompletions >= m_renderers.size()) {
            m_completeSent = true;
            PushEvent({EC_COMPLETE, S_OK, 0});
        }
        return S_OK;
    }
    // Other codes, and EC_COMPLETE while default handling is cancelled, are queued with their
    // parameters unchanged.
    PushEvent({code, p1, p2});
    return S_OK;
}

HRESULT CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
    if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
    std::unique_lock<std::mutex> g(m_evLock);
    // A negative time-out waits without limit; on time-out only the code is written, as 0.
    if (!WaitForEvent(g, msTimeout)) {
        *lEventCode = 0;
        return E_ABORT;
    }
    // A true return from WaitForEvent means the queue is non-empty while the lock is still held.
    Event e = m_events.front();
    m_events.pop_front();
    *lEventCode = e.code;
    *lParam1 = e.p1;
    *lParam2 = e.p2;
    return S_OK;
}

HRESULT CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
    if (!pEvCode) return E_POINTER;
    *pEvCode = 0;
    if (m_state != State_Running) return VFW_E_WRONG_STATE;
    // The deadline is fixed once, so wakeups without an event do not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout);
    std::unique_lock<std::mutex> g(m_evLock);
    for (;;) {
        // Events other than the three ending codes are dropped here, so GetEvent will not see them
        // later.
        while (!m_events.empty()) {
            Event e = m_events.front();
            m_events.pop_front();
            if (e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT) {
                *pEvCode = e.code;
                return S_OK;
            }
        }
        // After a timeout, an event pushed just before the wakeup is still taken on the next pass.
        if (msTimeout < 0) m_evCv.wait(g);
        else if (m_evCv.wait_until(g, deadline) == std::cv_status::timeout && m_events.empty()) return E_ABORT;
    }
}

HRESULT CFilterGraph::CancelDefaultHandling(LONG lEvCode) {
    if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_evLock);
    // From now on, EC_COMPLETE notifications are queued as filters send them.
    m_defaultComplete = false;
    return S_OK;
}

HRESULT CFilterGraph::RestoreDefaultHandling(LONG lEvCode) {
    if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_evLock);
    m_defaultComplete = true;
    return S_OK;
}

// After a seek, this lets the renderer count start afresh so a new EC_COMPLETE can be sent.
void CFilterGraph::ResetCompletion() {
    std::lock_guard<std::mutex> g(m_evLock);
    m_completed.clear();
    m_anonymousCompletions = 0;
    m_completeSent = false;
    // Completion belongs to the stream that just ended.
    std::erase_if(m_events, [](const Event& e) { return e.code == EC_COMPLETE; });
}

void CFilterGraph::PushEvent(const Event& e) {
    // The caller must hold m_evLock; notify_all wakes waiters in both GetEvent and
    // WaitForCompletion.
    m_events.push_back(e);
    m_evCv.notify_all();
}

bool CFilterGraph::WaitForEvent(std::unique_lock<std::mutex>& g, LONG msTimeout) {
    if (msTimeout < 0) {
        m_evCv.wait(g, [&] { return !m_events.empty(); });
        return true;
    }
    // The predicate form rechecks the queue after each wakeup and returns false only if the
    // time-out passes with the queue still empty.
    return m_evCv.wait_for(g, std::chrono::milliseconds(msTimeout), [&] { return !m_events.empty(); });
}

}  // namespace plumtree::graph_detail
