// The USB tests need the umockdev preload library in the process from its start, so main re-runs
// the program under it before GoogleTest starts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/LocaleFromEnvironment.h"
#include "usb/MockUsbBus.h"

int main(int argc, char** argv) {
  quorvel::testing::RunUnderUmockdev(argc, argv);
  // quorvelctl reads the user's settings: give the tests a settings folder of their own.
  char configHome[] = "/tmp/quorvel-usb-test-XXXXXX";
  if (mkdtemp(configHome) != nullptr) setenv("XDG_CONFIG_HOME", configHome, 1);
  // Every mock bus names its ports 1-1, 1-2, ...: device locks taken by port must not meet those of
  // another test program running beside this one.
  char runtimeDir[] = "/tmp/quorvel-usb-run-XXXXXX";
  if (mkdtemp(runtimeDir) != nullptr) setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
  if (!quorvel::testing::TakeLocaleFromEnvironment()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
