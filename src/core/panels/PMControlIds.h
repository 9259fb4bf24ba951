// Every control of the PALVA Motion panel dialogs 310 and 318 by its caption. The ids the
// document refreshes are in doc/ControlIds.h and link/LinkControlIds.h; these are the rest.
#pragma once

#include "doc/ControlIds.h"
#include "link/LinkControlIds.h"

namespace quorvel::pm {
// "Mode" (radio buttons)
inline constexpr int kModeAutomatic = 1024;
inline constexpr int kModeExternal = 1037;
inline constexpr int kModeTest = 1038;
inline constexpr int kModeStartUp = 1039;
// "Motor"
inline constexpr int kMotorPowerText = 1002;
inline constexpr int kBrake = 1005;
inline constexpr int kMotorShortcut = 1049;
inline constexpr int kMotorNotConnected = 1050;
inline constexpr int kMotorOverheated = 1051;
inline constexpr int kMotorPidError = 1052;
inline constexpr int kPowerUp = 1097;    // dialog 318 only
inline constexpr int kPowerDown = 1098;  // dialog 318 only
// "Valve"
inline constexpr int kValvePowerText = 1007;
inline constexpr int kValveNotConnected = 1053;
inline constexpr int kValveShortcut = 1054;
// "AUX"
inline constexpr int kAuxPowerText = 1017;
inline constexpr int kAuxNotConnected = 1055;
inline constexpr int kAuxShortcut = 1056;
// "Sediment Sensor": the 100 % and the 95 % probe
inline constexpr int kProbe100Full = 1009;
inline constexpr int kProbe100Water = 1018;
inline constexpr int kProbe100Empty = 1019;
inline constexpr int kProbe100NotInserted = 1020;
inline constexpr int kProbe95Full = 1025;
inline constexpr int kProbe95Water = 1026;
inline constexpr int kProbe95Empty = 1027;
inline constexpr int kProbe95NotInserted = 1028;
inline constexpr int kSedimentBrightnessText = 1030;
// "Suction hose sensor"
inline constexpr int kSuctionHoseTriggered = 1031;
// "Water level sensor"
inline constexpr int kWaterLevelTriggered = 1040;
inline constexpr int kWaterLevelNotConnected = 1043;
inline constexpr int kWaterLevelShortcut = 1044;
inline constexpr int kWaterLevelOverloaded = 1046;
// "Control panel"
inline constexpr int kLampAM = 1010;
inline constexpr int kReset = 1011;
inline constexpr int kLampZS = 1032;
inline constexpr int kLampNE = 1033;
inline constexpr int kBuzzerFrequencyText = 1036;
}  // namespace quorvel::pm
