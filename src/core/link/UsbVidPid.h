// A USB vendor and product id pair as the UsbApplicationId and UsbBootloaderId settings and
// quorvelctl's --usb-id write it: "vvvv:pppp" in hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

struct UsbVidPid {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool operator==(const UsbVidPid&) const = default;
};

// "vvvv:pppp" in hexadecimal (1 to 4 digits each); nothing for an empty or malformed text.
std::optional<UsbVidPid> ParseVidPid(std::string_view text);

}  // namespace quorvel
