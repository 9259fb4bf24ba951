// Numbers of the panel controls that the device documents refresh, one namespace per device
// family, named after the control's caption. The status flag word is refreshed with the panel's
// dialog number (kDialog of devices/PanelDialogIds.h), since the panel decodes all flags at once.
#pragma once

#include "devices/PanelDialogIds.h"

namespace quorvel {

// PALVA Motion (dialogs 310 and 318).
namespace pm {
// "Motor"
inline constexpr int kMotorPower = 1000;  // trackbar, text 1002
inline constexpr int kMotorOn = 1001;     // check box "On"; also draws "Brake" (1005)
inline constexpr int kFollowUpWaterLevelTrigger = 1003;
inline constexpr int kFollowUpSuctionHoseTrigger = 1004;
inline constexpr int kTemperatureOk = 1057;           // °C
inline constexpr int kRegulatorTemperatureOk = 1059;  // mV
inline constexpr int kTemperatureOverheated = 1058;   // °C
inline constexpr int kRegulatorOverheated = 1060;     // mV
// "Valve"
inline constexpr int kValvePower = 1006;  // trackbar, text 1007
inline constexpr int kValveOn = 1008;
inline constexpr int kValveDelayTime = 1021;
// "AUX"
inline constexpr int kAuxOn = 1015;
inline constexpr int kAuxPower = 1016;  // trackbar, text 1017
inline constexpr int kAuxDelayTime = 1041;
// "Sediment Sensor"
inline constexpr int kSedimentBrightness = 1029;  // trackbar, text 1030
inline constexpr int kSedimentLightOn = 1042;
// "Water level sensor"
inline constexpr int kWaterLevelDelayTime = 1047;
inline constexpr int kWaterLevelOverloadTime = 1048;
// "Control panel"
inline constexpr int kBuzzer = 1034;           // check box "Buzzer"
inline constexpr int kBuzzerFrequency = 1035;  // trackbar "Freq.", text 1036
}  // namespace pm

// Biocide Sensor (dialog 326).
namespace cs {
// "Submersible probe excitation"
inline constexpr int kExcitationOn = 1052;
inline constexpr int kExcitationPeriod = 1069;
inline constexpr int kTriggerDelay = 1070;
// "H2O2 sensor"
inline constexpr int kH2O2Brightness = 1029;  // trackbar, text 1030
inline constexpr int kH2O2On = 1031;
inline constexpr int kH2O2PulsePeriod = 1071;
inline constexpr int kH2O2PulseLength = 1072;
inline constexpr int kH2O2SamplingDelay = 1073;
inline constexpr int kH2O2CoefficientA = 1090;
inline constexpr int kH2O2CoefficientB = 1091;
inline constexpr int kH2O2CoefficientC = 1092;
inline constexpr int kH2O2CoefficientD = 1094;
// "Phenoxyethanol sensor"
inline constexpr int kPhenoxyethanolBrightness = 1032;  // trackbar, text 1033
inline constexpr int kPhenoxyethanolOn = 1034;
inline constexpr int kPhenoxyethanolPulsePeriod = 1074;
inline constexpr int kPhenoxyethanolPulseLength = 1077;
inline constexpr int kPhenoxyethanolSamplingDelay = 1078;
inline constexpr int kPhenoxyethanolCoefficientA = 1093;
inline constexpr int kPhenoxyethanolCoefficientB = 1096;
inline constexpr int kPhenoxyethanolCoefficientC = 1097;
}  // namespace cs

// VOQ family (dialogs 316, 328, 319, 329).
namespace voq {
// "Pump"
inline constexpr int kPumpPower = 1000;  // trackbar, text 1002
inline constexpr int kPumpOn = 1001;
inline constexpr int kTemperatureOk = 1057;              // °C
inline constexpr int kTemperatureOverheated = 1058;      // °C
inline constexpr int kRegulatorSetValue = 1059;          // mV
inline constexpr int kPumpShortcutThreshold = 1067;      // mA
inline constexpr int kPumpNotConnectedThreshold = 1068;  // mA
// Valves
inline constexpr int kWaterInletValveOn = 1040;
inline constexpr int kWaterInletValvePower = 1044;  // trackbar, text 1045
inline constexpr int kChemicalValveOn = 1046;
inline constexpr int kChemicalValvePower = 1053;  // trackbar, text 1054
inline constexpr int kCompressedAirValveOn = 1041;
inline constexpr int kCompressedAirValvePower = 1055;  // trackbar, text 1056
inline constexpr int kAirCushionValveOn = 1060;
inline constexpr int kAirCushionValvePower = 1061;  // trackbar, text 1062
// "Disinfectant pump parameters" (compressed air valve record)
inline constexpr int kWaterPerPumpCycle = 1098;  // ml
inline constexpr int kPumpCycleDuration = 1099;  // ms
// "Flowmeter"
inline constexpr int kCountsPerLiter = 1100;
// "Probe excitation"
inline constexpr int kExcitationOn = 1052;
inline constexpr int kExcitationPeriod = 1069;
inline constexpr int kTriggerDelaySwitch = 1070;
inline constexpr int kTriggerDelayConductance = 1074;
// "Probe status": level (mV) and hysteresis of each probe
inline constexpr int kProbeBLevel = 1077;  // "Probe B (High)"
inline constexpr int kProbeBHysteresis = 1078;
inline constexpr int kProbeALevel = 1079;  // "Probe A (Low)"
inline constexpr int kProbeAHysteresis = 1080;
inline constexpr int kAirCushionProbeLevel = 1085;
inline constexpr int kAirCushionProbeHysteresis = 1086;
inline constexpr int kMembraneRuptureLevel = 1087;
inline constexpr int kMembraneRuptureHysteresis = 1088;
inline constexpr int kOverflowProbeLevel = 1089;
inline constexpr int kOverflowProbeHysteresis = 1093;
inline constexpr int kChemSensorLevel = 1094;  // "Chem. sensor"
inline constexpr int kChemSensorHysteresis = 1095;
// "Pressure sensor"
inline constexpr int kPressureSwitchingLevel = 1081;  // mbar
inline constexpr int kPressureHysteresis = 1083;
// "Biocide sensor" (the 0x39 record)
inline constexpr int kSensorBrightness = 1029;  // trackbar, text 1030
inline constexpr int kSensorOn = 1031;
inline constexpr int kPulsePeriod = 1071;    // ms
inline constexpr int kPulseLength = 1072;    // µs
inline constexpr int kSamplingDelay = 1073;  // µs
inline constexpr int kCoefficientA = 1090;
inline constexpr int kCoefficientB = 1091;
inline constexpr int kCoefficientC = 1092;
}  // namespace voq

}  // namespace quorvel
