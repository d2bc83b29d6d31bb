// Output names: "M" + the name counter, a two-digit part number for later
// parts, in the output folder.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace plumtree::app {

struct NameCounter {
  std::string base;      // "M00041"
  std::string nextText;  // text to store back: "00042"
};

// The counter text must start with at least five digits, or be a shorter
// number alone ("1" is 00001). All leading digits are used, so past 99999
// the names grow a digit instead of repeating earlier ones. nullopt when the
// text is not such a number.
std::optional<NameCounter> TakeName(const std::string& fileDefault);

// The counter's name, or the first after it that `taken` does not refuse:
// a counter that starts again (a new machine, a lost settings file) moves
// on past the files already in the output folder.
std::optional<NameCounter> TakeFreeName(const std::string& fileDefault,
                                        const std::function<bool(const std::string& base)>& taken);

// folder + separator (unless it ends in one) + base [+ part] + extension.
std::string PartPath(const std::string& folder, const std::string& base, int part, const std::string& extension);

}  // namespace plumtree::app
