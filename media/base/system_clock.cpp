/*
 * Builds the graph's fallback clock with a non-throwing new, so running out of memory yields
 * E_OUTOFMEMORY, then returns its IReferenceClock interface.
 */
#include "media/base/system_clock.h"

#include <new>

CSystemClock::CSystemClock(const char* pName, IUnknown* pUnk, HRESULT* phr) : CBaseReferenceClock(pName, pUnk, phr) {}

HRESULT CreateSystemClock(IReferenceClock** ppClock) {
    if (!ppClock) return E_POINTER;
    auto* clock = new (std::nothrow) CSystemClock("system clock", nullptr, nullptr);
    if (!clock) return E_OUTOFMEMORY;
    return clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(ppClock));
}
