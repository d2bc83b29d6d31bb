// The graph manager's automation interfaces, as an application uses them.
#pragma once
#include <string>

#include "media/interfaces/events.h"
#include "media/interfaces/streams.h"

struct IAMCollection;
struct IFilterInfo;

using OAFilterState = LONG;  // FILTER_STATE values
using REFTIME = double;      // seconds

struct IMediaControl : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A868B1);
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    // VFW_S_STATE_INTERMEDIATE while a change is still under way.
    virtual HRESULT GetState(LONG msTimeout, OAFilterState* pfs) = 0;
    virtual HRESULT RenderFile(const std::string& strFilename) = 0;
    virtual HRESULT AddSourceFilter(const std::string& strFilename, IFilterInfo** ppUnk) = 0;
    virtual HRESULT get_FilterCollection(IAMCollection** ppUnk) = 0;     // of IFilterInfo
    virtual HRESULT get_RegFilterCollection(IAMCollection** ppUnk) = 0;  // of IRegFilterInfo
    virtual HRESULT StopWhenReady() = 0;
};

struct IMediaEvent : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A868B6);
    // E_ABORT when nothing arrives within the time-out.
    virtual HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) = 0;
    // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT, discarding
    // other events; E_ABORT with code 0 on time-out; VFW_E_WRONG_STATE when
    // the graph is not running.
    virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
    virtual HRESULT CancelDefaultHandling(LONG lEvCode) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG lEvCode) = 0;
    virtual HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;
};

struct IMediaPosition : IUnknown {
    static constexpr IID iid = plumtree::QuartzIid(0x56A868B2);
    virtual HRESULT get_Duration(REFTIME* plength) = 0;
    virtual HRESULT put_CurrentPosition(REFTIME llTime) = 0;
    virtual HRESULT get_CurrentPosition(REFTIME* pllTime) = 0;
    virtual HRESULT get_StopTime(REFTIME* pllTime) = 0;
    virtual HRESULT put_StopTime(REFTIME llTime) = 0;
    virtual HRESULT get_Rate(double* pdRate) = 0;
    virtual HRESULT CanSeekForward(LONG* pCanSeekForward) = 0;
    virtual HRESULT CanSeekBackward(LONG* pCanSeekBackward) = 0;
};

inline constexpr IID IID_IMediaControl = IMediaControl::iid;
inline constexpr IID IID_IMediaEvent = IMediaEvent::iid;
inline constexpr IID IID_IMediaPosition = IMediaPosition::iid;
