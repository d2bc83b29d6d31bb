// CBaseOutputPin: connects to pins offering IMemInputPin, agrees on an
// allocator (DecideBufferSize sizes it) and delivers samples downstream.
#pragma once
#include "media/base/pin.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, const char* pName);
    ~CBaseOutputPin() override;

    HRESULT CompleteConnect(IPin* pReceivePin) override;  // DecideAllocator
    HRESULT CheckConnect(IPin* pPin) override;            // needs IMemInputPin
    HRESULT BreakConnect() override;
    HRESULT Active() override;    // commits the allocator
    HRESULT Inactive() override;  // decommits it, releasing waiting GetBuffer calls

    // The downstream pin's allocator, else our own; then DecideBufferSize
    // and NotifyAllocator.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);  // a CMemAllocator

    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    virtual HRESULT Deliver(IMediaSample* pSample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    // Asks the connected pin's ISampleGate, when it has one: S_OK means a
    // sample with these times need not be made. S_FALSE otherwise.
    HRESULT SkipDownstream(REFERENCE_TIME tStart, REFERENCE_TIME tStop);
    // The connected pin's ISampleGrid answer, when it has one; S_FALSE
    // otherwise.
    HRESULT GridDownstream(REFERENCE_TIME* step);

    // Output pins receive no stream control.
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }

    IMemAllocator* Allocator() const { return m_pAllocator; }

protected:
    IMemAllocator* m_pAllocator = nullptr;  // AddRef'd
    IMemInputPin* m_pInputPin = nullptr;    // AddRef'd
};
