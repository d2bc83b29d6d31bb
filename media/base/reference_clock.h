// CBaseReferenceClock: GetTime reads the overridable GetPrivateTime under
// the clock's lock and never reports a time earlier than one it reported
// before. Advises are served by the clock's own thread, which runs while
// advises are pending and reads the time through GetTime.
#pragma once
#include <map>
#include <thread>

#include "media/interfaces/streams.h"

class CBaseReferenceClock : public CUnknown, public IReferenceClock, public CCritSec {
public:
    // pUnk: the owner, which then answers QueryInterface for the clock.
    CBaseReferenceClock(const char* pName, IUnknown* pUnk, HRESULT* phr);
    ~CBaseReferenceClock() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // S_OK when the time moved on since the last call, S_FALSE when not.
    HRESULT GetTime(REFERENCE_TIME* pTime) override;
    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                       DWORD_PTR* pdwAdviseCookie) override;
    HRESULT AdvisePeriodic(REFERENCE_TIME StartTime, REFERENCE_TIME PeriodTime, HSEMAPHORE hSemaphore,
                           DWORD_PTR* pdwAdviseCookie) override;
    HRESULT Unadvise(DWORD_PTR dwAdviseCookie) override;

    // Stops the advise thread before the object goes, so it never reads a
    // half-destroyed clock. A clock owned by another object has no such
    // hook: unadvise before its owner is destroyed.
    void Destroy() override;

    // The clock's own time in 100-ns units; by default the system's
    // monotonic time. Called with the clock's lock held.
    virtual REFERENCE_TIME GetPrivateTime();

protected:
    // Wakes the advise thread to look at the time again, e.g. after the
    // private time jumped.
    void TriggerThread();

private:
    struct Advise {
        REFERENCE_TIME due;
        REFERENCE_TIME period;  // 0: one-shot
        HEVENT event;
        HSEMAPHORE semaphore;
    };
    void AdviseThread();
    void StopAdviseThread();
    HRESULT AddAdvise(const Advise& a, DWORD_PTR* pCookie);

    REFERENCE_TIME m_rtLastGotTime = 0;
    bool m_bGotTime = false;
    std::map<DWORD_PTR, Advise> m_advises;  // by cookie
    DWORD_PTR m_nextCookie = 1;
    std::thread m_thread;
    bool m_bThreadRunning = false;
    bool m_bShutdown = false;
    std::condition_variable_any m_cvThread;
};
