#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel {

// The name of a device type code of the identification record; "Unknown" for codes without one.
std::string_view DeviceTypeName(std::uint16_t type);

}  // namespace quorvel
