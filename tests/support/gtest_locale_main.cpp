// GoogleTest's main for every test program: the locale comes from the environment first, so that
// a run under LC_ALL=de_DE.UTF-8 really formats and parses with a decimal comma.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/LocaleFromEnvironment.h"
#include "support/NewTempFolder.h"

int main(int argc, char** argv) {
#ifndef _WIN32
  // Every simulated device is called sim-FAMILY: the flash locks quorvelctl takes by port must not
  // meet those of another test program (or a person's run) beside this one.
  const std::filesystem::path runtimeDir = quorvel::testing::NewTempFolder("quorvel-test-run-");
  setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
#endif
  if (!quorvel::testing::TakeLocaleFromEnvironment()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
#ifndef _WIN32
  std::error_code ignored;
  std::filesystem::remove_all(runtimeDir, ignored);
#endif
  return result;
}
