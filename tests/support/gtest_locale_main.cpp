// GoogleTest's main for every test program: the locale comes from the environment first, so that
// a run under LC_ALL=de_DE.UTF-8 really formats and parses with a decimal comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "support/LocaleFromEnvironment.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (const std::string problem = quorvel::testing::LocaleProblem(); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
