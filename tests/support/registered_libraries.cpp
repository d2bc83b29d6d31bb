/*
 * Extends the private settings with libraries registered in them before any test runs.
 */
#include "tests/support/registered_libraries.h"

#include "media/registry/module_loader.h"

namespace testsupport {

void RegisteredLibraries::SetUp() {
  PrivateSettings::SetUp();
  // A failed base SetUp has already reported itself, and registering without a settings folder
  // would only add more failures.
  if (::testing::Test::HasFatalFailure()) return;
  for (const auto& lib : libraries_) ASSERT_EQ(plumtree::RegisterLibrary(lib), S_OK) << lib;
}

}  // namespace testsupport
