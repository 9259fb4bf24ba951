// Runs a test's code under another C library locale, as a desktop application does when Qt takes
// the locale from the environment, and puts the previous locale back afterwards.
#pragma once

#include <clocale>
#include <string>

namespace quorvel::testing {

// A German desktop: decimal comma in printf and strtod.
inline constexpr char kGermanLocale[] = "de_DE.UTF-8";

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    active_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // False when the locale is not generated on this machine (the caller skips).
  bool active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};

}  // namespace quorvel::testing
