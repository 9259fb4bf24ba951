// Test programs take the C library locale from the environment, as the applications do (Qt sets
// it in QCoreApplication). A run that asks for a locale the machine lacks must fail: setlocale
// would leave "C" in force and a German pass would silently check nothing.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvel::testing {

// The locale the environment asks for numbers in, by POSIX precedence; empty when none is named.
inline std::string RequestedNumericLocale() {
  for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// Empty when the locale asked for is in force for numbers, otherwise what is wrong.
inline std::string LocaleProblem() {
  const std::string asked = RequestedNumericLocale();
  if (asked.empty()) return {};
  const char* active = std::setlocale(LC_NUMERIC, nullptr);
  if (active != nullptr && asked == active) return {};
  return "the environment asks for the locale \"" + asked + "\" but \"" +
         (active != nullptr ? active : "(none)") +
         "\" is in force: generate it (locale-gen) or run without it";
}

// What every test program's main does first: the locale from the environment, and false (said on
// standard error) when the one asked for is not in force.
inline bool TakeLocaleFromEnvironment() {
  std::setlocale(LC_ALL, "");
  if (const std::string problem = LocaleProblem(); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return false;
  }
  return true;
}

}  // namespace quorvel::testing
