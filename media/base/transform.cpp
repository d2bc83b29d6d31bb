/*
 * Both pins pass connection, media-type and streaming calls on to overridable CTransformFilter
 * methods. m_csFilter guards state changes and flushing, m_csReceive serialises Receive,
 * EndOfStream and the sample queries, and Stop takes them in that order. Each input sample gets an
 * output buffer preset by InitializeOutputSample and goes to Transform, then is delivered or
 * dropped; a drop marks the next output as a discontinuity. A Transform failure sets
 * m_bStreamError, which refuses samples until EndFlush or Stop clears it.
 */
#include "media/base/transform.h"

#include <cstring>
#include <new>

// ---- input pin ----

CTransformInputPin::CTransformInputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                       const char* pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

// The three sample-query interfaces are answered by the pin itself; every other interface goes to
// the base pin.
HRESULT CTransformInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_ISampleGate) return GetInterface(static_cast<ISampleGate*>(this), ppv);
    if (riid == IID_ISampleGrid) return GetInterface(static_cast<ISampleGrid*>(this), ppv);
    if (riid == IID_IPictureUse) return GetInterface(static_cast<IPictureUse*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Only an exact S_OK from the filter becomes S_OK; S_FALSE and any error both come back as
// S_FALSE, so a failed query never makes a caller skip.
HRESULT CTransformInputPin::SkipSample(REFERENCE_TIME tStart, REFERENCE_TIME tStop) {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    // Anything but a running stream goes the usual way, which reports it.
    if (CheckStreaming() != S_OK || m_pTransformFilter->m_bStreamError) return S_FALSE;
    return m_pTransformFilter->SkipSample(tStart, tStop) == S_OK ? S_OK : S_FALSE;
}

HRESULT CTransformInputPin::GetSampleGrid(REFERENCE_TIME* step) {
    if (!step) return E_POINTER;
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    if (CheckStreaming() != S_OK || m_pTransformFilter->m_bStreamError) return S_FALSE;
    return m_pTransformFilter->SampleGrid(step) == S_OK ? S_OK : S_FALSE;
}

HRESULT CTransformInputPin::GetPictureUse(int width, int height, std::vector<int>* rows,
                                          std::vector<int>* columns) {
    if (!rows || !columns) return E_POINTER;
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    if (CheckStreaming() != S_OK) return S_FALSE;
    return m_pTransformFilter->PictureUse(width, height, rows, columns) == S_OK ? S_OK : S_FALSE;
}

// The filter's hook can veto a connection before the base pin runs its own checks.
HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

// CheckInputType must return exactly S_OK; S_FALSE is passed back and rejects the type.
HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) {
    HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
    if (hr != S_OK) return hr;
    // With the output already connected the new input must still fit it.
    CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
    if (out && out->IsConnected()) return m_pTransformFilter->CheckTransform(pmt, &out->CurrentMediaType());
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

// A non-S_OK result from the base check goes back unchanged and the filter never sees the sample;
// the receive lock stays held through transform and delivery.
HRESULT CTransformInputPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pTransformFilter->Receive(pSample);
}

// Under the receive lock, end of stream waits for any sample in progress, so it cannot overtake
// that sample downstream.
HRESULT CTransformInputPin::EndOfStream() {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pTransformFilter->EndOfStream();
}

// Takes the filter lock rather than the receive lock, so flushing can start while a Receive still
// holds the receive lock; this pin enters flushing before downstream is told.
HRESULT CTransformInputPin::BeginFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->BeginFlush();
}

// Reverse order of BeginFlush: downstream leaves flushing and the stream error is cleared before
// this pin accepts samples again.
HRESULT CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ---- output pin ----

CTransformOutputPin::CTransformOutputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                         const char* pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

// Output types are checked against and listed from the input type, so the output cannot connect
// before the input does.
HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
    if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* pmtOut) {
    if (!m_pTransformFilter->m_pInput->IsConnected()) return E_INVALIDARG;
    return m_pTransformFilter->CheckTransform(&m_pTransformFilter->m_pInput->CurrentMediaType(), pmtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    // An unconnected input means an empty list, so the filter's GetMediaType is only asked once an
    // input type exists.
    if (!m_pTransformFilter->m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

// ---- filter ----

CTransformFilter::CTransformFilter(const char* pName, IUnknown* pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    delete m_pOutput;
}

// Pins are created together on the first call; any n other than 0 or 1 gives null.
CBasePin* CTransformFilter::GetPin(int n) {
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = new (std::nothrow) CTransformInputPin("Transform input pin", this, &hr, "XForm In");
        if (!m_pInput) return nullptr;
        m_pOutput = new (std::nothrow) CTransformOutputPin("Transform output pin", this, &hr, "XForm Out");
        // When the output cannot be made the input is deleted too, so a non-null m_pInput always
        // means m_pOutput exists; Stop and the flush methods rely on that.
        if (!m_pOutput) {
            delete m_pInput;
            m_pInput = nullptr;
            return nullptr;
        }
    }
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

HRESULT CTransformFilter::FindPin(const char* Id, IPin** ppPin) {
    if (!Id || !ppPin) return E_POINTER;
    if (std::strcmp(Id, "In") == 0) Id = "XForm In";
    else if (std::strcmp(Id, "Out") == 0) Id = "XForm Out";
    return CBaseFilter::FindPin(Id, ppPin);
}

HRESULT CTransformFilter::Stop() {
    CAutoLock lck1(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    // Makes sure the pins exist so the connection checks below see real pins.
    GetPin(0);
    // With either side unconnected, Pause never called StartStreaming, so only the state is reset.
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
        return S_OK;
    }
    // The input refuses samples first, so the receive lock comes free.
    m_pInput->Inactive();
    // Taken only after the input is inactive, so a blocked Receive can finish and release it;
    // StopStreaming then runs with no sample in flight.
    CAutoLock lck2(&m_csReceive);
    m_pOutput->Inactive();
    HRESULT hr = StopStreaming();
    m_State = State_Stopped;
    m_bEOSDelivered = false;
    m_bStreamError = false;
    return hr;
}

HRESULT CTransformFilter::Pause() {
    CAutoLock lck(&m_csFilter);
    GetPin(0);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) {
        // nothing to do
    } else if (!m_pInput || !m_pInput->IsConnected()) {
        // Nothing will ever come in: tell downstream at once.
        if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
            // m_bEOSDelivered keeps repeated pauses from sending end of stream twice; Stop resets
            // it.
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = true;
        }
        m_State = State_Paused;
    } else if (!m_pOutput->IsConnected()) {
        // Input connected but output not: pause without starting the stream, since nothing could
        // be delivered.
        m_State = State_Paused;
    } else {
        bool started = false;
        // Only leaving Stopped starts streaming; going from running to paused keeps the current
        // stream. The skip flag is reset so the first output is not marked as following a drop.
        if (m_State == State_Stopped) {
            CAutoLock lck2(&m_csReceive);
            m_bSampleSkipped = false;
            hr = StartStreaming();
            started = SUCCEEDED(hr);
        }
        if (SUCCEEDED(hr)) {
            hr = CBaseFilter::Pause();
            if (FAILED(hr) && started) {
                // Undo the start so whatever it opened is closed again.
                m_pInput->Inactive();
                CAutoLock lck2(&m_csReceive);
                m_pOutput->Inactive();
                StopStreaming();
                m_State = State_Stopped;
            }
        }
    }
    return hr;
}

HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
    // Example: after a dropped sample, a non-sync input asks the allocator with
    // AM_GBF_PREVFRAMESKIPPED | AM_GBF_NOTASYNCPOINT.
    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (pSample->IsSyncPoint() != S_OK) flags |= AM_GBF_NOTASYNCPOINT;
    REFERENCE_TIME tStart = 0, tStop = 0;
    HRESULT hrTime = pSample->GetTime(&tStart, &tStop);
    IMediaSample* pOut = nullptr;
    // Times go to the allocator only when the input had them; a failed GetTime passes null for
    // both.
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&pOut, SUCCEEDED(hrTime) ? &tStart : nullptr,
                                              SUCCEEDED(hrTime) ? &tStop : nullptr, flags);
    if (FAILED(hr)) return hr;
    // S_OK copies both times, VFW_S_NO_STOP_TIME only the start; on failure the buffer's times are
    // left untouched.
    if (hrTime == S_OK) pOut->SetTime(&tStart, &tStop);
    else if (hrTime == VFW_S_NO_STOP_TIME) pOut->SetTime(&tStart, nullptr);
    pOut->SetSyncPoint(pSample->IsSyncPoint() == S_OK);
    // A drop before this sample marks it as a discontinuity even when the input was continuous.
    pOut->SetDiscontinuity(pSample->IsDiscontinuity() == S_OK || m_bSampleSkipped);
    LONGLONG mStart = 0, mEnd = 0;
    if (pSample->GetMediaTime(&mStart, &mEnd) == S_OK) pOut->SetMediaTime(&mStart, &mEnd);
    *ppOutSample = pOut;
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
    // After a Transform failure every sample is refused until EndFlush or Stop clears the flag.
    if (m_bStreamError) return VFW_E_RUNTIME_ERROR;
    IMediaSample* pOut = nullptr;
    HRESULT hr = InitializeOutputSample(pSample, &pOut);
    if (FAILED(hr)) return hr;
    hr = Transform(pSample, pOut);
    if (FAILED(hr)) {
        // The stream cannot go on: refuse what follows and tell the graph.
        m_bStreamError = true;
        m_pInput->SetRunTimeError();
        pOut->Release();
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    // S_OK delivers; any other success code, such as S_FALSE, drops the sample and returns S_OK
    // upstream so streaming goes on.
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(pOut);
        // Cleared even when Deliver fails; Deliver's result is what upstream gets.
        m_bSampleSkipped = false;
    } else {
        m_bSampleSkipped = true;
        hr = S_OK;
    }
    pOut->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream() { return m_pOutput->DeliverEndOfStream(); }

HRESULT CTransformFilter::BeginFlush() { return m_pOutput->DeliverBeginFlush(); }

HRESULT CTransformFilter::EndFlush() {
    m_bStreamError = false;
    return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}
