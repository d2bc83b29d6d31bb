// CTransformFilter: one input pin "XForm In", one output pin "XForm Out";
// each input sample is transformed into an output sample from the output
// allocator and delivered (S_OK) or dropped (S_FALSE). A failure stops the
// stream and reaches the graph as EC_ERRORABORT.
#pragma once
#include "media/base/input_pin.h"
#include "media/base/output_pin.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin, public ISampleGate, public ISampleGrid, public IPictureUse {
public:
    CTransformInputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, const char* pName);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;  // + ISampleGate
    // S_FALSE unless streaming; then the filter's SkipSample decides.
    HRESULT SkipSample(REFERENCE_TIME tStart, REFERENCE_TIME tStop) override;
    // S_FALSE unless streaming; then the filter's SampleGrid answers.
    HRESULT GetSampleGrid(REFERENCE_TIME* step) override;
    // S_FALSE unless streaming; then the filter's PictureUse answers.
    HRESULT GetPictureUse(int width, int height, std::vector<int>* rows, std::vector<int>* columns) override;

    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT CheckMediaType(const CMediaType* mtIn) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

protected:
    CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(const char* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, const char* pName);

    HRESULT CheckConnect(IPin* pPin) override;  // input connected first
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT CheckMediaType(const CMediaType* mtOut) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

protected:
    CTransformFilter* m_pTransformFilter;
};

class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(const char* pName, IUnknown* pUnk, REFCLSID clsid);
    ~CTransformFilter() override;

    int GetPinCount() override { return 2; }
    // Creates both pins on first request.
    CBasePin* GetPin(int n) override;
    HRESULT FindPin(const char* Id, IPin** ppPin) override;
    // Stop: input refuses samples, then under the receive lock the output is
    // made inactive and StopStreaming is called.
    HRESULT Stop() override;
    // Leaving the stopped state with both pins connected calls StartStreaming;
    // when that fails the filter stays stopped.
    HRESULT Pause() override;

    // Must be supplied.
    virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;

    // Optional hooks.
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) { return S_OK; }
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin) { return S_OK; }
    virtual HRESULT BreakConnect(PIN_DIRECTION dir) { return S_OK; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) { return S_OK; }
    virtual HRESULT Receive(IMediaSample* pSample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    // Asked through the input pin's ISampleGate under the receive lock. S_OK
    // when a sample with these times would be dropped; the filter then acts
    // as if it had received and dropped one. By default samples are wanted.
    virtual HRESULT SkipSample(REFERENCE_TIME tStart, REFERENCE_TIME tStop) { return S_FALSE; }
    // Asked through the input pin's ISampleGrid under the receive lock: S_OK
    // with the step when the filter keeps only the first sample of each
    // cell and has taken none this run. By default no such promise.
    virtual HRESULT SampleGrid(REFERENCE_TIME* step) { return S_FALSE; }
    // Asked through the input pin's IPictureUse under the receive lock: S_OK
    // with the rows and columns of each input picture the filter reads. By
    // default it may read any.
    virtual HRESULT PictureUse(int width, int height, std::vector<int>* rows, std::vector<int>* columns) {
        return S_FALSE;
    }

    CTransformInputPin* InputPin() { GetPin(0); return m_pInput; }
    CTransformOutputPin* OutputPin() { GetPin(1); return m_pOutput; }

protected:
    // An output sample with the input's times and flags preset, as Receive
    // passes it to Transform.
    virtual HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

    friend class CTransformInputPin;
    friend class CTransformOutputPin;

    bool m_bEOSDelivered = false;
    bool m_bSampleSkipped = false;
    std::atomic<bool> m_bStreamError{false};  // set by Transform failures, cleared by flush and stop
    CCritSec m_csFilter;   // state changes
    CCritSec m_csReceive;  // the streaming path
    CTransformInputPin* m_pInput = nullptr;
    CTransformOutputPin* m_pOutput = nullptr;
};
