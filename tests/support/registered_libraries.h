// A private settings folder with filter libraries registered in it, as the
// application would find them.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/private_settings.h"

namespace testsupport {

// Register it with ::testing::AddGlobalTestEnvironment; a library the
// registry refuses fails every test.
class RegisteredLibraries : public PrivateSettings {
 public:
  RegisteredLibraries(std::initializer_list<std::string> libraries) : libraries_(libraries) {}
  void SetUp() override;

 private:
  std::vector<std::string> libraries_;
};

}  // namespace testsupport
