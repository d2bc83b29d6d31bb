/*
 * Compares text without regard to ASCII case by lowering copies of both sides, splits file names
 * at '/' only, and finds the home folder from HOME.
 */
#include "app/model/strings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace plumtree::app {

std::string lowerAscii(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  // Checking the sizes first skips both lowered copies when the lengths differ.
  return a.size() == b.size() && lowerAscii(a) == lowerAscii(b);
}

std::string fileNamePart(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && equalsNoCase(s.substr(s.size() - tail.size()), tail);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME gives "/", which already ends in '/'.
  std::string h = home && *home ? home : "/";
  if (h.back() != '/') h += '/';
  return h;
}

}  // namespace plumtree::app
