/*
 * DiskFolderSystem answers the output folder dialog's questions from the real disk, using
 * std::filesystem for listing and POSIX mkdir for creating. Failures are reported as false or
 * empty results instead of exceptions, because the error-code overloads are used throughout.
 * Subfolder names come back sorted, and the mount table is read whole as text.
 */
#include "app/model/folder_system.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <cerrno>

#include "app/model/strings.h"

namespace plumtree::app {

namespace fs = std::filesystem;

bool DiskFolderSystem::readable(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  // Opening an iterator is the listing test: a folder that exists but cannot be opened gives
  // false.
  fs::directory_iterator it(path, ec);
  return !ec;
}

std::vector<std::string> DiskFolderSystem::subfolders(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kindError;
    // Entries whose kind cannot be read are left out, and the loop ends at the first iteration
    // error, keeping the names found so far.
    if (it->is_directory(kindError)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool DiskFolderSystem::createFolder(const std::string& path) {
  // mkdir, not create_directories: exactly one new folder, and an existing
  // one is a failure.
  return ::mkdir(path.c_str(), 0777) == 0;
}

std::string DiskFolderSystem::mountTable() {
  std::ifstream in("/proc/self/mounts");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string DiskFolderSystem::homeFolder() { return HomeFolder(); }

}  // namespace plumtree::app
