// The persistent filter registry: a text file "filters.reg" in the
// settings folder holding classes (id → name, library, threading model),
// the filter mapper's records (name, merit, pins and their media types)
// and source bindings (file extension → source class; "*" the default
// file source). Every change rewrites the file atomically under a lock.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/com/hresult.h"
#include "media/registry/setup.h"

namespace plumtree {

struct RegisteredClass {
    CLSID clsid;
    std::string name;
    std::string library;  // absolute path
    std::string threadingModel;
};

struct RegisteredPin {
    std::string name;
    bool rendered = false;
    bool output = false;
    bool zero = false;
    bool many = false;
    CLSID connectsToFilter = GUID_NULL;
    std::string connectsToPin;
    std::vector<std::pair<GUID, GUID>> mediaTypes;  // major, subtype; GUID_NULL matches any
};

struct RegisteredFilter {
    CLSID clsid;
    std::string name;
    DWORD merit = 0;
    std::vector<RegisteredPin> pins;
};

struct RegistryData {
    std::map<CLSID, RegisteredClass> classes;
    std::map<CLSID, RegisteredFilter> filters;
    std::map<std::string, CLSID> sources;  // ".ext" or "*"
};

// Settings folder + "/filters.reg".
std::string FilterRegistryPath();

// The registry as stored now (empty when there is no file yet).
RegistryData ReadFilterRegistry();

// Reads, edits and writes back the registry atomically; nothing is written
// when edit fails. Errors of the file come back as HRESULT_FROM_WIN32.
HRESULT EditFilterRegistry(const std::function<HRESULT(RegistryData&)>& edit);

// Single edits. Unregistering what is not registered returns
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
HRESULT RegisterClassRecord(const RegisteredClass& c);
HRESULT UnregisterClassRecord(REFCLSID clsid);
HRESULT RegisterFilterRecord(const RegisteredFilter& f);
HRESULT UnregisterFilterRecord(REFCLSID clsid);
HRESULT RegisterSourceBinding(const std::string& extension, REFCLSID clsid);
HRESULT UnregisterSourceBindings(REFCLSID clsid);  // every binding of the class

// A filter record from a library's setup data.
RegisteredFilter FilterRecordFromSetup(const AMOVIESETUP_FILTER& setup);

// Registered filters by merit, highest first (ties by name, then class id).
std::vector<RegisteredFilter> FiltersByMerit(const RegistryData& data);

// The source for a file: the class bound to its extension (case-insensitive),
// else the default file source; nullopt when neither is registered.
std::optional<CLSID> SourceFilterForFile(const RegistryData& data, const std::string& path);

}  // namespace plumtree
