#include "media/com/unknown.h"

#include "media/com/module_counts_internal.h"

namespace plumtree {
ModuleCounts& FrameworkCounts() {
    static ModuleCounts counts;
    return counts;
}

namespace {
thread_local ModuleCounts* t_creatingModule = nullptr;
}

ModuleCounts* SetCreatingModule(ModuleCounts* counts) {
    ModuleCounts* old = t_creatingModule;
    t_creatingModule = counts;
    return old;
}

ModuleCounts* CreatingModule() { return t_creatingModule; }
}  // namespace plumtree

HRESULT GetInterface(IUnknown* pUnk, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}

CUnknown::CUnknown(const char* pName, IUnknown* pUnk)
    : m_pUnknown(pUnk ? pUnk : &m_inner),
      m_pName(pName ? pName : ""),
      m_pCounts(plumtree::CreatingModule() ? plumtree::CreatingModule() : &plumtree::FrameworkCounts()) {
    m_pCounts->objects.fetch_add(1);
}

CUnknown::~CUnknown() { m_pCounts->objects.fetch_sub(1); }

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) return GetInterface(&m_inner, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1) + 1); }

ULONG CUnknown::NonDelegatingRelease() {
    LONG left = m_cRef.fetch_sub(1) - 1;
    if (left == 0) {
        // Guard against a release from the destructor deleting twice.
        m_cRef.store(1);
        Destroy();
        return 0;
    }
    return static_cast<ULONG>(left);
}
