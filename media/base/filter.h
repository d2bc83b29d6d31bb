// CBaseFilter: state, clock, graph membership and pin enumeration of a
// filter. Derived filters supply their pins (GetPinCount, GetPin).
#pragma once
#include <atomic>
#include <string>

#include "media/interfaces/events.h"
#include "media/interfaces/streams.h"
#include "media/types/setup.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    // pLock guards state changes; it is the filter's lock and outlives it.
    CBaseFilter(const char* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid);
    CBaseFilter(const char* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    HRESULT GetClassID(CLSID* pClsID) override;
    // IMediaFilter: Stop and Pause call Inactive/Active on connected pins.
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    HRESULT SetSyncSource(IReferenceClock* pClock) override;
    HRESULT GetSyncSource(IReferenceClock** pClock) override;
    // IBaseFilter
    HRESULT EnumPins(IEnumPins** ppEnum) override;
    HRESULT FindPin(const char* Id, IPin** ppPin) override;  // by pin name
    HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
    HRESULT JoinFilterGraph(IFilterGraph* pGraph, const char* pName) override;
    HRESULT QueryVendorInfo(std::string* pVendorInfo) override;  // E_NOTIMPL
    // IAMovieSetup: registers GetSetupData() with the filter registry.
    HRESULT Register() override;
    HRESULT Unregister() override;

    // Stream time: clock time less the start time; VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);
    // Bumped when the set of pins changes, so enumerators resynchronise.
    virtual LONG GetPinVersion();
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    bool IsActive();
    bool IsStopped();
    // Sends an event to the graph (IMediaEventSink); E_NOTIMPL outside a graph.
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
    IFilterGraph* GetFilterGraph() { return m_pGraph; }
    void IncrementPinVersion();

protected:
    std::atomic<FILTER_STATE> m_State{State_Stopped};  // read by streaming threads
    IReferenceClock* m_pClock = nullptr;  // AddRef'd
    REFERENCE_TIME m_tStart = 0;
    CLSID m_clsid;
    CCritSec* m_pLock;
    std::string m_pName;                  // name in the graph
    IFilterGraph* m_pGraph = nullptr;     // not AddRef'd: the graph owns the filter
    IMediaEventSink* m_pSink = nullptr;   // not AddRef'd, as the graph
    LONG m_PinVersion = 1;
};
