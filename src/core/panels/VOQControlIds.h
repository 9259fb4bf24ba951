// Every control of the VOQ-family panel dialogs 316, 328, 319 and 329 and of the presentation
// dialog 317 by its caption. The ids the document refreshes are in doc/ControlIds.h and
// link/LinkControlIds.h; these are the rest.
#pragma once

#include "doc/ControlIds.h"
#include "link/LinkControlIds.h"

namespace quorvel::voq {
// "Mode" (radio buttons)
inline constexpr int kModeAutomatic = 1024;
inline constexpr int kModeExternal = 1037;
inline constexpr int kModeManualEmptying = 1082;  // dialogs 316, 328
inline constexpr int kModeStartUp = 1039;
inline constexpr int kModeIntensiveDisinfection = 1114;       // dialogs 316, 328
inline constexpr int kModeIntensiveDisinfectionLight = 1101;  // dialogs 319, 329
// "Pump"
inline constexpr int kPumpPowerText = 1002;
inline constexpr int kPumpShortcut = 1049;
inline constexpr int kPumpNotConnected = 1050;
inline constexpr int kPumpOverheated = 1051;
// Valves: power texts and state indicators
inline constexpr int kWaterInletValvePowerText = 1045;
inline constexpr int kWaterInletValveNotConnected = 1042;
inline constexpr int kWaterInletValveShortcut = 1043;
inline constexpr int kChemicalValvePowerText = 1054;
inline constexpr int kChemicalValveNotConnected = 1047;
inline constexpr int kChemicalValveShortcut = 1048;
inline constexpr int kCompressedAirValvePowerText = 1056;
inline constexpr int kCompressedAirValveNotConnected = 1063;
inline constexpr int kCompressedAirValveShortcut = 1064;
inline constexpr int kAirCushionValvePowerText = 1062;
inline constexpr int kAirCushionValveNotConnected = 1065;
inline constexpr int kAirCushionValveShortcut = 1066;
// "Probe excitation": probe mode radios (sent only)
inline constexpr int kProbeModeSwitch = 1096;
inline constexpr int kProbeModeConductance = 1097;
// "Probe status": "Triggered" boxes
inline constexpr int kProbeBTriggered = 1015;
inline constexpr int kProbeATriggered = 1016;
inline constexpr int kOverflowProbeTriggered = 1017;
inline constexpr int kAirCushionProbeTriggered = 1020;
inline constexpr int kChemSensorTriggered = 1021;
inline constexpr int kMembraneRuptureTriggered = 1025;
// "Biocide sensor"
inline constexpr int kSensorBrightnessText = 1030;
inline constexpr int kCalibrate = 1075;
inline constexpr int kZero = 1076;
// "Pressure sensor"
inline constexpr int kPressureSwitchTriggered = 1026;
// "Control panel"
inline constexpr int kYellowLamp = 1010;
inline constexpr int kReset = 1011;  // no command
inline constexpr int kRedLamp = 1032;
inline constexpr int kGreenLamp = 1033;
inline constexpr int kBuzzer = 1034;
inline constexpr int kBuzzerFrequency = 1035;  // dialog 316: no range, no refresh, no command
inline constexpr int kBuzzerFrequencyText = 1036;
// "Realtime Clock"
inline constexpr int kClockDate = 1133;

// Presentation dialog 317.
namespace presentation {
inline constexpr int kWater = 1086;  // "Wasser"
inline constexpr int kLight = 1087;  // "Light"
inline constexpr int kCycleLength = 1088;
inline constexpr int kSolution = 1089;  // "Lösung"
inline constexpr int kAir = 1090;       // "Luft"
inline constexpr int kCyclePeriod = 1091;
}  // namespace presentation
}  // namespace quorvel::voq
