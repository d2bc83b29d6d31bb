// Whole-file updates that other processes see either before or after,
// never half-written, with writers taking turns.
#pragma once
#include <functional>
#include <string>

#include "media/system/win_types.h"

namespace plumtree {

// Locks the file at path (creating it empty when missing), reads it, lets
// edit change the text, and when edit returns true and the text changed,
// replaces the file by a new one through rename. Returns false with the
// last error set when the file cannot be locked, read or replaced.
bool UpdateFileAtomically(const std::string& path, const std::function<bool(std::string&)>& edit);

// Reads the whole file; false with the last error set when it cannot.
bool ReadWholeFile(const std::string& path, std::string& content);

}  // namespace plumtree
