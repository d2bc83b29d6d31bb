/*
 * Gives a test program its own settings and home folders through a global gtest environment, and
 * registers filter libraries listed in a file with an external tool. SetUp makes a scratch folder,
 * keeps its path in a file-level string for Root, creates config and home under it, and sets the
 * environment variables the program reads. TearDown drops the folder.
 */
#include "tests/support/private_settings.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/process.h"

namespace testsupport {

namespace {
std::string g_root;
}  // namespace

void PrivateSettings::SetUp() {
  dir_ = std::make_unique<ScratchDir>("plumtree-settings");
  // An ASSERT in SetUp returns from SetUp on failure with the environment unchanged;
  // RegisteredLibraries checks HasFatalFailure after calling it.
  ASSERT_FALSE(dir_->Path().empty()) << "no scratch folder";
  g_root = dir_->Path();
  const std::string config = dir_->File("config"), home = dir_->File("home");
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(home);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("PLUMTREE_POWEROFF", "off", 1);
}

void PrivateSettings::TearDown() { dir_.reset(); }

std::string PrivateSettings::Root() { return g_root; }
// These read the variables back, so they follow later changes such as a ScratchConfig inside a
// test.
std::string PrivateSettings::ConfigDir() { return std::getenv("XDG_CONFIG_HOME"); }
std::string PrivateSettings::HomeDir() { return std::getenv("HOME"); }

void RegisterWithTool(const std::string& regfilter, const std::string& listFile) {
  std::ifstream list(listFile);
  ASSERT_TRUE(list) << "cannot read " << listFile;
  // Blank lines are skipped. Each path is quoted so spaces and quotes survive the shell, and the
  // ASSERT ends the loop at the first nonzero exit.
  for (std::string lib; std::getline(list, lib);)
    if (!lib.empty()) {
      ASSERT_EQ(Shell(Quote(regfilter) + " register " + Quote(lib) + " >/dev/null"), 0) << lib;
    }
}

}  // namespace testsupport
