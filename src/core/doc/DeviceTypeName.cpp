#include "doc/DeviceTypeName.h"

#include "doc/DeviceInfo.h"

namespace quorvel {

namespace {
struct DeviceTypeEntry {
  std::uint16_t type;
  std::string_view name;
};

// Type 7 has a VOQ-family window but no name of its own, so it reads "Unknown" like any other.
constexpr DeviceTypeEntry kDeviceTypeNames[] = {
    {device_type::kPalvaMotion, "PALVA Motion"},
    {device_type::kBiocideSensor, "Biocide Sensor"},
    {device_type::kVOQ, "VOQ"},
    {device_type::kVOQFrontend, "VOQ Frontend"},
    {device_type::kVOQLight, "VOQLight"},
    {device_type::kVOQLightFrontend, "VOQLight Frontend"},
    {device_type::kVOQAtmos, "VOQ Atmos"},
};
constexpr std::string_view kUnknownDeviceType = "Unknown";
}  // namespace

std::string_view DeviceTypeName(std::uint16_t type) {
  for (const auto& entry : kDeviceTypeNames) {
    if (entry.type == type) return entry.name;
  }
  return kUnknownDeviceType;
}

}  // namespace quorvel
