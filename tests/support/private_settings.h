// A private settings folder and home for a whole test program, so tests
// never read or change the user's settings or filter registry.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/scratch_dir.h"

namespace testsupport {

// Sets XDG_CONFIG_HOME to <root>/config and HOME to <root>/home, and picks
// the dummy sound and video drivers and no power-off; register it with
// ::testing::AddGlobalTestEnvironment.
class PrivateSettings : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  static std::string Root();       // holds both
  static std::string ConfigDir();  // what XDG_CONFIG_HOME names
  static std::string HomeDir();    // what HOME names

 private:
  std::unique_ptr<ScratchDir> dir_;
};

// Registers every library named in the list file (one path a line) with the
// regfilter program, in the settings folder XDG_CONFIG_HOME names; fails
// the test on the first one it refuses.
void RegisterWithTool(const std::string& regfilter, const std::string& listFile);

}  // namespace testsupport
