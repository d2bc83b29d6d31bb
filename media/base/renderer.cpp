/*
 * Implements a renderer filter with one input pin, created on first request, that forwards
 * negotiation and streaming calls to the filter. State changes run under m_InterfaceLock; the
 * streaming thread's view (m_streamState, m_streamStart, EOS and flush flags) is kept under
 * m_RendererLock. Receive waits on m_evWake, either for Run while paused or for a clock advise at
 * the sample's start time. Stop, Pause, Run and BeginFlush set that event after changing state, so
 * a waiting sample checks again.
 */
#include "media/base/renderer.h"

#include <cstring>
#include <new>

#include "media/com/com_ptr.h"

// ---- input pin ----

CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, const char* pPinName)
    : CBaseInputPin("Renderer input pin", pRenderer, &pRenderer->m_InterfaceLock, phr, pPinName),
      m_pRenderer(pRenderer) {}

HRESULT CRendererInputPin::BreakConnect() {
    // The renderer's hook runs before the base pin's cleanup, and its failure skips that cleanup.
    HRESULT hr = m_pRenderer->BreakConnect();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = m_pRenderer->CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
    // The base pin takes the type first; the renderer hears of it only if that succeeded.
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pRenderer->SetMediaType(pmt);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) { return m_pRenderer->CheckMediaType(pmt); }

HRESULT CRendererInputPin::Active() { return CBaseInputPin::Active(); }

HRESULT CRendererInputPin::Inactive() { return CBaseInputPin::Inactive(); }

HRESULT CRendererInputPin::Receive(IMediaSample* pSample) {
    // Any result other than S_OK, including S_FALSE, keeps the sample from the renderer.
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pRenderer->Receive(pSample);
}

HRESULT CRendererInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pRenderer->EndOfStream();
}

HRESULT CRendererInputPin::BeginFlush() {
    // The base result is ignored; the renderer's flush always runs and wakes a waiting sample.
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

HRESULT CRendererInputPin::EndFlush() {
    HRESULT hr = m_pRenderer->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

// ---- renderer ----

CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, const char* pName, IUnknown* pUnk, HRESULT*)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RenderClass) {}

CBaseRenderer::~CBaseRenderer() { delete m_pInputPin; }

HRESULT CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CBaseRenderer::GetPin(int n) {
    CAutoLock lock(&m_InterfaceLock);
    if (n != 0) return nullptr;
    // If allocation fails the pin stays null and creation is tried again on the next call.
    if (!m_pInputPin) {
        HRESULT hr = S_OK;
        m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, "In");
    }
    return m_pInputPin;
}

HRESULT CBaseRenderer::FindPin(const char* Id, IPin** ppPin) {
    if (!Id || !ppPin) return E_POINTER;
    // GetPin(0) creates the pin if needed before it is handed out.
    if (std::strcmp(Id, "In") == 0 && GetPin(0))
        return GetInterface(static_cast<IPin*>(m_pInputPin), reinterpret_cast<void**>(ppPin));
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

void CBaseRenderer::WakeWaiter() { m_evWake.Set(); }

void CBaseRenderer::SendEndOfStreamIfDue() {
    // m_bEOSDelivered limits this to one EC_COMPLETE until BeginFlush or a Pause from stopped
    // clears it.
    if (m_bEOS && !m_bEOSDelivered && m_streamState == State_Running && !m_bFlushing) {
        m_bEOSDelivered = true;
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
}

HRESULT CBaseRenderer::Stop() {
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped) return S_OK;
    {
        CAutoLock rl(&m_RendererLock);
        // The streaming copy changes and the waiter wakes before the base Stop, so a waiting
        // Receive returns VFW_E_WRONG_STATE rather than holding its sample.
        m_streamState = State_Stopped;
    }
    WakeWaiter();
    HRESULT hr = CBaseFilter::Stop();
    OnStopStreaming();
    return hr;
}

HRESULT CBaseRenderer::Pause() {
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped) {
        // Leaving the stopped state starts a new stream: EOS, flush and count are reset.
        HRESULT hr = OnStartStreaming();
        if (FAILED(hr)) return hr;
        CAutoLock rl(&m_RendererLock);
        m_bEOS = false;
        m_bEOSDelivered = false;
        m_bFlushing = false;
        m_cRendered = 0;
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    {
        CAutoLock rl(&m_RendererLock);
        m_streamState = State_Paused;
    }
    WakeWaiter();
    return S_OK;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_InterfaceLock);
    HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr)) return hr;
    {
        CAutoLock rl(&m_RendererLock);
        m_streamStart = tStart;
        m_streamState = State_Running;
        // An end of stream received while paused is reported here.
        SendEndOfStreamIfDue();
    }
    WakeWaiter();
    return S_OK;
}

HRESULT CBaseRenderer::Receive(IMediaSample* pSample) {
    REFERENCE_TIME tStart = 0, tEnd = 0;
    const bool timed = SUCCEEDED(pSample->GetTime(&tStart, &tEnd));
    ComPtr<IReferenceClock> clock;
    {
        CAutoLock lock(&m_InterfaceLock);
        // The clock is read once; the loop never holds m_InterfaceLock, so Stop, Pause and Run,
        // which hold it, can proceed and wake the sample.
        clock = m_pClock;
    }
    bool first = true;
    for (;;) {
        REFERENCE_TIME base = 0;
        bool paused;
        {
            CAutoLock rl(&m_RendererLock);
            // State is checked on every pass, since a wake may come from a state change rather
            // than the clock.
            if (m_bFlushing) return S_FALSE;
            if (m_streamState == State_Stopped) return VFW_E_WRONG_STATE;
            if (m_bEOS) return VFW_E_SAMPLE_REJECTED_EOS;
            // Reset under the lock: a state change after this sets it again.
            m_evWake.Reset();
            paused = m_streamState == State_Paused;
            base = m_streamStart;
        }
        if (first) {
            // Called once per Receive, after the first state check, even if the sample then waits
            // while paused.
            OnReceiveFirstSample(pSample);
            first = false;
        }
        if (paused) {
            m_evWake.Wait();
            continue;
        }
        if (!clock || !timed) break;
        REFERENCE_TIME now = 0;
        clock->GetTime(&now);
        // With base 1,000,000 and tStart 400,000 the sample is rendered once the clock reads
        // 1,400,000.
        if (now >= base + tStart) break;
        DWORD_PTR cookie = 0;
        // If no advise can be set, the sample is rendered at once rather than waiting with nothing
        // to wake it.
        if (FAILED(clock->AdviseTime(base, tStart, &m_evWake, &cookie))) break;
        m_evWake.Wait();
        // The wake may have come from WakeWaiter with the advise still pending, so it is
        // cancelled.
        clock->Unadvise(cookie);
    }
    HRESULT hr = DoRenderSample(pSample);
    CAutoLock rl(&m_RendererLock);
    // Counted even when DoRenderSample fails.
    ++m_cRendered;
    return hr;
}

HRESULT CBaseRenderer::EndOfStream() {
    CAutoLock rl(&m_RendererLock);
    // While paused the flag is set and EC_COMPLETE waits for Run; later samples are rejected.
    if (m_streamState == State_Stopped) return VFW_E_WRONG_STATE;
    m_bEOS = true;
    SendEndOfStreamIfDue();
    return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
    {
        CAutoLock rl(&m_RendererLock);
        // Clearing EOS lets the stream end again after the flush; the wake makes a waiting Receive
        // return S_FALSE.
        m_bFlushing = true;
        m_bEOS = false;
        m_bEOSDelivered = false;
    }
    WakeWaiter();
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
    CAutoLock rl(&m_RendererLock);
    m_bFlushing = false;
    return S_OK;
}

bool CBaseRenderer::IsEndOfStream() {
    CAutoLock rl(&m_RendererLock);
    return m_bEOS;
}

LONG CBaseRenderer::SamplesRendered() {
    CAutoLock rl(&m_RendererLock);
    return m_cRendered;
}
