/*
 * Deep copying, freeing and comparing of AM_MEDIA_TYPE records. Each record owns a task-memory
 * format block and one pUnk reference. CopyMediaType overwrites pointers without freeing them, so
 * callers empty the target first with FreeMediaType or InitMediaType. CMediaType follows that
 * order in its constructors, assignments and Set, and frees itself on destruction.
 */
#include "media/types/media_type.h"

#include <cstdlib>
#include <cstring>

// A zero-byte request still gets one byte, so null always means out of memory.
void* CoTaskMemAlloc(size_t cb) { return std::malloc(cb ? cb : 1); }
void CoTaskMemFree(void* pv) { std::free(pv); }

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    // Either field is tested, so the one-byte block allocated for length zero is still freed.
    if (mt.cbFormat != 0 || mt.pbFormat) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
    if (!pmtTarget || !pmtSource) return E_POINTER;
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (!pmtTarget->pbFormat) {
            pmtTarget->cbFormat = 0;
            // pUnk is cleared without Release, because no AddRef was yet done for this copy.
            pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        pmtTarget->cbFormat = 0;
        pmtTarget->pbFormat = nullptr;
    }
    // Each copy takes its own reference, which FreeMediaType later releases.
    if (pmtTarget->pUnk) pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
    auto* p = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!p) return nullptr;
    if (FAILED(CopyMediaType(p, pSrc))) {
        CoTaskMemFree(p);
        return nullptr;
    }
    return p;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* type) {
    InitMediaType();
    majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& src) {
    InitMediaType();
    CopyMediaType(this, &src);
}

CMediaType::CMediaType(const CMediaType& src) : AM_MEDIA_TYPE() {
    // InitMediaType zeroes pUnk and pbFormat, so CopyMediaType overwrites no live pointer.
    InitMediaType();
    CopyMediaType(this, &src);
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& src) {
    if (&src != this) {
        FreeMediaType(*this);
        CopyMediaType(this, &src);
    }
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& src) {
    return *this = static_cast<const AM_MEDIA_TYPE&>(src);
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

HRESULT CMediaType::Set(const CMediaType& src) {
    if (&src == this) return S_OK;
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &src);
    // On failure the record returns to defaults: fixed size, sample size 1, no format.
    if (FAILED(hr)) InitMediaType();
    return hr;
}

bool CMediaType::operator==(const CMediaType& rt) const {
    // Sample fields and pUnk take no part; with cbFormat 0 the blocks are never read.
    return majortype == rt.majortype && subtype == rt.subtype && formattype == rt.formattype &&
           cbFormat == rt.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0);
}

void CMediaType::SetSampleSize(ULONG sz) {
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

bool CMediaType::SetFormat(const BYTE* pformat, ULONG cb) {
    if (!AllocFormatBuffer(cb)) return false;
    if (cb) std::memcpy(pbFormat, pformat, cb);
    return true;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    cbFormat = 0;
    pbFormat = nullptr;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (cbFormat == length && pbFormat) {
        std::memset(pbFormat, 0, length);
        return pbFormat;
    }
    BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!p) return nullptr;
    std::memset(p, 0, length);
    // The new block is allocated before the old is freed, so out of memory leaves the old format
    // in place.
    ResetFormatBuffer();
    pbFormat = p;
    cbFormat = length;
    return p;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!p) return nullptr;
    std::memset(p, 0, length);
    // Copies the shorter length: 100 bytes shrunk to 40 keeps the first 40, while 40 grown to 100
    // leaves bytes 40 to 99 zero.
    if (pbFormat) std::memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
    ResetFormatBuffer();
    pbFormat = p;
    cbFormat = length;
    return p;
}

void CMediaType::InitMediaType() {
    std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

bool CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || formattype == GUID_NULL;
}

bool CMediaType::MatchesPartial(const CMediaType* ppartial) const {
    // A GUID_NULL field of the pattern matches anything, so a pattern with only majortype set
    // accepts any subtype and format.
    if (ppartial->majortype != GUID_NULL && majortype != ppartial->majortype) return false;
    if (ppartial->subtype != GUID_NULL && subtype != ppartial->subtype) return false;
    if (ppartial->formattype != GUID_NULL) {
        if (formattype != ppartial->formattype) return false;
        if (cbFormat != ppartial->cbFormat) return false;
        if (cbFormat != 0 && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return false;
    }
    return true;
}
