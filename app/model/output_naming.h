// Output names: "M" + the name counter, a two-digit part number for later
// parts, in the output folder.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace plumtree::app {

struct NameCounter {
  std::string base;      // "M00041"
  std::string nextText;  // text to store back: "00042"
};

// The counter text must start with at least five digits. All leading digits
// are used, so past 99999 the names grow a digit instead of repeating
// earlier ones. nullopt when the text is not such a number.
std::optional<NameCounter> TakeName(const std::string& fileDefault);

// folder + separator (unless it ends in one) + base [+ part] + extension.
std::string PartPath(const std::string& folder, const std::string& base, int part, const std::string& extension);

}  // namespace plumtree::app
