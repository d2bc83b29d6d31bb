// Which module's counts objects under construction join (set by a
// library's class factory around CreateInstance).
#pragma once
#include "media/com/unknown.h"

namespace plumtree {
// Returns the previous value.
ModuleCounts* SetCreatingModule(ModuleCounts* counts);
ModuleCounts* CreatingModule();
}  // namespace plumtree
