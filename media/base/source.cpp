/*
 * Implements a push source filter whose output pins each run a worker thread. Each CSourceStream
 * registers with its CSource when built and unregisters when destroyed. Active starts the thread,
 * which sends a new segment when seeking is on, then loops getting a buffer, filling it with
 * FillBuffer and delivering it. The loop ends on a stop request, end of data, a refused delivery
 * or passing the stop position. SetPositions restarts the thread through flush, decommit and join
 * while holding the filter's state lock, which Active and Inactive also take.
 */
#include "media/base/source.h"

#include <algorithm>
#include <cstring>

// ---- CSource ----

CSource::CSource(const char* pName, IUnknown* pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_cStateLock, clsid) {}

CSource::CSource(const char* pName, IUnknown* pUnk, REFCLSID clsid, HRESULT*) : CSource(pName, pUnk, clsid) {}

// Each deletion also stops and joins that stream's thread before it leaves the list.
CSource::~CSource() {
    // Each stream removes itself from the list.
    while (!m_paStreams.empty()) delete m_paStreams.back();
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
    return m_paStreams[static_cast<size_t>(n)];
}

HRESULT CSource::FindPin(const char* Id, IPin** ppPin) {
    if (!Id || !ppPin) return E_POINTER;
    // Also by number, as "1" for the first pin.
    char* end = nullptr;
    long n = std::strtol(Id, &end, 10);
    // The whole string must be a number from 1 to the pin count: "2" gives the second pin, while
    // "0", "x" or "1a" go to the base lookup.
    if (end && *end == '\0' && end != Id && n >= 1 && n <= GetPinCount())
        return GetInterface(static_cast<IPin*>(GetPin(static_cast<int>(n - 1))), reinterpret_cast<void**>(ppPin));
    return CBaseFilter::FindPin(Id, ppPin);
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    m_paStreams.push_back(pStream);
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pStream);
    // S_FALSE when the stream is not in the list.
    if (it == m_paStreams.end()) return S_FALSE;
    m_paStreams.erase(it);
    IncrementPinVersion();
    return S_OK;
}

// ---- CSourceStream ----

CSourceStream::CSourceStream(const char* pObjectName, HRESULT* phr, CSource* pms, const char* pName)
    : CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName), m_pFilter(pms) {
    pms->AddPin(this);
}

CSourceStream::~CSourceStream() {
    StopThread();
    m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking) {
        CAutoLock lock(&m_cSharedState);
        // Offered only while the duration is non-negative, which SetDuration always makes it.
        if (m_rtDuration >= 0) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    // The stream has one type, at position 0.
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(pMediaType);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
    CMediaType mt;
    GetMediaType(&mt);
    // Only an exact match with that single type is accepted.
    return mt == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    // While the thread already runs, Active does nothing and returns S_FALSE.
    if (ThreadExists()) return S_FALSE;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    return StartThread();
}

HRESULT CSourceStream::Inactive() {
    CAutoLock lock(m_pFilter->pStateLock());
    m_bStopRequested = true;
    // Decommitting wakes a thread waiting for a free buffer.
    HRESULT hr = CBaseOutputPin::Inactive();
    // Joined only after the base Inactive, so a thread waiting for a buffer has been woken and can
    // see the stop request.
    StopThread();
    return hr;
}

HRESULT CSourceStream::StartThread() {
    m_bStopRequested = false;
    try {
        m_thread = std::thread([this] { ThreadProc(); });
    } catch (const std::system_error&) {
        // std::thread throws std::system_error when no thread can be started.
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CSourceStream::StopThread() {
    m_bStopRequested = true;
    if (m_thread.joinable()) m_thread.join();
    // Cleared after the join so the request does not carry into the next start.
    m_bStopRequested = false;
}

void CSourceStream::ThreadProc() {
    // A failed OnThreadCreate ends the thread without OnThreadDestroy.
    if (FAILED(OnThreadCreate())) return;
    REFERENCE_TIME start, stop;
    bool seekable;
    {
        CAutoLock lock(&m_cSharedState);
        start = m_rtStart;
        stop = m_rtStop;
        // Copied once per thread start; the loop reads the stop position again for each sample.
        seekable = m_rtDuration >= 0;
    }
    m_rtLastSent = 0;
    // Sample times after this segment count from start.
    if (seekable) DeliverNewSegment(start, stop, 1.0);
    if (SUCCEEDED(OnThreadStartPlay())) DoBufferProcessingLoop();
    OnThreadDestroy();
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
    while (!m_bStopRequested) {
        IMediaSample* pSample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;  // decommitted: stopping
        hr = FillBuffer(pSample);
        if (hr == S_OK) {
            REFERENCE_TIME tStart = 0, tEnd = 0;
            bool timed = SUCCEEDED(pSample->GetTime(&tStart, &tEnd));
            bool pastStop = false;
            {
                CAutoLock lock(&m_cSharedState);
                // Times are relative to the segment start: start 20 s and stop 50 s end the stream
                // at the first sample stamped 30 s or later.
                pastStop = m_rtDuration >= 0 && timed && tStart >= m_rtStop - m_rtStart;
            }
            if (pastStop) {
                pSample->Release();
                DeliverEndOfStream();
                return S_OK;
            }
            // Kept for GetCurrentPosition.
            if (timed) m_rtLastSent = tStart;
            hr = Deliver(pSample);
            pSample->Release();
            // Downstream refused (stopping, flushing or failed): stop pushing.
            if (hr != S_OK) return S_OK;
        } else if (hr == S_FALSE) {
            // S_FALSE from FillBuffer means no more data, so the stream ends normally.
            pSample->Release();
            DeliverEndOfStream();
            return S_OK;
        } else {
            // Any other result ends the stream and reports EC_ERRORABORT with that code; each path
            // releases the sample once.
            pSample->Release();
            DeliverEndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
    }
    return S_OK;
}

void CSourceStream::SetDuration(REFERENCE_TIME rtDuration) {
    CAutoLock lock(&m_cSharedState);
    // A negative duration becomes 0, the stop resets to the full duration and the start is pulled
    // back, e.g. duration 10 s with start 15 s gives start 10 s.
    m_rtDuration = rtDuration < 0 ? 0 : rtDuration;
    m_rtStop = m_rtDuration;
    if (m_rtStart > m_rtDuration) m_rtStart = m_rtDuration;
}

HRESULT CSourceStream::GetCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    *pCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                     AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
}

HRESULT CSourceStream::GetDuration(LONGLONG* pDuration) {
    if (!pDuration) return E_POINTER;
    CAutoLock lock(&m_cSharedState);
    *pDuration = m_rtDuration;
    return S_OK;
}

HRESULT CSourceStream::GetStopPosition(LONGLONG* pStop) {
    if (!pStop) return E_POINTER;
    CAutoLock lock(&m_cSharedState);
    *pStop = m_rtStop;
    return S_OK;
}

HRESULT CSourceStream::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent) return E_POINTER;
    // Start 20 s with the last sample stamped 5 s reports 25 s.
    CAutoLock lock(&m_cSharedState);
    *pCurrent = m_rtStart + m_rtLastSent;
    return S_OK;
}

HRESULT CSourceStream::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    // Null pointers are skipped and S_OK is returned either way.
    if (pCurrent) GetCurrentPosition(pCurrent);
    if (pStop) GetStopPosition(pStop);
    return S_OK;
}

HRESULT CSourceStream::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
    DWORD curMode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
    DWORD stopMode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
    // A pointer is required only for a side whose mode is not NoPositioning.
    if ((curMode != AM_SEEKING_NoPositioning && !pCurrent) || (stopMode != AM_SEEKING_NoPositioning && !pStop))
        return E_POINTER;
    // The state lock keeps Active/Inactive out while the thread is restarted.
    CAutoLock stateLock(m_pFilter->pStateLock());
    REFERENCE_TIME newStart, newStop;
    bool startChanged;
    {
        CAutoLock lock(&m_cSharedState);
        if (m_rtDuration < 0) return E_NOTIMPL;
        newStart = m_rtStart;
        if (curMode == AM_SEEKING_AbsolutePositioning) newStart = *pCurrent;
        else if (curMode == AM_SEEKING_RelativePositioning) newStart = m_rtStart + *pCurrent;
        newStop = m_rtStop;
        if (stopMode == AM_SEEKING_AbsolutePositioning) newStop = *pStop;
        else if (stopMode == AM_SEEKING_RelativePositioning) newStop = m_rtStop + *pStop;
        // Start 30 s with a relative -40 s gives -10 s, clamped to 0.
        newStart = std::clamp<REFERENCE_TIME>(newStart, 0, m_rtDuration);
        newStop = std::clamp<REFERENCE_TIME>(newStop, 0, m_rtDuration);
        startChanged = curMode != AM_SEEKING_NoPositioning;
        m_rtStop = newStop;
        // A stop-only change needs no restart, since the loop reads m_rtStop for each sample.
        if (!startChanged) return S_OK;
    }
    bool running = ThreadExists();
    if (running) {
        // Empty the pipeline, stop pushing, then start again from the new place.
        DeliverBeginFlush();
        // The flush frees a blocked Deliver and the decommit makes GetDeliveryBuffer fail, so the
        // thread can leave its loop before the join.
        m_bStopRequested = true;
        if (m_pAllocator) m_pAllocator->Decommit();
        StopThread();
        DeliverEndFlush();
    }
    {
        CAutoLock lock(&m_cSharedState);
        // Written after the old thread is joined, so it never sees the new start with its old
        // segment.
        m_rtStart = newStart;
    }
    m_rtLastSent = 0;
    HRESULT hr = OnSeek(newStart);
    // When no thread ran, only the positions change and the next Active starts from them.
    if (running) {
        if (m_pAllocator) m_pAllocator->Commit();
        HRESULT hrStart = StartThread();
        // An OnSeek failure takes precedence over the StartThread result.
        if (SUCCEEDED(hr)) hr = hrStart;
    }
    return hr;
}
