#include "app/model/output_naming.h"

#include <cstdio>

namespace plumtree::app {

std::optional<NameCounter> TakeName(const std::string& text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n < 5 || n > 17) return std::nullopt;
  std::string digits = text.substr(0, n);
  long long value = std::stoll(digits);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%05lld", value + 1);
  return NameCounter{"M" + digits, buf};
}

std::string PartPath(const std::string& folder, const std::string& base, int part, const std::string& extension) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += base;
  if (part >= 1) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", part);
    path += buf;
  }
  return path + extension;
}

}  // namespace plumtree::app
