// GoogleTest's main for every test program: the locale comes from the environment first, so that
// a run under LC_ALL=de_DE.UTF-8 really formats and parses with a decimal comma.
#include <gtest/gtest.h>

#include "support/LocaleFromEnvironment.h"

int main(int argc, char** argv) {
  if (!quorvel::testing::TakeLocaleFromEnvironment()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
