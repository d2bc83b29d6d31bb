// CBaseRenderer: one input pin "In". Each sample is presented
// (DoRenderSample) at its start time against the graph clock; while paused
// a sample is held until the graph runs. End of stream while running sends
// EC_COMPLETE, once per run; a paused end of stream sends it on Run.
#pragma once
#include "media/base/input_pin.h"

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, const char* pPinName);

    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

protected:
    CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter, public IAMFilterMiscFlags {
public:
    CBaseRenderer(REFCLSID RenderClass, const char* pName, IUnknown* pUnk, HRESULT* phr);
    ~CBaseRenderer() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;  // + IAMFilterMiscFlags
    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    HRESULT FindPin(const char* Id, IPin** ppPin) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

    // Must be supplied.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;

    // Optional hooks.
    virtual HRESULT SetMediaType(const CMediaType* pmt) { return S_OK; }
    virtual HRESULT CompleteConnect(IPin* pReceivePin) { return S_OK; }
    virtual HRESULT BreakConnect() { return S_OK; }
    virtual HRESULT OnStartStreaming() { return S_OK; }
    virtual HRESULT OnStopStreaming() { return S_OK; }
    // Called for every sample before it waits for its time.
    virtual void OnReceiveFirstSample(IMediaSample* pMediaSample) {}
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    // Presents one sample: waits for its time, then DoRenderSample.
    virtual HRESULT Receive(IMediaSample* pSample);

    CRendererInputPin* InputPin() { GetPin(0); return m_pInputPin; }
    bool IsEndOfStream();
    LONG SamplesRendered();

protected:
    friend class CRendererInputPin;
    // Wakes a sample that waits for its time or for Run.
    void WakeWaiter();
    void SendEndOfStreamIfDue();  // under m_RendererLock

    CCritSec m_InterfaceLock;  // state changes
    CCritSec m_RendererLock;   // streaming state below
    CRendererInputPin* m_pInputPin = nullptr;
    CAMEvent m_evWake{false};
    FILTER_STATE m_streamState = State_Stopped;  // copy for the streaming thread (under m_RendererLock)
    REFERENCE_TIME m_streamStart = 0;           // copy of m_tStart (under m_RendererLock)
    bool m_bEOS = false;
    bool m_bEOSDelivered = false;
    bool m_bFlushing = false;
    LONG m_cRendered = 0;
};
