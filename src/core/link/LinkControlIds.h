// Controls the link itself refreshes; every device panel has them.
#pragma once

namespace quorvel::ctl {
inline constexpr int kDeviceType = 1012;       // "Device:"
inline constexpr int kSoftwareVersion = 1013;  // "SW Version:"
inline constexpr int kHardwareVersion = 1014;  // "HW Version:"
inline constexpr int kSerialNumber = 1023;     // "Serial no.:"
inline constexpr int kControllerId = 1121;     // "Controller ID:"
inline constexpr int kFrontEndType = 1018;     // "Frontened:"
inline constexpr int kFrontEndVersions = 1019;
inline constexpr int kClockText = 1132;
}  // namespace quorvel::ctl
