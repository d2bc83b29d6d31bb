/*
 * Implements the sending side of a connection. CheckConnect keeps the peer's IMemInputPin, and
 * CompleteConnect settles the allocator through DecideAllocator. Active and Inactive commit and
 * decommit that allocator, and GetDeliveryBuffer and Deliver move samples through it to the peer's
 * Receive. End of stream, flush and new-segment calls go through the connected IPin instead.
 * BreakConnect drops both references the pin holds.
 */
#include "media/base/output_pin.h"

#include "media/base/allocator.h"

CBaseOutputPin::CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               const char* pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_pAllocator) m_pAllocator->Release();
    if (m_pInputPin) m_pInputPin->Release();
}

// An IMemInputPin left from an earlier attempt is released first, so a retried connection does not
// hold two. A peer without that interface is refused with VFW_E_NO_INTERFACE.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    if (FAILED(hr)) {
        m_pInputPin = nullptr;
        return VFW_E_NO_INTERFACE;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

// The result of GetAllocatorRequirements is ignored, so prop stays zeroed when the peer gives no
// requirements; a zero alignment then becomes 1. The peer's allocator is tried first. If getting,
// sizing or notifying it fails, the pin falls back to its own allocator from InitAllocator. If
// that also fails, the last error is returned and *ppAlloc is null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin) return E_POINTER;
    *ppAlloc = nullptr;
    ALLOCATOR_PROPERTIES prop{};
    pPin->GetAllocatorRequirements(&prop);
    if (prop.cbAlign == 0) prop.cbAlign = 1;

    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    // The peer's allocator is released before the fallback so that the same out pointer can be
    // reused without keeping an extra reference.
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) { return CreateMemoryAllocator(ppAlloc); }

// A pin without an allocator, as when unconnected, cannot be activated. Committing here lets
// GetDeliveryBuffer hand out samples while streaming.
HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(tStart, tStop, dRate);
}

// Every result other than S_OK, failures included, is reported as S_FALSE, so callers only need to
// test for S_OK.
HRESULT CBaseOutputPin::GridDownstream(REFERENCE_TIME* step) {
    if (!step) return E_POINTER;
    if (!m_pInputPin) return S_FALSE;
    ISampleGrid* grid = nullptr;
    if (FAILED(m_pInputPin->QueryInterface(IID_ISampleGrid, reinterpret_cast<void**>(&grid))) || !grid)
        return S_FALSE;
    const HRESULT hr = grid->GetSampleGrid(step);
    grid->Release();
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CBaseOutputPin::SkipDownstream(REFERENCE_TIME tStart, REFERENCE_TIME tStop) {
    if (!m_pInputPin) return S_FALSE;
    ISampleGate* gate = nullptr;
    if (FAILED(m_pInputPin->QueryInterface(IID_ISampleGate, reinterpret_cast<void**>(&gate))) || !gate)
        return S_FALSE;
    const HRESULT hr = gate->SkipSample(tStart, tStop);
    gate->Release();
    return hr == S_OK ? S_OK : S_FALSE;
}
