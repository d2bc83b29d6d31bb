// The class-factory table a filter library exports, and the one-line
// definition of its entry points:
//
//   CFactoryTemplate g_Templates[] = {
//       {"My Filter", &CLSID_MyFilter, CMyFilter::CreateInstance, nullptr, &sudMyFilter},
//   };
//   PLUMTREE_FILTER_MODULE(g_Templates)
//   // or, for a source filter bound to extensions:
//   AMOVIESETUP_SOURCE g_Sources[] = {{&CLSID_MySource, ".qvf"}};
//   PLUMTREE_FILTER_MODULE_WITH_SOURCES(g_Templates, g_Sources)
//
// This defines extern "C" DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer and DllUnregisterServer. Registration writes the class
// (name, this library's path, threading model "Both"), then unregisters and
// registers each filter's setup record with the filter registry, then the
// source bindings.
#pragma once
#include <iterator>

#include "media/com/unknown.h"
#include "media/registry/setup.h"

// Creation function: a new object for the outer unknown, or null with *phr
// set (E_OUTOFMEMORY when allocation failed).
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* pUnkOuter, HRESULT* phr);
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

struct CFactoryTemplate {
    const char* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    bool IsClassID(REFCLSID rclsid) const { return IsEqualGUID(rclsid, *m_ClsID); }
    CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

struct IClassFactory : IUnknown {
    static constexpr IID iid{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
};
inline constexpr IID IID_IClassFactory = IClassFactory::iid;

namespace plumtree {

struct ModuleTable {
    const CFactoryTemplate* templates;
    int templateCount;
    const AMOVIESETUP_SOURCE* sources;
    int sourceCount;
    ModuleCounts* counts;
    const void* anchor;  // an address inside the library, to find its file
};

HRESULT ModuleGetClassObject(const ModuleTable& m, REFCLSID rClsID, REFIID riid, void** pv);
HRESULT ModuleCanUnloadNow(const ModuleTable& m);
HRESULT ModuleRegisterServer(const ModuleTable& m);
HRESULT ModuleUnregisterServer(const ModuleTable& m);

}  // namespace plumtree

#define PLUMTREE_MODULE_ENTRY_POINTS_(templates, sources, nsources)                                     \
    namespace {                                                                                          \
    ::plumtree::ModuleCounts g_plumtreeModuleCounts;                                                     \
    ::plumtree::ModuleTable PlumtreeModuleTable() {                                                      \
        return {templates, static_cast<int>(std::size(templates)), sources, nsources,                    \
                &g_plumtreeModuleCounts, &g_plumtreeModuleCounts};                                       \
    }                                                                                                    \
    }                                                                                                    \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID c, REFIID r,   \
                                                                                void** pv) {              \
        return ::plumtree::ModuleGetClassObject(PlumtreeModuleTable(), c, r, pv);                        \
    }                                                                                                    \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                       \
        return ::plumtree::ModuleCanUnloadNow(PlumtreeModuleTable());                                    \
    }                                                                                                    \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                     \
        return ::plumtree::ModuleRegisterServer(PlumtreeModuleTable());                                  \
    }                                                                                                    \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                   \
        return ::plumtree::ModuleUnregisterServer(PlumtreeModuleTable());                                \
    }

#define PLUMTREE_FILTER_MODULE(templates) PLUMTREE_MODULE_ENTRY_POINTS_(templates, nullptr, 0)
#define PLUMTREE_FILTER_MODULE_WITH_SOURCES(templates, sources) \
    PLUMTREE_MODULE_ENTRY_POINTS_(templates, sources, static_cast<int>(std::size(sources)))
