#pragma once

#include <array>
#include <cstdint>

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

// Device type codes of the identification record.
namespace device_type {
inline constexpr std::uint16_t kPalvaMotion = 1;
inline constexpr std::uint16_t kBiocideSensor = 2;
inline constexpr std::uint16_t kVOQ = 3;
inline constexpr std::uint16_t kVOQFrontend = 4;
inline constexpr std::uint16_t kVOQLight = 5;
inline constexpr std::uint16_t kVOQLightFrontend = 6;
inline constexpr std::uint16_t kUnknown7 = 7;
inline constexpr std::uint16_t kVOQAtmos = 8;
}  // namespace device_type

}  // namespace quorvel
