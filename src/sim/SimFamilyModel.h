// What the simulated families share: the ids of their stored items and channels, their factory
// values, and the physics every model is built from. Each family's tables and model live in a file
// of their own (SimPalvaMotion.cpp, SimBiocideSensor.cpp, SimVOQ.cpp); SimFamilies.cpp lists them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "sim/SimTables.h"

namespace quorvel::sim_family {

// Channel ids (message id << 8).
namespace ch {
inline constexpr std::uint16_t kCpI = 0x2000, kWaterLevel = 0x2200, kMot13A = 0x2300,
                               kFetTemp = 0x2400, kAm95 = 0x2500, kAm100 = 0x2600, kValI = 0x2700,
                               kAuxI = 0x2800, kMotI = 0x2900, kMotU = 0x2A00, kCpuTemp = 0x2B00,
                               k3V3A = 0x3800, kUH2O2 = 0x4000, kH2O2 = 0x4100, kTUvDiode = 0x4200,
                               kTAmb = 0x4300, kIHExc = 0x4400, kValveWI = 0x4600,
                               kValveCA = 0x4800, kValveCH = 0x5000, kValveAC = 0x5200,
                               kMixHigh = 0x5400, kMixLow = 0x5600, kAirCush = 0x5800,
                               kMixOverflow = 0x6000, kChemHose = 0x6200, kChemPump = 0x6400,
                               kPress = 0x6800, k3V3AI = 0x6900, kVol = 0x7100, kVtot = 0x7200,
                               kUPhen = 0x7300, kPhen = 0x7400, kIPExc = 0x7500, kSigma = 0x7600,
                               kVBat = 0x7700,
                               kSupply = 0x7800;  // 24 V supply: a channel no chart layout names
}  // namespace ch

// Ids of the stored items.
namespace id {
inline constexpr MessageId kMotor = 0x2C, kValve = 0x2D, kAux = 0x2E, kSediment = 0x2F,
                           kBuzzer = 0x30, kLampGreen = 0x31, kLampYellow = 0x32, kLampRed = 0x33,
                           kReset = 0x34, kWaterLevel = 0x36, kH2O2 = 0x39, kInletValve = 0x45,
                           kAirValve = 0x47, kChemValve = 0x49, kCushionValve = 0x51,
                           kProbeB = 0x53, kProbeA = 0x55, kCushionProbe = 0x57,
                           kOverflowProbe = 0x59, kChemSensor = 0x61, kMembrane = 0x63,
                           kExcitation = 0x65, kPump = 0x66, kPressure = 0x67, kFlowmeter = 0x70,
                           kPhen = 0x72;
}  // namespace id

constexpr std::uint32_t Bit(int n) {
  return 1u << n;
}
inline constexpr std::uint32_t kModeBits29to31 = 0xE0000000u;
inline constexpr std::uint32_t kModeBits28to31 = 0xF0000000u;

inline constexpr std::array<std::uint16_t, kMaxRecordWords> kSensorFactory = {60, 100, 10, 1};
inline constexpr std::array<std::uint16_t, kMaxRecordWords> kExcitationFactory = {1000, 250, 25};
inline constexpr std::array<std::uint16_t, kMaxRecordWords> kProbeFactory = {1500, 20};
inline constexpr std::uint16_t kValvePowerFactory = 75;

// --- physics ---

// First-order lag towards 'target' with time constant tau (seconds).
inline double Approach(double x, double target, double tau, double dt) {
  return x + (target - x) * std::min(1.0, dt / tau);
}
inline double Wave(double t, double periodSeconds) {
  return std::sin(2 * std::numbers::pi * t / periodSeconds);
}
inline double Percent(std::uint16_t power) {
  return std::min<double>(power, 100.0);
}

inline constexpr double kSupplyMilliVolt = 24000, kRail3V3 = 3300, kRail3V3I = 3290, kVBat = 3000;
inline constexpr double kCpuTempBase = 42, kCpuTempSwing = 3, kCpuTempPeriod = 300;
inline constexpr double kFetTempBase = 30, kFetTempPerPercent = 0.3, kFetTempTau = 20;
inline constexpr double kMotorIdleMilliAmp = 300, kMotorMilliAmpPerPercent = 25,
                        kMotorCurrentTau = 0.2;
inline constexpr double kMotorMilliVoltPerPercent = 240, kMotorVoltageTau = 0.1;
inline constexpr double kValveCurrentTau = 0.05;

struct MotorModel {
  double current = 0, voltage = 0, fetTemp = kFetTempBase;
  void Step(bool on, double power, double dt) {
    current = Approach(current, on ? kMotorIdleMilliAmp + kMotorMilliAmpPerPercent * power : 0,
                       kMotorCurrentTau, dt);
    voltage = Approach(voltage, on ? kMotorMilliVoltPerPercent * power : 0, kMotorVoltageTau, dt);
    fetTemp =
        Approach(fetTemp, kFetTempBase + (on ? kFetTempPerPercent * power : 0), kFetTempTau, dt);
  }
};

inline double CpuTemp(double t) {
  return kCpuTempBase + kCpuTempSwing * Wave(t, kCpuTempPeriod);
}

// The optical sensors and the probe excitation (Biocide Sensor and the VOQ family).
inline constexpr double kSensorDark = 50, kSensorBase = 300, kSensorSpan = 2500, kSensorTau = 0.5;
inline constexpr double kExcitationH = 18, kExcitationP = 15, kExcitationTau = 0.05;

}  // namespace quorvel::sim_family
