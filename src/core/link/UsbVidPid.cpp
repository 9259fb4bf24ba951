/*
 * Splits the text at its first colon and reads both halves with one strict hexadecimal parser,
 * giving both ids or nothing.
 */
#include "link/UsbVidPid.h"

#include <charconv>

namespace quorvel {

std::optional<UsbVidPid> ParseVidPid(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hex = [](std::string_view s) -> std::optional<std::uint16_t> {
    unsigned v = 0;
    // At most four digits keep v within 0xFFFF, so the cast below loses nothing.
    if (s.empty() || s.size() > 4) return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    // Parsing stops at the first non-hex character, so "0x12" or the "2:3" left from "1:2:3" is
    // refused.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return static_cast<std::uint16_t>(v);
  };
  const auto vendor = hex(text.substr(0, colon));
  const auto product = hex(text.substr(colon + 1));
  if (!vendor || !product) return std::nullopt;
  return UsbVidPid{*vendor, *product};
}

}  // namespace quorvel
