// The USB tests need the umockdev preload library in the process from its start, so main re-runs
// the program under it before GoogleTest starts.
#include <gtest/gtest.h>

#include "usb/MockUsbBus.h"

int main(int argc, char** argv) {
  quorvel::testing::RunUnderUmockdev(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
