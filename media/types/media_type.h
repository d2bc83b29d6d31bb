// Media types: the plain record passed between pins, and CMediaType, the
// owning form the base classes use.
#pragma once
#include "media/com/unknown.h"
#include "media/types/format.h"
#include "media/types/guids.h"

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;  // allocated with CoTaskMemAlloc
};

// Task memory, as media types and their format blocks use it.
void* CoTaskMemAlloc(size_t cb);
void CoTaskMemFree(void* pv);

// Frees the format block and the pUnk reference, not the record itself.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees the format and the record (which CreateMediaType allocated).
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Deep copy into a record that holds no format (E_OUTOFMEMORY when the
// format block cannot be allocated; the target is then empty).
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
// A new record (task memory) holding a deep copy; null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& src);  // deep copy
    CMediaType(const CMediaType& src);
    CMediaType& operator=(const AM_MEDIA_TYPE& src);
    CMediaType& operator=(const CMediaType& src);
    ~CMediaType();

    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    HRESULT Set(const CMediaType& src);
    bool IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* p) { majortype = *p; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* p) { subtype = *p; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* p) { formattype = *p; }

    bool IsFixedSize() const { return bFixedSizeSamples != FALSE; }
    bool IsTemporalCompressed() const { return bTemporalCompression != FALSE; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    void SetSampleSize(ULONG sz);    // 0 means variable-size samples
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL b) { bTemporalCompression = b; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Copies the block; false when out of memory.
    bool SetFormat(const BYTE* pFormat, ULONG length);
    void ResetFormatBuffer();
    // A zeroed block of the given length (or null when out of memory).
    BYTE* AllocFormatBuffer(ULONG length);
    // Grows or shrinks the block, keeping its start.
    BYTE* ReallocFormatBuffer(ULONG length);
    void InitMediaType();

    // True when the major type or the format type is GUID_NULL, so the
    // type is only a pattern.
    bool IsPartiallySpecified() const;
    // True when every field set (not GUID_NULL) in partial equals this one's.
    bool MatchesPartial(const CMediaType* partial) const;
};
