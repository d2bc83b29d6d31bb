/*
 * Implements the entry points a filter library exports, all working over one ModuleTable.
 * ModuleGetClassObject finds the template for a class id, runs the module's init routines the
 * first time any class is requested, and hands out a new CClassFactory. Each factory and each
 * LockServer call is counted in the module's shared ModuleCounts, which ModuleCanUnloadNow reads.
 * CreateInstance installs those counts as the creating module while the template's creation
 * function runs, then queries the new object for the requested interface. Registration finds the
 * library's own absolute path and rewrites class, filter and extension records in one registry
 * edit; unregistration removes all three for each template.
 */
#include "media/registry/factory.h"

#include <cctype>
#include <dlfcn.h>
#include <limits.h>
#include <new>
#include <stdlib.h>

#include "media/com/module_counts_internal.h"
#include "media/registry/filter_registry.h"
#include "media/system/last_error.h"

namespace plumtree {

namespace {

// One factory per ModuleGetClassObject call, counted in the module's objects for as long as it
// lives.
class CClassFactory final : public IClassFactory {
public:
    // The increment here pairs with the decrement in the destructor, so ModuleCanUnloadNow returns
    // S_FALSE while any factory exists.
    CClassFactory(const CFactoryTemplate* tmpl, ModuleCounts* counts) : m_pTemplate(tmpl), m_pCounts(counts) {
        m_pCounts->objects.fetch_add(1);
    }
    ~CClassFactory() { m_pCounts->objects.fetch_sub(1); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) return GetInterface(this, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(m_cRef.fetch_add(1) + 1); }
    // `left` is a local copy, so nothing touches the object after delete; the factory is freed
    // when the count returns to zero.
    ULONG Release() override {
        LONG left = m_cRef.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // An aggregated object must hand out its non-delegating unknown.
        if (pUnkOuter && riid != IID_IUnknown) return E_NOINTERFACE;
        HRESULT hr = S_OK;
        // The previous creating module is restored after the call, so a creation that itself
        // creates objects leaves the outer setting as it was.
        ModuleCounts* previous = SetCreatingModule(m_pCounts);
        CUnknown* obj = m_pTemplate->CreateInstance(pUnkOuter, &hr);
        SetCreatingModule(previous);
        // `hr` starts at S_OK, so a creation function that returns null without setting an error
        // yields E_OUTOFMEMORY.
        if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        // An object returned together with a failure is not deleted directly: one reference is
        // taken and dropped so its own counting disposes of it.
        if (FAILED(hr)) {
            obj->NonDelegatingAddRef();
            obj->NonDelegatingRelease();
            return hr;
        }
        // The reference held across the query means a failed query releases the object, while a
        // successful one leaves only the reference given to the caller.
        obj->NonDelegatingAddRef();
        hr = obj->NonDelegatingQueryInterface(riid, ppv);
        obj->NonDelegatingRelease();
        return hr;
    }

    HRESULT LockServer(BOOL fLock) override {
        if (fLock) m_pCounts->locks.fetch_add(1);
        else m_pCounts->locks.fetch_sub(1);
        return S_OK;
    }

private:
    const CFactoryTemplate* m_pTemplate;
    ModuleCounts* m_pCounts;
    std::atomic<LONG> m_cRef{0};
};

// The library's own file, found from an address inside it.
bool ModulePath(const ModuleTable& m, std::string& path) {
    // dladdr on the anchor names the loaded file containing that address; realpath then
    // canonicalises it, so the registry stores one absolute spelling.
    Dl_info info{};
    if (!dladdr(m.anchor, &info) || !info.dli_fname) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) {
        SetLastErrorFromErrno();
        return false;
    }
    path = resolved;
    return true;
}

void RunInitRoutines(const ModuleTable& m) {
    // The flag is set on the first call, so later lookups skip the loop; every template with an
    // init routine is called with TRUE.
    if (m.counts->initDone.exchange(true)) return;
    for (int i = 0; i < m.templateCount; ++i)
        if (m.templates[i].m_lpfnInit) m.templates[i].m_lpfnInit(TRUE, m.templates[i].m_ClsID);
}

}  // namespace

HRESULT ModuleGetClassObject(const ModuleTable& m, REFCLSID rClsID, REFIID riid, void** pv) {
    if (!pv) return E_POINTER;
    *pv = nullptr;
    // Only IUnknown and IClassFactory are accepted, and init routines run only once a template
    // matches, so an unknown class id triggers none.
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < m.templateCount; ++i) {
        if (!m.templates[i].IsClassID(rClsID)) continue;
        RunInitRoutines(m);
        auto* factory = new (std::nothrow) CClassFactory(&m.templates[i], m.counts);
        if (!factory) return E_OUTOFMEMORY;
        return GetInterface(factory, pv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleCanUnloadNow(const ModuleTable& m) {
    return m.counts->objects.load() == 0 && m.counts->locks.load() == 0 ? S_OK : S_FALSE;
}

// The path is resolved before editing, so a failure here leaves the registry untouched.
HRESULT ModuleRegisterServer(const ModuleTable& m) {
    std::string path;
    if (!ModulePath(m, path)) return HRESULT_FROM_WIN32(GetLastError());
    return EditFilterRegistry([&](RegistryData& data) {
        for (int i = 0; i < m.templateCount; ++i) {
            const CFactoryTemplate& t = m.templates[i];
            data.classes[*t.m_ClsID] = RegisteredClass{*t.m_ClsID, t.m_Name ? t.m_Name : "", path, "Both"};
            // Unregister then register, so registering again replaces the record.
            data.filters.erase(*t.m_ClsID);
            if (t.m_pAMovieSetup_Filter) {
                RegisteredFilter f = FilterRecordFromSetup(*t.m_pAMovieSetup_Filter);
                data.filters[f.clsid] = f;
            }
            // Bindings to this class are cleared before the second loop adds the module's sources,
            // so an extension dropped from the table disappears. For example, .a and .b were bound
            // before and only .a is listed now: .b is removed.
            std::erase_if(data.sources, [&](const auto& kv) { return kv.second == *t.m_ClsID; });
        }
        for (int i = 0; i < m.sourceCount; ++i) {
            // A null or empty extension is skipped, and ".QVF" is stored as ".qvf"; a later entry
            // for the same extension replaces an earlier one.
            std::string ext = m.sources[i].strExtension ? m.sources[i].strExtension : "";
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!ext.empty()) data.sources[ext] = *m.sources[i].clsID;
        }
        return S_OK;
    });
}

// Missing records are not errors here, as the erase counts are ignored.
HRESULT ModuleUnregisterServer(const ModuleTable& m) {
    std::string path;
    if (!ModulePath(m, path)) return HRESULT_FROM_WIN32(GetLastError());
    return EditFilterRegistry([&](RegistryData& data) {
        for (int i = 0; i < m.templateCount; ++i) {
            const CLSID& id = *m.templates[i].m_ClsID;
            data.filters.erase(id);
            std::erase_if(data.sources, [&](const auto& kv) { return kv.second == id; });
            data.classes.erase(id);
        }
        return S_OK;
    });
}

}  // namespace plumtree
