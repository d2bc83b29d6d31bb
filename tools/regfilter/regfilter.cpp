// Registers and unregisters filter libraries, and lists registered filters.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/registry/filter_registry.h"
#include "media/registry/module_loader.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: regfilter [register] LIBRARY...        register filter libraries\n"
                 "       regfilter unregister|-u LIBRARY...    unregister them\n"
                 "       regfilter list|-l                     list registered filters\n");
}

// Prints one line per registered filter, sorted by name, with its merit and class id. Each line
// also names the library found through the class id, or "(no library)" when that class has no
// entry. After the filters come all the source-extension mappings.
int List() {
    plumtree::RegistryData data = plumtree::ReadFilterRegistry();
    std::vector<plumtree::RegisteredFilter> filters;
    for (const auto& [id, f] : data.filters) filters.push_back(f);
    std::sort(filters.begin(), filters.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& f : filters) {
        auto cls = data.classes.find(f.clsid);
        std::printf("%s\t0x%08X\t%s\t%s\n", f.name.c_str(), f.merit, plumtree::GuidToString(f.clsid).c_str(),
                    cls != data.classes.end() ? cls->second.library.c_str() : "(no library)");
    }
    for (const auto& [ext, id] : data.sources)
        std::printf("source %s\t%s\n", ext.c_str(), plumtree::GuidToString(id).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status 2 always means a usage error, which sets it apart from status 1 for a failed
    // registration.
    if (argc < 2) {
        Usage();
        return 2;
    }
    const std::string command = argv[1];
    if (command == "-l" || command == "list") {
        if (argc != 2) {
            Usage();
            return 2;
        }
        return List();
    }
    bool unregister = command == "-u" || command == "unregister";
    // When argv[1] is not a command word, it is taken as the first library, so "regfilter a.dll"
    // registers a.dll.
    int first = (unregister || command == "register") ? 2 : 1;
    if (first >= argc) {
        Usage();
        return 2;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        // An option-like argument stops the run with a usage error, but any libraries listed
        // before it have already been handled.
        if (argv[i][0] == '-') {
            Usage();
            return 2;
        }
        HRESULT hr = unregister ? plumtree::UnregisterLibrary(argv[i]) : plumtree::RegisterLibrary(argv[i]);
        // One failure does not stop the loop; every library is still tried, and the exit status
        // becomes 1.
        if (FAILED(hr)) {
            std::fprintf(stderr, "regfilter: %s %s failed: 0x%08X\n", unregister ? "unregistering" : "registering",
                         argv[i], static_cast<unsigned>(hr));
            status = 1;
        }
    }
    return status;
}
