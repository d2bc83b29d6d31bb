// CMediaSample: a buffer with times and flags, handed out by an allocator
// and returned to it when the last reference goes.
#pragma once
#include <atomic>
#include <memory>

#include "media/interfaces/streams.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample, public ISampleAttachment {
public:
    CMediaSample(const char* pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer = nullptr,
                 LONG length = 0);
    virtual ~CMediaSample();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    // At zero the sample goes back to its allocator (it is not deleted).
    ULONG Release() override;

    HRESULT SetPointer(BYTE* ptr, LONG cBytes);
    HRESULT GetPointer(BYTE** ppBuffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL bIsSyncPoint) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL bIsPreroll) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG lLen) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL bDiscontinuity) override;
    HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

    HRESULT SetAttachment(std::shared_ptr<void> attachment) override;
    HRESULT GetAttachment(std::shared_ptr<void>* attachment) override;

    // Clears times, flags, type and attachment before the sample is handed out again.
    void ResetProperties();

protected:
    friend class CBaseAllocator;
    friend class CMemAllocator;

    enum : DWORD {
        Sample_SyncPoint = 0x01,
        Sample_Preroll = 0x02,
        Sample_Discontinuity = 0x04,
        Sample_TimeValid = 0x10,
        Sample_StopValid = 0x100,
        Sample_MediaTimeValid = 0x20,
    };
    DWORD m_dwFlags = 0;
    BYTE* m_pBuffer;
    LONG m_lActual = 0;
    LONG m_cbBuffer;
    CBaseAllocator* m_pAllocator;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONG m_MediaEnd = 0;  // offset from m_MediaStart
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    std::shared_ptr<void> m_attachment;
    std::atomic<LONG> m_cRef{0};
};
