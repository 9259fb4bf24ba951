// Every control of the Biocide Sensor panel dialog 326 by its caption. The ids the document
// refreshes are in doc/ControlIds.h and link/LinkControlIds.h; these are the rest.
#pragma once

#include "doc/ControlIds.h"
#include "link/LinkControlIds.h"

namespace quorvel::cs {
// "H2O2 sensor"
inline constexpr int kH2O2BrightnessText = 1030;
inline constexpr int kH2O2Calibrate = 1079;
inline constexpr int kH2O2ZeroHardware = 1129;
inline constexpr int kH2O2ZeroWater = 1130;
// "Phenoxyethanol sensor"
inline constexpr int kPhenoxyethanolBrightnessText = 1033;
inline constexpr int kPhenoxyethanolZeroHardware = 1080;
inline constexpr int kPhenoxyethanolCalibrate = 1081;
inline constexpr int kPhenoxyethanolZeroWater = 1082;
// "Realtime Clock": 1132 is refreshed by the clock report and draws all five texts.
inline constexpr int kRtcTime = ctl::kClockText;  // "RTC Time:"
inline constexpr int kRtcDate = 1133;             // "RTC Date:"
inline constexpr int kTimeZone = 1134;            // "UTC +1" until the first clock report
inline constexpr int kComputerTime = 1135;        // "Computer Time:"
inline constexpr int kComputerDate = 1136;        // "Computer Date:"
}  // namespace quorvel::cs
