// Locks and events the framework and its filters share.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "media/system/win_types.h"

constexpr DWORD INFINITE = 0xFFFFFFFF;

// A recursive lock, as filters re-enter their own locks.
class CCritSec {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    std::recursive_mutex& Native() { return m_mutex; }

private:
    std::recursive_mutex m_mutex;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};

// An event: manual reset stays set until Reset, auto reset releases one wait.
class CAMEvent {
public:
    explicit CAMEvent(bool fManualReset = false) : m_manual(fManualReset) {}
    void Set() {
        std::lock_guard<std::mutex> g(m_m);
        m_set = true;
        if (m_manual) m_cv.notify_all();
        else m_cv.notify_one();
    }
    void Reset() {
        std::lock_guard<std::mutex> g(m_m);
        m_set = false;
    }
    // True when signalled within the time-out (milliseconds or INFINITE).
    bool Wait(DWORD dwTimeout = INFINITE) {
        std::unique_lock<std::mutex> g(m_m);
        auto ready = [this] { return m_set; };
        if (dwTimeout == INFINITE) m_cv.wait(g, ready);
        else if (!m_cv.wait_for(g, std::chrono::milliseconds(dwTimeout), ready)) return false;
        if (!m_manual) m_set = false;
        return true;
    }
    bool Check() { return Wait(0); }

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_set = false;
    const bool m_manual;
};

// A counting semaphore for periodic clock advises.
class CAMSemaphore {
public:
    explicit CAMSemaphore(LONG initial = 0) : m_count(initial) {}
    void Release(LONG n = 1) {
        std::lock_guard<std::mutex> g(m_m);
        m_count += n;
        m_cv.notify_all();
    }
    bool Wait(DWORD dwTimeout = INFINITE) {
        std::unique_lock<std::mutex> g(m_m);
        auto ready = [this] { return m_count > 0; };
        if (dwTimeout == INFINITE) m_cv.wait(g, ready);
        else if (!m_cv.wait_for(g, std::chrono::milliseconds(dwTimeout), ready)) return false;
        --m_count;
        return true;
    }

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    LONG m_count;
};

using HEVENT = CAMEvent*;
using HSEMAPHORE = CAMSemaphore*;
