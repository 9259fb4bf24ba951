// Firmware images and Intel HEX records written by hand with their checksums, for the tests and
// benchmarks that program a simulated device: no test framework, so that the benchmarks share them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

// 'bytes' at 'address' in records of 'recordSize' bytes, with a type 04 record first and at every
// 64 KiB boundary.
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

inline constexpr std::uint32_t kFlashBase = 0x08000000;

inline void WriteHexImage(const std::filesystem::path& path, const std::vector<std::uint8_t>& image,
                          std::size_t recordSize = 16) {
  std::ofstream(path, std::ios::binary) << HexText(kFlashBase, image, recordSize);
}

// An image the simulated controllers start and whose version they then report: vectors, the
// version tag, filler.
inline std::vector<std::uint8_t> TaggedFirmware(std::uint16_t version, std::size_t bytes) {
  std::vector<std::uint8_t> image(bytes);
  for (std::size_t i = 0; i < bytes; ++i) image[i] = std::uint8_t(i * 7 + 3);
  const std::uint8_t vectors[] = {0x00, 0x50, 0x00, 0x20, 0xC1, 0x01, 0x00, 0x08};
  std::copy(std::begin(vectors), std::end(vectors), image.begin());
  const std::uint8_t tag[] = {
      'Q', 'V', 'F', 'W', std::uint8_t(version >> 8), std::uint8_t(version)};
  std::copy(std::begin(tag), std::end(tag), image.begin() + 0x40);
  return image;
}

}  // namespace quorvel::testing
