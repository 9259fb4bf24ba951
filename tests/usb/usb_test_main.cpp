// The USB tests need the umockdev preload library in the process from its start, so main re-runs
// the program under it before GoogleTest starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/LocaleFromEnvironment.h"
#include "support/NewTempFolder.h"
#include "usb/MockUsbBus.h"

int main(int argc, char** argv) {
  quorvel::testing::RunUnderUmockdev(argc, argv);
  // quorvelctl reads the user's settings: give the tests a settings folder of their own.
  const std::filesystem::path configHome = quorvel::testing::NewTempFolder("quorvel-usb-test-");
  setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
  // Every mock bus names its ports 1-1, 1-2, ...: device locks taken by port must not meet those of
  // another test program running beside this one.
  const std::filesystem::path runtimeDir = quorvel::testing::NewTempFolder("quorvel-usb-run-");
  setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  if (!quorvel::testing::TakeLocaleFromEnvironment()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(configHome, ignored);
  std::filesystem::remove_all(runtimeDir, ignored);
  return result;
}
