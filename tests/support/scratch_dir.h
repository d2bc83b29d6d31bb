// Folders a test may write in and that are gone when it ends.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder under the temporary folder, removed with everything in it
// on destruction unless PLUMTREE_KEEP_TEST_FILES is set (to look at what a
// failing test wrote).
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "plumtree-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Empty when the folder could not be made.
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points XDG_CONFIG_HOME at a fresh settings folder for one test and puts
// the old value back afterwards.
class ScratchConfig {
 public:
  ScratchConfig();
  ~ScratchConfig();
  ScratchConfig(const ScratchConfig&) = delete;
  ScratchConfig& operator=(const ScratchConfig&) = delete;

  std::filesystem::path root() const { return dir_.Path(); }
  // Where the program keeps its settings and filter registry.
  std::filesystem::path settings() const { return root() / "config" / "plumtree"; }

 private:
  ScratchDir dir_;
  std::string saved_;
  bool hadOld_ = false;
};

}  // namespace testsupport
