// The folder that takes the place of the Windows directory for bare names.
#pragma once
#include <string>

namespace plumtree {

// ${XDG_CONFIG_HOME:-$HOME/.config}/plumtree, without creating it.
std::string SettingsFolder();

// SettingsFolder(), created (with parents) when missing; empty on failure
// with the last error set.
std::string EnsureSettingsFolder();

// A bare file name (no '/') lies in the settings folder; any other path is
// used as given.
std::string ResolveSettingsPath(const std::string& name);

}  // namespace plumtree
