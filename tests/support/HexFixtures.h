// Intel HEX fixtures for the firmware tests: records written by hand with their checksums, files
// in a per-test folder, and the outside tools (srec_cat, objcopy) that write real HEX files.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace quorvel::testing {

inline std::string HexRecord(std::uint8_t type, std::uint16_t offset,
                             const std::vector<std::uint8_t>& data) {
  static const char* digits = "0123456789ABCDEF";
  std::string line = ":";
  unsigned sum = 0;
  auto put = [&](std::uint8_t b) {
    line += digits[b >> 4];
    line += digits[b & 15];
    sum += b;
  };
  put(std::uint8_t(data.size()));
  put(std::uint8_t(offset >> 8));
  put(std::uint8_t(offset));
  put(type);
  for (auto b : data) put(b);
  put(std::uint8_t(0x100 - (sum & 0xFF)));
  return line;
}
inline std::string Linear(std::uint16_t upper) {
  return HexRecord(4, 0, {std::uint8_t(upper >> 8), std::uint8_t(upper)});
}
inline std::string EndRecord() {
  return ":00000001FF";
}

inline std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = std::uint8_t(rng());
  return v;
}

// Data records of 'recordSize' bytes for 'bytes' at 'address', with a type 04 record first and at
// every 64 KiB boundary, as srec_cat writes them.
inline std::string HexText(std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                           std::size_t recordSize = 16) {
  std::string text;
  std::uint32_t upper = 0xFFFFFFFF;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::uint32_t a = address + std::uint32_t(at);
    if ((a >> 16) != upper) {
      upper = a >> 16;
      text += Linear(std::uint16_t(upper)) + "\n";
    }
    std::size_t n = std::min(recordSize, bytes.size() - at);
    n = std::min<std::size_t>(n, 0x10000 - (a & 0xFFFF));
    text +=
        HexRecord(0, std::uint16_t(a), {bytes.begin() + long(at), bytes.begin() + long(at + n)}) +
        "\n";
    at += n;
  }
  return text + EndRecord() + "\n";
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-fw-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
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
}

inline bool HaveTool(const char* tool) {
  return RunShell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}
// Runs a shell command; its output goes to the test log only when it fails.
inline bool Shell(const std::string& command) {
  const std::string log = "/tmp/quorvel-fw-shell-" + std::to_string(::getpid()) + ".log";
  const std::string full = "( " + command + " ) >" + log + " 2>&1";
  const bool ok = RunShell(full) == 0;
  if (!ok) ADD_FAILURE() << command << "\n" << ReadText(log);
  std::filesystem::remove(log);
  return ok;
}

}  // namespace quorvel::testing
