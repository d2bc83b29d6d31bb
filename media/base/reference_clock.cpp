/*
 * Gives out a clock time from GetPrivateTime in 100-ns units and serves advises kept in a map
 * keyed by cookie. A single worker thread serves them. AddAdvise starts that thread when none is
 * running. The thread fires due one-shot events, releases periodic semaphores, then sleeps on a
 * condition variable until the next due time, a new advise or shutdown. Once the map is empty it
 * clears m_bThreadRunning under the lock and ends, so a later AddAdvise starts a fresh thread.
 */
#include "media/base/reference_clock.h"

#include <algorithm>
#include <chrono>

CBaseReferenceClock::CBaseReferenceClock(const char* pName, IUnknown* pUnk, HRESULT*) : CUnknown(pName, pUnk) {}

CBaseReferenceClock::~CBaseReferenceClock() { StopAdviseThread(); }

void CBaseReferenceClock::StopAdviseThread() {
    {
        // The flag and the empty map make the thread exit at its next check; the join is done
        // outside this scope because the thread needs the lock to see them.
        std::unique_lock<std::recursive_mutex> lk(Native());
        m_bShutdown = true;
        m_advises.clear();
        m_cvThread.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

void CBaseReferenceClock::Destroy() {
    StopAdviseThread();
    // The thread is joined before the memory goes; the destructor's later call finds nothing to
    // join.
    delete this;
}

HRESULT CBaseReferenceClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

REFERENCE_TIME CBaseReferenceClock::GetPrivateTime() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    // Nanoseconds divided by 100 give 100-ns units, e.g. 1,500 ns becomes 15.
    return static_cast<REFERENCE_TIME>(ns / 100);
}

HRESULT CBaseReferenceClock::GetTime(REFERENCE_TIME* pTime) {
    if (!pTime) return E_POINTER;
    CAutoLock lock(this);
    REFERENCE_TIME t = GetPrivateTime();
    HRESULT hr = S_OK;
    // If the private time did not pass the last reported value, that value is reported again with
    // S_FALSE, so readers never see time go back.
    if (!m_bGotTime || t > m_rtLastGotTime) {
        m_rtLastGotTime = t;
        m_bGotTime = true;
    } else {
        t = m_rtLastGotTime;
        hr = S_FALSE;
    }
    *pTime = t;
    return hr;
}

HRESULT CBaseReferenceClock::AddAdvise(const Advise& a, DWORD_PTR* pCookie) {
    std::unique_lock<std::recursive_mutex> lk(Native());
    if (m_bShutdown) return E_UNEXPECTED;
    // Cookies start at 1, so the 0 written on failure never names an advise.
    DWORD_PTR cookie = m_nextCookie++;
    m_advises.emplace(cookie, a);
    *pCookie = cookie;
    // A thread that ended by itself still leaves m_thread joinable, and assigning to a joinable
    // std::thread terminates the program.
    if (!m_bThreadRunning) {
        // A thread that found nothing to do has left (or is leaving) the lock.
        if (m_thread.joinable()) m_thread.join();
        // Set under the lock before the thread starts, so a concurrent AddAdvise notifies instead
        // of starting a second thread.
        m_bThreadRunning = true;
        m_thread = std::thread([this] { AdviseThread(); });
    } else {
        m_cvThread.notify_all();
    }
    return S_OK;
}

HRESULT CBaseReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                        DWORD_PTR* pdwAdviseCookie) {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (!hEvent) return E_INVALIDARG;
    // Base 10,000,000 plus stream 5,000,000 is due at 15,000,000.
    REFERENCE_TIME due = baseTime + streamTime;
    if (due <= 0) return E_INVALIDARG;
    return AddAdvise({due, 0, hEvent, nullptr}, pdwAdviseCookie);
}

HRESULT CBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME StartTime, REFERENCE_TIME PeriodTime,
                                            HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (!hSemaphore || StartTime <= 0 || PeriodTime <= 0) return E_INVALIDARG;
    return AddAdvise({StartTime, PeriodTime, nullptr, hSemaphore}, pdwAdviseCookie);
}

HRESULT CBaseReferenceClock::Unadvise(DWORD_PTR dwAdviseCookie) {
    std::unique_lock<std::recursive_mutex> lk(Native());
    // S_FALSE for an unknown cookie, including a one-shot already fired and erased.
    return m_advises.erase(dwAdviseCookie) ? S_OK : S_FALSE;
}

void CBaseReferenceClock::TriggerThread() {
    std::unique_lock<std::recursive_mutex> lk(Native());
    m_cvThread.notify_all();
}

void CBaseReferenceClock::AdviseThread() {
    std::unique_lock<std::recursive_mutex> lk(Native());
    for (;;) {
        // The time is read only while someone waits for it, so a clock
        // being destroyed is not read once its advises are gone.
        if (m_bShutdown || m_advises.empty()) {
            m_bThreadRunning = false;
            return;
        }
        REFERENCE_TIME now = 0;
        GetTime(&now);
        REFERENCE_TIME next = 0x7FFFFFFFFFFFFFFF;
        for (auto it = m_advises.begin(); it != m_advises.end();) {
            Advise& a = it->second;
            if (a.due <= now) {
                if (a.period == 0) {
                    // After erasing, continue skips the min below, so a fired one-shot does not
                    // set the next wake time.
                    a.event->Set();
                    it = m_advises.erase(it);
                    continue;
                }
                // One release per period passed.
                while (a.due <= now) {
                    // Due 100, period 40, now 190 gives three releases and a next due of 220.
                    a.semaphore->Release(1);
                    a.due += a.period;
                }
            }
            next = std::min(next, a.due);
            ++it;
        }
        // Going back to the top lets the empty-map check end the thread.
        if (m_advises.empty()) continue;
        // The private time need not follow the wall clock, so look again
        // at least every 100 ms.
        REFERENCE_TIME waitMs = std::clamp<REFERENCE_TIME>((next - now) / 10000, 1, 100);
        // Dividing by 10000 turns 100-ns units into ms: a gap of 2,500,000 gives 250, cut to 100;
        // a gap under 10,000 gives 0, raised to 1 so the thread does not spin.
        m_cvThread.wait_for(lk, std::chrono::milliseconds(waitMs));
    }
}
