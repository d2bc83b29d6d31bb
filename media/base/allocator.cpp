/*
 * Keeps a pool of fixed-size media samples. SetProperties sets count, size, alignment and prefix
 * while the pool is uncommitted and every sample is back. Commit builds the pool, rebuilding it
 * when properties changed. GetBuffer hands out a free sample and waits while none is free, unless
 * told not to. ReleaseBuffer returns the sample. When Decommit finds samples still out, it defers
 * freeing until the last one comes back. CMemAllocator carves every sample from one aligned block.
 */
#include "media/base/allocator.h"

#include <cstddef>
#include <cstdlib>
#include <new>

CBaseAllocator::CBaseAllocator(const char* pName, IUnknown* pUnk, HRESULT*) : CUnknown(pName, pUnk) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    // Properties cannot change while committed or while any sample is out, because the samples
    // point into memory sized by them.
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    if (m_free.size() != m_all.size()) return VFW_E_BUFFERS_OUTSTANDING;
    if (pRequest->cBuffers <= 0 || pRequest->cbBuffer <= 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
    m_lCount = pRequest->cBuffers;
    m_lSize = pRequest->cbBuffer;
    m_lAlignment = pRequest->cbAlign > 0 ? pRequest->cbAlign : 1;
    m_lPrefix = pRequest->cbPrefix;
    // This flag makes the next Commit rebuild the pool rather than reuse it.
    m_bChanged = true;
    *pActual = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    *pProps = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
    return S_OK;
}

HRESULT CBaseAllocator::Commit() {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_bCommitted) return S_OK;
    if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
    if (m_bDecommitInProgress && !m_bChanged) {
        // Memory still there: take it back into use.
        m_bDecommitInProgress = false;
        m_bCommitted = true;
        return S_OK;
    }
    // A rebuild needs every sample back, since Free deletes them all.
    if (m_free.size() != m_all.size()) return VFW_E_BUFFERS_OUTSTANDING;
    m_bDecommitInProgress = false;
    // The pool is rebuilt only when it is empty or its properties changed. For example, a Decommit
    // with all samples in frees the memory, so the next Commit allocates again.
    if (m_all.empty() || m_bChanged) {
        Free();
        HRESULT hr = Alloc();
        if (FAILED(hr)) return hr;
        m_bChanged = false;
    }
    m_bCommitted = true;
    return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    // With every sample in, the memory goes now; otherwise the last ReleaseBuffer frees it.
    if (m_free.size() == m_all.size()) Free();
    else m_bDecommitInProgress = true;
    // Every waiter in GetBuffer wakes, sees the pool uncommitted, and returns VFW_E_NOT_COMMITTED.
    m_cvFree.notify_all();
    return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD dwFlags) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    CMediaSample* sample = nullptr;
    {
        std::unique_lock<std::mutex> g(m_lock);
        for (;;) {
            if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
            if (!m_free.empty()) break;
            // With AM_GBF_NOWAIT an empty pool gives VFW_E_TIMEOUT rather than a wait.
            if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            m_cvFree.wait(g);
        }
        sample = m_free.back();
        m_free.pop_back();
        // The count is set while the lock is held, before the sample leaves the pool.
        sample->m_cRef = 1;
    }
    // Each sample out holds the allocator.
    AddRef();
    *ppBuffer = sample;
    return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (!pBuffer) return E_POINTER;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_free.push_back(static_cast<CMediaSample*>(pBuffer));
        if (m_bDecommitInProgress && m_free.size() == m_all.size()) {
            Free();
            m_bDecommitInProgress = false;
        }
        m_cvFree.notify_one();
    }
    // This drops the reference GetBuffer took for the sample. It comes after the lock is released,
    // because the last release runs the destructor, which locks m_lock again.
    Release();
    return S_OK;
}

CMemAllocator::CMemAllocator(const char* pName, IUnknown* pUnk, HRESULT* phr) : CBaseAllocator(pName, pUnk, phr) {}

CMemAllocator::~CMemAllocator() {
    std::lock_guard<std::mutex> g(m_lock);
    Free();
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual) return E_POINTER;
    LONG align = pRequest->cbAlign > 0 ? pRequest->cbAlign : 1;
    // Only powers of two are allowed. For example, 16 & 15 is 0, so 16 is accepted, while 12 & 11
    // is 8, so 12 is refused.
    if ((align & (align - 1)) != 0) return VFW_E_BADALIGN;
    ALLOCATOR_PROPERTIES req = *pRequest;
    req.cbAlign = align;
    // The prefix and the buffer together are a multiple of the alignment.
    LONG total = req.cbBuffer + req.cbPrefix;
    // For example, a 100-byte buffer with an 8-byte prefix and alignment 16 totals 108. The
    // remainder is 12, so the buffer grows by 4 to 104 and each stride is 112.
    if (total % align) req.cbBuffer += align - total % align;
    return CBaseAllocator::SetProperties(&req, pActual);
}

HRESULT CMemAllocator::Alloc() {
    size_t stride = static_cast<size_t>(m_lSize) + static_cast<size_t>(m_lPrefix);
    size_t bytes = stride * static_cast<size_t>(m_lCount);
    void* block = nullptr;
    // The alignment used is never below alignof(std::max_align_t), even when a smaller one was
    // requested.
    size_t align = static_cast<size_t>(m_lAlignment) < alignof(std::max_align_t) ? alignof(std::max_align_t)
                                                                                 : static_cast<size_t>(m_lAlignment);
    if (posix_memalign(&block, align, bytes) != 0) return E_OUTOFMEMORY;
    m_pBuffer = static_cast<BYTE*>(block);
    try {
        for (LONG i = 0; i < m_lCount; ++i) {
            // Each sample's data begins after its prefix, so the prefix bytes sit just before the
            // data within its stride.
            BYTE* data = m_pBuffer + stride * static_cast<size_t>(i) + static_cast<size_t>(m_lPrefix);
            auto* s = new CMediaSample("sample", this, nullptr, data, m_lSize);
            m_all.push_back(s);
            m_free.push_back(s);
        }
    } catch (const std::bad_alloc&) {
        // Free deletes the samples made so far and the block, leaving the pool empty.
        Free();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CMemAllocator::Free() {
    for (CMediaSample* s : m_all) delete s;
    m_all.clear();
    m_free.clear();
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    auto* a = new (std::nothrow) CMemAllocator("memory allocator", nullptr, nullptr);
    if (!a) return E_OUTOFMEMORY;
    return a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
}
