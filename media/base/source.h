// Push sources: CSource holds output pins, each a CSourceStream with its
// own thread that fills samples (FillBuffer) and delivers them until
// FillBuffer returns S_FALSE (end of stream) or an error (error abort).
//
// A stream that calls SetDuration is seekable: it answers IMediaSeeking,
// starts each run with NewSegment(start, stop), and ends the stream at the
// stop position. FillBuffer stamps times from 0 at the segment start.
//
// Stopping and seeking wait for the thread while holding the filter's state
// lock, so FillBuffer and the thread hooks must not take that lock.
#pragma once
#include <atomic>
#include <thread>
#include <vector>

#include "media/base/output_pin.h"

class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(const char* pName, IUnknown* pUnk, REFCLSID clsid);
    CSource(const char* pName, IUnknown* pUnk, REFCLSID clsid, HRESULT* phr);
    ~CSource() override;  // deletes the pins

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT FindPin(const char* Id, IPin** ppPin) override;

    // Pins add themselves when constructed.
    HRESULT AddPin(CSourceStream* pStream);
    HRESULT RemovePin(CSourceStream* pStream);

    CCritSec* pStateLock() { return &m_cStateLock; }

protected:
    std::vector<CSourceStream*> m_paStreams;
    CCritSec m_cStateLock;
};

class CSourceStream : public CBaseOutputPin, public IMediaSeeking {
public:
    CSourceStream(const char* pObjectName, HRESULT* phr, CSource* pms, const char* pName);
    ~CSourceStream() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Fill the sample (data, length, times); S_FALSE ends the stream.
    virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    // Called while the thread is stopped; the next FillBuffer continues at
    // rtStart (with times from 0 again).
    virtual HRESULT OnSeek(REFERENCE_TIME rtStart) { return S_OK; }

    // One media type by default: GetMediaType(CMediaType*) and an exact check.
    virtual HRESULT GetMediaType(CMediaType* pMediaType) { return E_UNEXPECTED; }
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT CheckMediaType(const CMediaType* pMediaType) override;

    HRESULT Active() override;    // starts the thread
    HRESULT Inactive() override;  // stops it and waits for it

    // IMediaSeeking (only answered once SetDuration was called).
    HRESULT GetCapabilities(DWORD* pCapabilities) override;
    HRESULT GetDuration(LONGLONG* pDuration) override;
    HRESULT GetStopPosition(LONGLONG* pStop) override;
    HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
    HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;

    void SetDuration(REFERENCE_TIME rtDuration);
    bool ThreadExists() const { return m_thread.joinable(); }

protected:
    // Pushes until the end, an error, a failed delivery or a stop request.
    virtual HRESULT DoBufferProcessingLoop();
    bool StopRequested() const { return m_bStopRequested; }

    CSource* m_pFilter;
    CCritSec m_cSharedState;  // seeking fields
    REFERENCE_TIME m_rtStart = 0;
    REFERENCE_TIME m_rtStop = 0;
    REFERENCE_TIME m_rtDuration = -1;  // -1: not seekable
    std::atomic<REFERENCE_TIME> m_rtLastSent{0};  // start time of the last sample, for GetCurrentPosition

private:
    HRESULT StartThread();
    void StopThread();
    void ThreadProc();

    std::thread m_thread;
    std::atomic<bool> m_bStopRequested{false};
};
