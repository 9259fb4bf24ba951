// Intel HEX fixtures for the firmware tests: the hand-written records (support/FirmwareImages.h),
// files in a per-test folder, and the outside tools (srec_cat, objcopy) that write real HEX files.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/FirmwareImages.h"
#include "support/NewTempFolder.h"

namespace quorvel::testing {

inline std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = std::uint8_t(rng());
  return v;
}

// Data records of 'recordSize' bytes for 'bytes' at 'address', with a type 04 record first and at
// every 64 KiB boundary, as srec_cat writes them.
class TempFolder {
 public:
  TempFolder() : path_(NewTempFolder("quorvel-fw-")) {}
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}
inline void WriteBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p) {
  const std::string s = ReadText(p);
  return {s.begin(), s.end()};
}

// Runs 'sh -c command' and returns its exit status. A sanitizer runtime this process was started
// with is left out of the child's LD_PRELOAD (an uninstrumented tool cannot start with it); the
// umockdev preload stays, so tools reach the mock bus.
inline int RunShell(const std::string& command) {
#ifdef _WIN32
  // No POSIX shell and none of the reference tools: the tests that need them skip.
  (void)command;
  return -1;
#else
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) == 0) {
      std::string kept, item;
      std::istringstream parts(entry.substr(11));
      while (std::getline(parts, item, ':')) {
        if (item.find("libtsan") != std::string::npos || item.find("libasan") != std::string::npos)
          continue;
        kept += (kept.empty() ? "" : ":") + item;
      }
      entry = "LD_PRELOAD=" + kept;
    }
    env.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string c = command;
  char sh[] = "sh", dashC[] = "-c";
  char* argv[] = {sh, dashC, c.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

inline bool HaveTool(const char* tool) {
  return RunShell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}
// Runs a shell command; its output goes to the test log only when it fails.
inline bool Shell(const std::string& command) {
#ifdef _WIN32
  const std::string log = "quorvel-fw-shell.log";  // never written: RunShell fails first
#else
  const std::string log = "/tmp/quorvel-fw-shell-" + std::to_string(::getpid()) + ".log";
#endif
  const std::string full = "( " + command + " ) >" + log + " 2>&1";
  const bool ok = RunShell(full) == 0;
  if (!ok) ADD_FAILURE() << command << "\n" << ReadText(log);
  std::filesystem::remove(log);
  return ok;
}

}  // namespace quorvel::testing
