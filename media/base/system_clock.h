// The graph's clock when no filter offers one: monotonic system time.
#pragma once
#include "media/base/reference_clock.h"

class CSystemClock : public CBaseReferenceClock {
public:
    CSystemClock(const char* pName, IUnknown* pUnk, HRESULT* phr);
};

// A new system clock (reference held by the caller).
HRESULT CreateSystemClock(IReferenceClock** ppClock);
