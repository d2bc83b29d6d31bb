// Small text helpers: comparisons without regard to case, file names.
#pragma once
#include <string>

namespace plumtree::app {

bool equalsNoCase(const std::string& a, const std::string& b);
std::string lowerAscii(std::string s);
// The text after the last '/' (all of it when there is none).
std::string fileNamePart(const std::string& path);
bool endsWithNoCase(const std::string& s, const std::string& tail);
// The home folder, with a trailing '/': where a missing output folder falls back.
std::string HomeFolder();

}  // namespace plumtree::app
