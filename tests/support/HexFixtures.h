// Intel HEX fixtures for the firmware tests: records written by hand with their checksums, files
// in a per-test folder, and the outside tools (srec_cat, objcopy) that write real HEX files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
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

inline bool HaveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
// Runs a shell command; its output goes to the test log only when it fails.
inline bool Shell(const std::string& command) {
  const std::string log = "/tmp/quorvel-fw-shell-" + std::to_string(::getpid()) + ".log";
  const std::string full = "( " + command + " ) >" + log + " 2>&1";
  const bool ok = std::system(full.c_str()) == 0;
  if (!ok) ADD_FAILURE() << command << "\n" << ReadText(log);
  std::filesystem::remove(log);
  return ok;
}

}  // namespace quorvel::testing
