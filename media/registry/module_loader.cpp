/*
 * Creates COM objects from filter libraries. Classes added in this process with AddBuiltinClass
 * are created directly. Others are looked up by class id in the filter registry, their library is
 * loaded with dlopen, and its DllGetClassObject supplies a class factory. Library handles are
 * cached by canonical path under a mutex and never closed. RegisterLibrary and UnregisterLibrary
 * load a library and call its server entry point.
 */
#include "media/registry/module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <map>
#include <mutex>
#include <stdlib.h>

#include "media/com/com_ptr.h"
#include "media/registry/factory.h"
#include "media/registry/filter_registry.h"
#include "media/system/last_error.h"

namespace plumtree {

namespace {
// Guards the Modules map against concurrent loads.
std::mutex g_modulesLock;
std::map<std::string, void*>& Modules() {
    static std::map<std::string, void*> modules;
    return modules;
}

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// Filled by static initialisers of this library: function-local, so it
// exists before the first of them runs.
std::map<CLSID, CreateBuiltinFn>& BuiltinClasses() {
    static std::map<CLSID, CreateBuiltinFn> classes;
    return classes;
}
using ServerFn = HRESULT (*)();
}  // namespace

void* LoadModule(const std::string& path) {
    char resolved[PATH_MAX];
    // Keying by realpath lets different spellings of one file share a handle; if realpath fails,
    // the path as given is both the key and what dlopen receives.
    std::string key = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    std::lock_guard<std::mutex> g(g_modulesLock);
    auto it = Modules().find(key);
    if (it != Modules().end()) return it->second;
    // Kept loaded for the life of the process: objects and bound exports
    // may outlive any count we could keep.
    void* handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Every dlopen failure is reported as ERROR_MOD_NOT_FOUND; failed loads are not cached, so a
    // later call tries again.
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Modules()[key] = handle;
    return handle;
}

void* GetModuleExport(const std::string& path, const char* symbol) {
    void* handle = LoadModule(path);
    if (!handle) return nullptr;
    void* sym = dlsym(handle, symbol);
    if (!sym) SetLastError(ERROR_PROC_NOT_FOUND);
    return sym;
}

HRESULT CoGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The registry file is read afresh on every call; an unknown class, or one with no library,
    // gives REGDB_E_CLASSNOTREG.
    RegistryData data = ReadFilterRegistry();
    auto it = data.classes.find(rclsid);
    if (it == data.classes.end() || it->second.library.empty()) return REGDB_E_CLASSNOTREG;
    void* handle = LoadModule(it->second.library);
    if (!handle) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    auto fn = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    if (!fn) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    // `riid` is passed straight through; ModuleGetClassObject accepts only IUnknown or
    // IClassFactory.
    return fn(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Built-in classes are checked before the registry, so a built-in id shadows a registered one;
    // built-ins refuse aggregation.
    const auto builtin = BuiltinClasses().find(rclsid);
    if (builtin != BuiltinClasses().end()) {
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        return builtin->second(riid, ppv);
    }
    ComPtr<IClassFactory> factory;
    // The ComPtr releases the factory once CreateInstance returns.
    HRESULT hr = CoGetClassObject(rclsid, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}

// Adding the same id again replaces the earlier creation function.
void AddBuiltinClass(const CLSID& clsid, CreateBuiltinFn create) { BuiltinClasses()[clsid] = create; }

// The library is loaded even just to unregister, since its own exported function performs the
// removal.
static HRESULT CallServerFunction(const std::string& path, const char* name) {
    void* handle = LoadModule(path);
    if (!handle) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    auto fn = reinterpret_cast<ServerFn>(dlsym(handle, name));
    if (!fn) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return fn();
}

HRESULT RegisterLibrary(const std::string& path) { return CallServerFunction(path, "DllRegisterServer"); }

HRESULT UnregisterLibrary(const std::string& path) { return CallServerFunction(path, "DllUnregisterServer"); }

}  // namespace plumtree
