/*
 * Keeps the filter registry as sectioned key=value text. Parse reads it into RegistryData and
 * Serialize writes it back. EditFilterRegistry runs a caller's edit between the two inside
 * UpdateFileAtomically, so every register and unregister function below is a read-modify-write of
 * the whole file. ReadFilterRegistry gives a snapshot. FiltersByMerit and SourceFilterForFile
 * answer queries from a snapshot without touching the file.
 */
#include "media/registry/filter_registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "media/system/atomic_file.h"
#include "media/system/last_error.h"
#include "media/system/settings_folder.h"

namespace plumtree {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so CRLF files parse like LF ones; an
// all-blank string gives empty.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Text that is not a GUID becomes GUID_NULL, which Serialize treats as "no connection" and omits.
GUID ParseGuidOrNull(const std::string& s) { return GuidFromString(Trim(s)).value_or(GUID_NULL); }

// Key lines apply to the section opened last. Lines before any section, in an unknown section or
// under a header with a bad GUID are dropped, because `kind` is None there. Two sections with the
// same id merge: later keys overwrite and pins append.
RegistryData Parse(const std::string& content) {
    RegistryData data;
    enum { None, Class, Filter, Sources } kind = None;
    CLSID current = GUID_NULL;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        // "[filter {id}]" gives what "filter" and the parsed id. "[sources]" has no space, so `id`
        // is nullopt, yet it is still accepted.
        if (line.front() == '[' && line.back() == ']') {
            std::string head = Trim(line.substr(1, line.size() - 2));
            size_t sp = head.find(' ');
            std::string what = head.substr(0, sp);
            auto id = sp == std::string::npos ? std::nullopt : GuidFromString(Trim(head.substr(sp + 1)));
            kind = None;
            if (what == "sources") {
                kind = Sources;
            } else if (id && what == "class") {
                kind = Class;
                current = *id;
                // The record is created at the header, so an empty section still yields an entry
                // carrying its id.
                data.classes[current].clsid = current;
            } else if (id && what == "filter") {
                kind = Filter;
                current = *id;
                data.filters[current].clsid = current;
            }
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        if (kind == Class) {
            RegisteredClass& c = data.classes[current];
            if (key == "name") c.name = value;
            else if (key == "library") c.library = value;
            else if (key == "threading") c.threadingModel = value;
        } else if (kind == Filter) {
            RegisteredFilter& f = data.filters[current];
            if (key == "name") {
                f.name = value;
            } else if (key == "merit") {
                // Base 0 accepts 0x hex, leading-0 octal and decimal, so Serialize's "0x%08X"
                // reads back exactly: "0x00600000" gives 6291456. Unparsable text gives 0.
                f.merit = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
            } else if (key == "pin") {
                // "pin" starts a new pin and later "pin.*" keys fill in the latest one; "pin.*"
                // keys before any "pin" are ignored.
                f.pins.push_back(RegisteredPin{});
                f.pins.back().name = value;
            } else if (!f.pins.empty() && key.rfind("pin.", 0) == 0) {
                RegisteredPin& p = f.pins.back();
                std::string k = key.substr(4);
                // Flags are true only for exactly "1"; "true" reads as false.
                if (k == "output") p.output = value == "1";
                else if (k == "rendered") p.rendered = value == "1";
                else if (k == "zero") p.zero = value == "1";
                else if (k == "many") p.many = value == "1";
                else if (k == "connects-to-filter") p.connectsToFilter = ParseGuidOrNull(value);
                else if (k == "connects-to-pin") p.connectsToPin = value;
                else if (k == "type") {
                    // The value is split at the first space into major type and subtype; a value
                    // without a space adds no type.
                    size_t sp = value.find(' ');
                    if (sp != std::string::npos)
                        p.mediaTypes.emplace_back(ParseGuidOrNull(value.substr(0, sp)),
                                                  ParseGuidOrNull(value.substr(sp + 1)));
                }
            }
        } else if (kind == Sources) {
            // Keys are lowercased to match RegisterSourceBinding; a binding whose value is not a
            // GUID is dropped.
            if (auto id = GuidFromString(value)) data.sources[Lower(key)] = *id;
        }
    }
    return data;
}

// Sections come out in std::map order: classes by id, then filters by id, then sources by
// extension. The leading '#' line is skipped by Parse.
std::string Serialize(const RegistryData& data) {
    std::ostringstream out;
    out << "# Plumtree filter registry: written by filter libraries when they register.\n";
    for (const auto& [id, c] : data.classes) {
        out << "\n[class " << GuidToString(id) << "]\n"
            << "name=" << c.name << "\n"
            << "library=" << c.library << "\n"
            << "threading=" << c.threadingModel << "\n";
    }
    for (const auto& [id, f] : data.filters) {
        char merit[16];
        // "0x" plus eight hex digits plus the terminator is 11 bytes, within the 16 given.
        std::snprintf(merit, sizeof merit, "0x%08X", f.merit);
        out << "\n[filter " << GuidToString(id) << "]\n"
            << "name=" << f.name << "\n"
            << "merit=" << merit << "\n";
        for (const RegisteredPin& p : f.pins) {
            out << "pin=" << p.name << "\n"
                << "pin.output=" << (p.output ? 1 : 0) << "\n"
                << "pin.rendered=" << (p.rendered ? 1 : 0) << "\n"
                << "pin.zero=" << (p.zero ? 1 : 0) << "\n"
                << "pin.many=" << (p.many ? 1 : 0) << "\n";
            // A GUID_NULL connection and an empty pin name are left out; Parse's defaults restore
            // the same values.
            if (p.connectsToFilter != GUID_NULL)
                out << "pin.connects-to-filter=" << GuidToString(p.connectsToFilter) << "\n";
            if (!p.connectsToPin.empty()) out << "pin.connects-to-pin=" << p.connectsToPin << "\n";
            for (const auto& [major, sub] : p.mediaTypes)
                out << "pin.type=" << GuidToString(major) << " " << GuidToString(sub) << "\n";
        }
    }
    if (!data.sources.empty()) {
        out << "\n[sources]\n";
        for (const auto& [ext, id] : data.sources) out << ext << "=" << GuidToString(id) << "\n";
    }
    return out.str();
}

// Returned by unregister edits that find nothing. Because it is a failure, EditFilterRegistry
// writes nothing back.
constexpr HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

}  // namespace

std::string FilterRegistryPath() { return SettingsFolder() + "/filters.reg"; }

RegistryData ReadFilterRegistry() {
    std::string content;
    // A failed read, including a missing file, gives empty data, so callers cannot tell the two
    // apart.
    if (!ReadWholeFile(FilterRegistryPath(), content)) return {};
    return Parse(content);
}

HRESULT EditFilterRegistry(const std::function<HRESULT(RegistryData&)>& edit) {
    if (EnsureSettingsFolder().empty()) return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hrEdit = S_OK;
    // Returning false when the edit fails tells UpdateFileAtomically not to write; `data` is
    // parsed from the content handed in here, not from an earlier read.
    bool ok = UpdateFileAtomically(FilterRegistryPath(), [&](std::string& content) {
        RegistryData data = Parse(content);
        hrEdit = edit(data);
        if (FAILED(hrEdit)) return false;
        content = Serialize(data);
        return true;
    });
    // The edit's own error is checked first, so it wins over the write failure it causes. A failed
    // update with no last error set becomes ERROR_GEN_FAILURE.
    if (FAILED(hrEdit)) return hrEdit;
    if (!ok) return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_GEN_FAILURE);
    return S_OK;
}

HRESULT RegisterClassRecord(const RegisteredClass& c) {
    return EditFilterRegistry([&](RegistryData& d) {
        d.classes[c.clsid] = c;
        return S_OK;
    });
}

HRESULT UnregisterClassRecord(REFCLSID clsid) {
    return EditFilterRegistry([&](RegistryData& d) { return d.classes.erase(clsid) ? S_OK : kNotRegistered; });
}

HRESULT RegisterFilterRecord(const RegisteredFilter& f) {
    return EditFilterRegistry([&](RegistryData& d) {
        d.filters[f.clsid] = f;
        return S_OK;
    });
}

HRESULT UnregisterFilterRecord(REFCLSID clsid) {
    return EditFilterRegistry([&](RegistryData& d) { return d.filters.erase(clsid) ? S_OK : kNotRegistered; });
}

HRESULT RegisterSourceBinding(const std::string& extension, REFCLSID clsid) {
    return EditFilterRegistry([&](RegistryData& d) {
        // The extension is lowercased as stored and not otherwise checked, so "*" sets the default
        // source.
        d.sources[Lower(extension)] = clsid;
        return S_OK;
    });
}

HRESULT UnregisterSourceBindings(REFCLSID clsid) {
    return EditFilterRegistry([&](RegistryData& d) {
        size_t before = d.sources.size();
        // Comparing the sizes before and after shows whether any binding was removed; if none was,
        // the edit fails and the file is left as it was.
        std::erase_if(d.sources, [&](const auto& kv) { return kv.second == clsid; });
        return d.sources.size() != before ? S_OK : kNotRegistered;
    });
}

// Null strings become empty and null GUID pointers become GUID_NULL; `nPins` and `nMediaTypes` set
// how many array entries are read.
RegisteredFilter FilterRecordFromSetup(const AMOVIESETUP_FILTER& setup) {
    RegisteredFilter f;
    f.clsid = *setup.clsID;
    f.name = setup.strName ? setup.strName : "";
    f.merit = setup.dwMerit;
    for (UINT i = 0; i < setup.nPins; ++i) {
        const AMOVIESETUP_PIN& sp = setup.lpPin[i];
        RegisteredPin p;
        p.name = sp.strName ? sp.strName : "";
        p.rendered = sp.bRendered;
        p.output = sp.bOutput;
        p.zero = sp.bZero;
        p.many = sp.bMany;
        p.connectsToFilter = sp.clsConnectsToFilter ? *sp.clsConnectsToFilter : GUID_NULL;
        p.connectsToPin = sp.strConnectsToPin ? sp.strConnectsToPin : "";
        for (UINT t = 0; t < sp.nMediaTypes; ++t) {
            const REGPINTYPES& rt = sp.lpMediaType[t];
            p.mediaTypes.emplace_back(rt.clsMajorType ? *rt.clsMajorType : GUID_NULL,
                                      rt.clsMinorType ? *rt.clsMinorType : GUID_NULL);
        }
        f.pins.push_back(std::move(p));
    }
    return f;
}

std::vector<RegisteredFilter> FiltersByMerit(const RegistryData& data) {
    std::vector<RegisteredFilter> list;
    for (const auto& [id, f] : data.filters) list.push_back(f);
    // Sorts by merit descending, then name ascending, then class id. For example, merits 0x800000,
    // 0x600000 "B" and 0x600000 "A" come out as 0x800000, A, B. Class ids are unique map keys, so
    // the order is fully determined.
    std::stable_sort(list.begin(), list.end(), [](const RegisteredFilter& a, const RegisteredFilter& b) {
        if (a.merit != b.merit) return a.merit > b.merit;
        if (a.name != b.name) return a.name < b.name;
        return a.clsid < b.clsid;
    });
    return list;
}

std::optional<CLSID> SourceFilterForFile(const RegistryData& data, const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot counts only after the last slash, so "/dir.d/file" has no extension, while
    // "/m/Clip.QVF" looks up ".qvf", dot included.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        auto it = data.sources.find(Lower(path.substr(dot)));
        if (it != data.sources.end()) return it->second;
    }
    // "*" is the fallback both for names without an extension and for unbound extensions.
    auto def = data.sources.find("*");
    if (def != data.sources.end()) return def->second;
    return std::nullopt;
}

}  // namespace plumtree
