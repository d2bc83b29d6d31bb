/*
 * Turns a stored counter text into an output base name plus the next counter text, skips bases a
 * caller reports as taken, and builds part file paths from a folder, base, part number and
 * extension.
 */
#include "app/model/output_naming.h"

#include <cstdio>

namespace plumtree::app {

std::optional<NameCounter> TakeName(const std::string& text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  // A shorter number ("1", hand-edited) stands for its five-digit form.
  bool shortNumber = n >= 1 && n < 5 && n == text.size();
  // "00041" gives base "M00041" and next "00042". "7" alone gives "M00007" and "00008". "123ab" is
  // rejected because it has fewer than five digits and is not all digits. More than 17 digits is
  // also rejected.
  if ((n < 5 && !shortNumber) || n > 17) return std::nullopt;
  long long value = std::stoll(text.substr(0, n));
  char buf[32];
  // Digits keep the form they were written in, and any text after them is dropped: "000410x" gives
  // "M000410".
  std::string digits = text.substr(0, n);
  if (shortNumber) {
    std::snprintf(buf, sizeof buf, "%05lld", value);
    digits = buf;
  }
  std::snprintf(buf, sizeof buf, "%05lld", value + 1);
  return NameCounter{"M" + digits, buf};
}

std::optional<NameCounter> TakeFreeName(const std::string& fileDefault,
                                        const std::function<bool(const std::string& base)>& taken) {
  auto name = TakeName(fileDefault);
  while (name && taken(name->base)) name = TakeName(name->nextText);
  return name;
}

std::string PartPath(const std::string& folder, const std::string& base, int part, const std::string& extension) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += base;
  // Part 0 or below adds no suffix. Part 3 appends "03", so folder "out" and base "M00041" give
  // "out/M00041" + "03" + extension.
  if (part >= 1) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", part);
    path += buf;
  }
  return path + extension;
}

}  // namespace plumtree::app
