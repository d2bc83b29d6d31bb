/*
 * ScratchDir creates a uniquely named temporary folder and removes it, with its contents, on
 * destruction. ScratchConfig owns one and points XDG_CONFIG_HOME at its config subfolder while it
 * lives, then restores or unsets the variable.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>

namespace testsupport {

ScratchDir::ScratchDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp fills in the six X characters in place and creates the folder; on failure path_ stays
  // empty.
  if (mkdtemp(tmpl.data())) path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  if (path_.empty() || std::getenv("PLUMTREE_KEEP_TEST_FILES")) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScratchConfig::ScratchConfig() {
  // hadOld_ tells an unset variable apart from one set to an empty string, so the destructor
  // restores exactly which it was.
  if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old, hadOld_ = true;
  setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
}

ScratchConfig::~ScratchConfig() {
  if (hadOld_) setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace testsupport
