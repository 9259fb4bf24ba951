// Feeds arbitrary text to the whole-file HEX check. Whatever it accepts must be a sound image
// (sorted, disjoint, merged segments inside 4 GiB); and writing that image back as HEX and
// checking it again must give the same image.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "firmware/HexFile.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Put(std::string& out, unsigned b, unsigned& sum) {
  static const char* digits = "0123456789abcdef";
  out += digits[(b >> 4) & 15];
  out += digits[b & 15];
  sum += b;
}

void Record(std::string& out, unsigned type, unsigned offset, const std::uint8_t* data,
            std::size_t n) {
  unsigned sum = 0;
  out += ':';
  Put(out, unsigned(n), sum);
  Put(out, (offset >> 8) & 0xFF, sum);
  Put(out, offset & 0xFF, sum);
  Put(out, type, sum);
  for (std::size_t i = 0; i < n; ++i) Put(out, data[i], sum);
  Put(out, (0x100 - (sum & 0xFF)) & 0xFF, sum);
  out += "\r\n";
}

std::string Write(const quorvel::HexImage& image) {
  std::string out;
  for (const auto& s : image.segments) {
    for (std::size_t at = 0; at < s.bytes.size();) {
      const std::uint64_t a = s.address + at;
      const std::uint8_t upper[2] = {std::uint8_t(a >> 24), std::uint8_t(a >> 16)};
      Record(out, 4, 0, upper, 2);
      const std::size_t n = std::min<std::size_t>(255, s.bytes.size() - at);
      Record(out, 0, unsigned(a & 0xFFFF), s.bytes.data() + at, n);  // may cross 64 KiB
      at += n;
    }
  }
  out += ":00000001FF\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quorvel::HexImage image = quorvel::CheckHexText(text);
  if (!image.ok()) {
    Check(image.segments.empty() && image.damage->line >= 1);
    return 0;
  }
  std::uint64_t previousEnd = 0;
  bool first = true;
  for (const auto& s : image.segments) {
    Check(!s.bytes.empty());
    Check(s.end() <= (std::uint64_t(1) << 32));
    Check(first || s.address > previousEnd);  // disjoint, and touching runs were merged
    previousEnd = s.end();
    first = false;
  }
  const quorvel::HexImage again = quorvel::CheckHexText(Write(image));
  Check(again.ok() && again.segments.size() == image.segments.size());
  for (std::size_t i = 0; i < image.segments.size(); ++i) {
    Check(again.segments[i].address == image.segments[i].address);
    Check(again.segments[i].bytes == image.segments[i].bytes);
  }
  return 0;
}
