// CBaseInputPin: receives samples through IMemInputPin, keeps the flushing
// and end-of-stream state, and hands out an allocator on request.
#pragma once
#include <atomic>

#include "media/base/pin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, const char* pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;  // + IMemInputPin

    // IMemInputPin
    HRESULT GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override { return E_NOTIMPL; }
    // Checks the stream state and a type change on the sample; derived pins
    // call it first and then process the sample.
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT ReceiveCanBlock() override { return S_OK; }

    // IPin
    HRESULT BeginFlush() override;  // later samples are refused until EndFlush
    HRESULT EndFlush() override;
    HRESULT EndOfStream() override { return CheckStreaming(); }

    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;  // refuses samples, decommits the allocator

    // S_OK while samples may flow: not stopped, not flushing, no error.
    virtual HRESULT CheckStreaming();
    bool IsFlushing() const { return m_bFlushing; }
    bool IsReadOnly() const { return m_bReadOnly; }
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }
    void SetRunTimeError() { m_bRunTimeError = true; }

protected:
    IMemAllocator* m_pAllocator = nullptr;  // AddRef'd
    bool m_bReadOnly = false;
    std::atomic<bool> m_bFlushing{false};
    std::atomic<bool> m_bRunTimeError{false};
    std::atomic<bool> m_bActive{false};  // between Active and Inactive
};
