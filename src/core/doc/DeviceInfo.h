#pragma once

#include <array>
#include <cstdint>

#include "devices/DeviceCatalogue.h"

namespace quorvel {

// Identification of one controller. Every bit is set until the device reports.
struct DeviceInfo {
  std::uint16_t deviceType = 0xFFFF;
  std::uint16_t softwareVersion = 0xFFFF;  // high byte major, low byte minor
  std::uint16_t hardwareVersion = 0xFFFF;
  std::uint32_t serialNumber = 0xFFFFFFFF;
  std::array<std::uint8_t, 12> controllerId{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

}  // namespace quorvel
