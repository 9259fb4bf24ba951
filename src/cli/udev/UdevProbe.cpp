// quorvel-udev-probe BUSNUM DEVNUM: run by udev (60-quorvel.rules) for each USB device that
// appears. Exits 0 when the device's Microsoft OS descriptors name one of our interface GUIDs, so
// that the rule grants the user at the seat access without knowing any VID:PID in advance;
// 1 when it is not ours or does not answer; 64 on wrong arguments.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "usb/LibusbBackend.h"

namespace {

// udev kills a slow PROGRAM only after minutes and holds the device's event until then; a device
// that never answers is given up long before. Each descriptor request has its own shorter timeout.
constexpr unsigned kHardLimitSeconds = 5;
constexpr int kOurs = 0, kNotOurs = 1, kUsage = 64;

std::optional<unsigned> Number(std::string_view text, unsigned max) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > max)
    return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const auto bus = argc == 3 ? Number(argv[1], 255) : std::nullopt;
  const auto address = argc == 3 ? Number(argv[2], 127) : std::nullopt;
  if (!bus || !address) {
    std::fputs("usage: quorvel-udev-probe BUSNUM DEVNUM\n", stderr);
    return kUsage;
  }
  alarm(kHardLimitSeconds);  // SIGALRM ends the process: no access granted
  const auto found = quorvel::ProbeOurInterface(static_cast<std::uint8_t>(*bus),
                                                static_cast<std::uint8_t>(*address));
  if (!found) return kNotOurs;
  std::puts(*found == quorvel::UsbInterface::Application ? "application" : "bootloader");
  return kOurs;
}
