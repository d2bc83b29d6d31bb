// Loading registered classes: the registry gives the library path, the
// library is loaded once per process (by its path) and asked for a class
// factory. Registering a library calls its DllRegisterServer.
#pragma once
#include <string>

#include "media/com/unknown.h"

namespace plumtree {

// Loads the library at path once per process (later calls return the same
// handle); null with the last error set when it cannot be loaded.
void* LoadModule(const std::string& path);

// An export of a library, loaded as LoadModule does; null when missing.
void* GetModuleExport(const std::string& path, const char* symbol);

// The class factory of a registered class (REGDB_E_CLASSNOTREG when the
// class is not in the registry).
HRESULT CoGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

// A new object of a registered class, or of a class this library makes
// itself (see AddBuiltinClass).
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, REFIID riid, void** ppv);

// A class made inside this library rather than by a registered module (the
// graph manager, which adds itself when the library loads), so the
// registry need not know it.
using CreateBuiltinFn = HRESULT (*)(REFIID riid, void** ppv);
void AddBuiltinClass(const CLSID& clsid, CreateBuiltinFn create);

// Calls DllRegisterServer / DllUnregisterServer of the library at path.
// A library that cannot be loaded gives HRESULT_FROM_WIN32 of the error.
HRESULT RegisterLibrary(const std::string& path);
HRESULT UnregisterLibrary(const std::string& path);

}  // namespace plumtree
