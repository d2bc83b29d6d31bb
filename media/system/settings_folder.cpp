/*
 * Derives the settings folder from XDG_CONFIG_HOME or the home folder, creates it with its parents
 * on demand, and places bare file names inside it.
 */
#include "media/system/settings_folder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/system/last_error.h"

namespace plumtree {

namespace {
// An empty HOME counts as unset; without a passwd entry the root folder is used.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}
}  // namespace

std::string SettingsFolder() {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : HomeFolder() + "/.config";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/plumtree";
}

std::string EnsureSettingsFolder() {
    std::string folder = SettingsFolder();
    // Creates each prefix ending before a '/' and then the whole path, as mkdir -p does.
    // /h/.config/plumtree makes /h, then /h/.config, then the full path; existing folders are
    // accepted.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/') continue;
        std::string part = folder.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            SetLastErrorFromErrno();
            return {};
        }
    }
    struct stat st{};
    // EEXIST also comes from a plain file of that name, so the result is checked to be a folder.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return {};
    }
    return folder;
}

std::string ResolveSettingsPath(const std::string& name) {
    // Any '/' makes the name a path, so "sub/x.ini" is relative to the current folder, not the
    // settings folder.
    if (name.find('/') != std::string::npos) return name;
    return SettingsFolder() + "/" + name;
}

}  // namespace plumtree
