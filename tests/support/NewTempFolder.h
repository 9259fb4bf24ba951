// A new, empty folder under the system's temporary folder, for one test's files.
#pragma once

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace quorvel::testing {

inline std::filesystem::path NewTempFolder(const std::string& prefix) {
#ifndef _WIN32
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
#else
  // No mkdtemp: create_directory is false for a name already there, so a new one is tried.
  std::random_device seed;
  std::mt19937 rng(seed());
  for (int i = 0; i < 100; ++i) {
    const auto path = std::filesystem::temp_directory_path() / (prefix + std::to_string(rng()));
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec)) return path;
  }
  std::abort();
#endif
}

}  // namespace quorvel::testing
