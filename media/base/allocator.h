// Allocators: CBaseAllocator keeps the pool of samples and the waiting;
// CMemAllocator owns one memory block for all of them.
#pragma once
#include <condition_variable>
#include <mutex>
#include <vector>

#include "media/base/sample.h"

class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    CBaseAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT Commit() override;
    // Waiting and later GetBuffer calls fail; memory is freed once every
    // sample is back.
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                      DWORD dwFlags) override;
    HRESULT ReleaseBuffer(IMediaSample* pBuffer) override;

protected:
    virtual HRESULT Alloc() = 0;  // creates the samples (under the lock)
    virtual void Free() = 0;      // frees them (under the lock, all returned)

    std::mutex m_lock;
    std::condition_variable m_cvFree;
    std::vector<CMediaSample*> m_all;
    std::vector<CMediaSample*> m_free;
    LONG m_lCount = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 1;
    LONG m_lPrefix = 0;
    bool m_bCommitted = false;
    bool m_bDecommitInProgress = false;
    bool m_bChanged = false;  // properties changed since the last Alloc
};

class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr);
    ~CMemAllocator() override;
    // Rounds the size up to the alignment.
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

protected:
    HRESULT Alloc() override;
    void Free() override;

    BYTE* m_pBuffer = nullptr;
};

// A new CMemAllocator as IMemAllocator (reference held by the caller).
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);
