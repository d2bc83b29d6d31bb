// What the output folder dialog asks of the file system, behind a small
// interface so that tests can stand in for unreadable places and refused
// folders.
#pragma once
#include <string>
#include <vector>

namespace plumtree::app {

class FolderSystem {
 public:
  virtual ~FolderSystem() = default;
  // Whether the folder exists and its entries can be listed.
  virtual bool readable(const std::string& path) = 0;
  // Names of the folders inside `path`, sorted; empty when it cannot be read.
  virtual std::vector<std::string> subfolders(const std::string& path) = 0;
  // Creates one folder; false when it exists or cannot be made.
  virtual bool createFolder(const std::string& path) = 0;
  // The mount table (the text of /proc/self/mounts); "" when unreadable.
  virtual std::string mountTable() = 0;
  // The user's home folder.
  virtual std::string homeFolder() = 0;
};

// The machine's own file system.
class DiskFolderSystem : public FolderSystem {
 public:
  bool readable(const std::string& path) override;
  std::vector<std::string> subfolders(const std::string& path) override;
  bool createFolder(const std::string& path) override;
  std::string mountTable() override;
  std::string homeFolder() override;
};

}  // namespace plumtree::app
