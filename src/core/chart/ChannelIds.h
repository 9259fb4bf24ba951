// The ids of the measurement channels (message id in the high byte), named after their chart
// caption: the channel catalogue and the chart layouts both name channels by these.
#pragma once

#include <cstdint>

namespace quorvel::ch {
// Compile-time ids that tie the chart tables together: an overlay finds its row, and a plot its
// layout entry, by comparing these numbers for equality. Each value therefore has to stay unique,
// and each keeps its low byte at zero, so 0x2A00 stands for message 0x2A. Being inline constexpr,
// they can be included from many source files without a second definition.
inline constexpr std::uint16_t kCpI = 0x2000;
inline constexpr std::uint16_t kWLevel = 0x2200;
inline constexpr std::uint16_t kMot13A = 0x2300;
inline constexpr std::uint16_t kFetTemp = 0x2400;
inline constexpr std::uint16_t kAm95 = 0x2500;
inline constexpr std::uint16_t kAm100 = 0x2600;
inline constexpr std::uint16_t kValI = 0x2700;
inline constexpr std::uint16_t kAuxI = 0x2800;
inline constexpr std::uint16_t kMotI = 0x2900;
inline constexpr std::uint16_t kMotU = 0x2A00;
inline constexpr std::uint16_t kCpuTemp = 0x2B00;
inline constexpr std::uint16_t k3V3A = 0x3800;
// kUH2O2 and kH2O2 are two separate channels, as are k3V3A and k3V3AI below; mixing up such a pair
// still compiles, since all ids are plain 16-bit numbers.
inline constexpr std::uint16_t kUH2O2 = 0x4000;
inline constexpr std::uint16_t kH2O2 = 0x4100;
inline constexpr std::uint16_t kTUvDiode = 0x4200;
inline constexpr std::uint16_t kTAmb = 0x4300;
inline constexpr std::uint16_t kIHExc = 0x4400;
inline constexpr std::uint16_t kValveWI = 0x4600;
inline constexpr std::uint16_t kValveCA = 0x4800;
inline constexpr std::uint16_t kValveCH = 0x5000;
inline constexpr std::uint16_t kValveAC = 0x5200;
inline constexpr std::uint16_t kMixHigh = 0x5400;
inline constexpr std::uint16_t kMixLow = 0x5600;
inline constexpr std::uint16_t kAirCush = 0x5800;
inline constexpr std::uint16_t kMixOverfl = 0x6000;
inline constexpr std::uint16_t kChemHose = 0x6200;
inline constexpr std::uint16_t kChemPump = 0x6400;
inline constexpr std::uint16_t kPress = 0x6800;
inline constexpr std::uint16_t k3V3AI = 0x6900;
inline constexpr std::uint16_t kVol = 0x7100;
inline constexpr std::uint16_t kVtot = 0x7200;
inline constexpr std::uint16_t kUPhen = 0x7300;
inline constexpr std::uint16_t kPhen = 0x7400;
inline constexpr std::uint16_t kIPExc = 0x7500;
inline constexpr std::uint16_t kSigma = 0x7600;
inline constexpr std::uint16_t kVBat = 0x7700;
}  // namespace quorvel::ch
