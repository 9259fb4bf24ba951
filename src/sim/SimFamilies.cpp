// The five simulated families: their tables and the physics that makes their signals follow the
// outputs. Values stay inside each channel's full scale.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/SimTables.h"

namespace quorvel {

namespace {

using K = MessageKind;
using namespace sim_unit;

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
constexpr std::uint32_t kModeBits29to31 = 0xE0000000u;
constexpr std::uint32_t kModeBits28to31 = 0xF0000000u;

constexpr std::array<std::uint16_t, kMaxRecordWords> kSensorFactory = {60, 100, 10, 1};
constexpr std::array<std::uint16_t, kMaxRecordWords> kExcitationFactory = {1000, 250, 25};
constexpr std::array<std::uint16_t, kMaxRecordWords> kProbeFactory = {1500, 20};
constexpr std::uint16_t kValvePowerFactory = 75;

// --- PALVA Motion ---

constexpr RecordDef kPmRecords[] = {
    {id::kMotor, 6, {1000, 1000, 0, 0, 0, 0}},
    {id::kValve, 2, {1000, 60}},
    {id::kAux, 2, {1000, 60}},
    {id::kWaterLevel, 2, {1000, 1000}},
};
constexpr ScalarDef kPmScalars[] = {
    {.id = id::kMotor, .kind = K::Value, .factory = 50},
    {.id = id::kMotor, .kind = K::Switch, .setting = false},  // bit 0 on, bit 1 brake
    {.id = id::kValve, .kind = K::Value, .inRecord = id::kValve, .word = 1},
    {.id = id::kValve, .kind = K::Switch, .setting = false},
    {.id = id::kAux, .kind = K::Value, .inRecord = id::kAux, .word = 1},
    {.id = id::kAux, .kind = K::Switch, .setting = false},
    {.id = id::kSediment, .kind = K::Value, .factory = 60},
    {.id = id::kSediment, .kind = K::Switch, .setting = false},
    {.id = id::kBuzzer, .kind = K::Value, .factory = 250},
    {.id = id::kBuzzer, .kind = K::Switch, .setting = false},
    {.id = id::kLampGreen, .kind = K::Switch, .setting = false},
    {.id = id::kLampYellow, .kind = K::Switch, .setting = false},
    {.id = id::kLampRed, .kind = K::Switch, .setting = false},
    {.id = id::kReset, .kind = K::Switch, .setting = false},
};
constexpr SimChannel kPmChannels[] = {
    {ch::kCpI, 50, 10, kMilliAmpere},      {ch::kWaterLevel, 3300, 100, kMilliVolt},
    {ch::kMot13A, 13, 100, kAmpere},       {ch::kFetTemp, 150, 10, kCelsius},
    {ch::kAm95, 330, 100, kMilliVolt},     {ch::kAm100, 330, 100, kMilliVolt},
    {ch::kValI, 200, 100, kMilliAmpere},   {ch::kAuxI, 200, 100, kMilliAmpere},
    {ch::kMotI, 8000, 1000, kMilliAmpere}, {ch::kMotU, 33000, 100, kMilliVolt},
    {ch::kCpuTemp, 100, 1, kCelsius},      {ch::k3V3A, 4095, 10, kMilliVolt},
    {ch::kSupply, 33000, 1, kMilliVolt},
};
constexpr std::uint16_t kPmLogged[] = {ch::kMotI, ch::kWaterLevel, ch::kFetTemp};

// --- Biocide Sensor ---

constexpr RecordDef kCsRecords[] = {
    {id::kH2O2, kMaxRecordWords, kSensorFactory},
    {id::kPhen, kMaxRecordWords, kSensorFactory},
    {id::kExcitation, 3, kExcitationFactory},
};
constexpr ScalarDef kCsScalars[] = {
    {.id = id::kH2O2, .kind = K::Value, .inRecord = id::kH2O2, .word = 0},
    {.id = id::kH2O2, .kind = K::Switch, .inRecord = id::kH2O2, .word = 4, .setting = false},
    {.id = id::kPhen, .kind = K::Value, .inRecord = id::kPhen, .word = 0},
    {.id = id::kPhen, .kind = K::Switch, .inRecord = id::kPhen, .word = 4, .setting = false},
    {.id = id::kExcitation, .kind = K::Switch, .setting = false},
};
constexpr SimChannel kCsChannels[] = {
    {ch::kUH2O2, 3300, 100, kMilliVolt}, {ch::kH2O2, 2500, 10, kPpm},
    {ch::kUPhen, 3300, 100, kMilliVolt}, {ch::kPhen, 2500, 10, kPpm},
    {ch::kSigma, 3300, 100, kMilliVolt}, {ch::kIHExc, 40, 100, kMilliAmpere},
    {ch::kIPExc, 40, 100, kMilliAmpere}, {ch::kTAmb, 100, 1, kCelsius},
    {ch::kCpuTemp, 100, 1, kCelsius},    {ch::k3V3A, 4095, 10, kMilliVolt},
    {ch::kVBat, 4095, 1, kMilliVolt},    {ch::kSupply, 33000, 1, kMilliVolt},
};
constexpr std::uint16_t kCsLogged[] = {ch::kH2O2, ch::kPhen, ch::kTAmb};

// --- VOQ family (VOQ, VOQ Atmos, VOQLight share the items; their channels differ) ---

constexpr RecordDef kVoqRecords[] = {
    {id::kPump, 8, {}},
    {id::kInletValve, 1, {kValvePowerFactory}},
    {id::kChemValve, 1, {kValvePowerFactory}},
    {id::kAirValve, 3, {kValvePowerFactory, 0, 0}},
    {id::kCushionValve, 1, {kValvePowerFactory}},
    {id::kExcitation, 3, kExcitationFactory},
    {id::kProbeB, 2, kProbeFactory},
    {id::kProbeA, 2, kProbeFactory},
    {id::kOverflowProbe, 2, kProbeFactory},
    {id::kCushionProbe, 2, kProbeFactory},
    {id::kMembrane, 2, kProbeFactory},
    {id::kChemSensor, 2, kProbeFactory},
    {id::kH2O2, kMaxRecordWords, kSensorFactory},
    {id::kPressure, 2, {0, 0}},
    {id::kFlowmeter, 1, {0}},
};
constexpr ScalarDef kVoqScalars[] = {
    {.id = id::kPump, .kind = K::Value, .factory = 50},
    {.id = id::kPump, .kind = K::Switch, .setting = false},
    {.id = id::kInletValve, .kind = K::Value, .inRecord = id::kInletValve, .word = 0},
    {.id = id::kInletValve, .kind = K::Switch, .setting = false},
    {.id = id::kChemValve, .kind = K::Value, .inRecord = id::kChemValve, .word = 0},
    {.id = id::kChemValve, .kind = K::Switch, .setting = false},
    {.id = id::kAirValve, .kind = K::Value, .inRecord = id::kAirValve, .word = 0},
    {.id = id::kAirValve, .kind = K::Switch, .setting = false},
    {.id = id::kCushionValve, .kind = K::Value, .inRecord = id::kCushionValve, .word = 0},
    {.id = id::kCushionValve, .kind = K::Switch, .setting = false},
    {.id = id::kExcitation, .kind = K::Switch, .setting = false},
    {.id = id::kExcitation, .kind = K::Value, .factory = 1},  // probe mode: 1 switch, 0 conductance
    {.id = id::kH2O2, .kind = K::Value, .inRecord = id::kH2O2, .word = 0},
    {.id = id::kH2O2, .kind = K::Switch, .inRecord = id::kH2O2, .word = 4, .setting = false},
    {.id = id::kBuzzer, .kind = K::Value, .factory = 250},
    {.id = id::kBuzzer, .kind = K::Switch, .setting = false},
    {.id = id::kLampGreen, .kind = K::Switch, .setting = false},
    {.id = id::kLampYellow, .kind = K::Switch, .setting = false},
    {.id = id::kLampRed, .kind = K::Switch, .setting = false},
};
constexpr SimChannel kVoqChannels[] = {
    {ch::kMot13A, 13, 100, kAmpere},
    {ch::kFetTemp, 150, 10, kCelsius},
    {ch::kValveWI, 400, 100, kMilliAmpere},
    {ch::kValveCA, 200, 100, kMilliAmpere},
    {ch::kValveCH, 200, 100, kMilliAmpere},
    {ch::kValveAC, 200, 100, kMilliAmpere},
    {ch::kMotI, 8000, 1000, kMilliAmpere},
    {ch::kMotU, 40000, 100, kMilliVolt},
    {ch::kCpuTemp, 100, 1, kCelsius},
    {ch::k3V3A, 4095, 10, kMilliVolt},
    {ch::k3V3AI, 4095, 10, kMilliVolt},
    {ch::kUH2O2, 3300, 100, kMilliVolt},
    {ch::kH2O2, 2000, 10, kPpm},
    {ch::kTUvDiode, 100, 1, kCelsius},
    {ch::kIHExc, 40, 100, kMilliAmpere},
    {ch::kMixHigh, 3300, 100, kMilliVolt},
    {ch::kMixLow, 3300, 100, kMilliVolt},
    {ch::kAirCush, 3300, 100, kMilliVolt},
    {ch::kMixOverflow, 3300, 100, kMilliVolt},
    {ch::kChemHose, 3300, 100, kMilliVolt},
    {ch::kChemPump, 3300, 100, kMilliVolt},
    {ch::kPress, 4000, 100, kMillibar},
    {ch::kSupply, 33000, 1, kMilliVolt},
};
constexpr std::uint16_t kVoqLogged[] = {ch::kMixHigh, ch::kPress, ch::kMotI};
constexpr SimChannel kVoqLightChannels[] = {
    {ch::kValveCA, 200, 100, kMilliAmpere}, {ch::kValveCH, 200, 100, kMilliAmpere},
    {ch::kCpuTemp, 100, 1, kCelsius},       {ch::k3V3A, 4095, 10, kMilliVolt},
    {ch::k3V3AI, 4095, 10, kMilliVolt},     {ch::kChemHose, 3300, 100, kMilliVolt},
    {ch::kChemPump, 3300, 100, kMilliVolt}, {ch::kVol, 3300, 10, kMilliLitre},
    {ch::kVtot, 60000, 10, kMilliLitre},    {ch::kH2O2, 2000, 10, kPpm},
    {ch::kUH2O2, 3300, 100, kMilliVolt},    {ch::kPress, 4000, 100, kMillibar},
    {ch::kSupply, 33000, 1, kMilliVolt},
};
constexpr std::uint16_t kVoqLightLogged[] = {ch::kVol, ch::kVtot, ch::kChemPump};

constexpr FamilyDef kFamilies[] = {
    {SimFamily::PalvaMotion,
     {1, 0x0203, 0x0101, 1000123},
     {0x31, 0x00, 0x47, 0x00, 0x12, 0x51, 0x33, 0x30, 0x37, 0x38, 0x39, 0x0C},
     std::nullopt,
     kPmRecords,
     kPmScalars,
     kPmChannels,
     kModeBits29to31,
     id::kMotor,
     kPmLogged},
    {SimFamily::BiocideSensor,
     {2, 0x0105, 0x0100, 2000456},
     {0x32, 0x00, 0x21, 0x00, 0x0B, 0x50, 0x4D, 0x52, 0x31, 0x36, 0x20, 0x07},
     std::nullopt,
     kCsRecords,
     kCsScalars,
     kCsChannels,
     0,
     0,
     kCsLogged},
    {SimFamily::VOQ,
     {3, 0x0302, 0x0200, 3000789},
     {0x33, 0x00, 0x3A, 0x00, 0x0D, 0x51, 0x48, 0x4E, 0x35, 0x31, 0x30, 0x1F},
     IdentDef{4, 0x0104, 0x0100, 4000789},
     kVoqRecords,
     kVoqScalars,
     kVoqChannels,
     kModeBits28to31,
     id::kPump,
     kVoqLogged},
    {SimFamily::VOQLight,
     {5, 0x0110, 0x0100, 5000321},
     {0x35, 0x00, 0x1C, 0x00, 0x0E, 0x52, 0x41, 0x4C, 0x32, 0x39, 0x31, 0x2A},
     IdentDef{6, 0x0102, 0x0100, 6000321},
     kVoqRecords,
     kVoqScalars,
     kVoqLightChannels,
     kModeBits28to31,
     id::kPump,
     kVoqLightLogged},
    {SimFamily::VOQAtmos,
     {8, 0x0100, 0x0100, 8000654},
     {0x38, 0x00, 0x2F, 0x00, 0x0F, 0x53, 0x41, 0x54, 0x4D, 0x30, 0x38, 0x3C},
     IdentDef{4, 0x0103, 0x0100, 8000655},
     kVoqRecords,
     kVoqScalars,
     kVoqChannels,
     kModeBits28to31,
     id::kPump,
     kVoqLogged},
};

// --- physics helpers ---

// First-order lag towards 'target' with time constant tau (seconds).
double Approach(double x, double target, double tau, double dt) {
  return x + (target - x) * std::min(1.0, dt / tau);
}
double Wave(double t, double periodSeconds) {
  return std::sin(2 * std::numbers::pi * t / periodSeconds);
}
double Percent(std::uint16_t power) {
  return std::min<double>(power, 100.0);
}

constexpr double kSupplyMilliVolt = 24000, kRail3V3 = 3300, kRail3V3I = 3290, kVBat = 3000;
constexpr double kCpuTempBase = 42, kCpuTempSwing = 3, kCpuTempPeriod = 300;
constexpr double kFetTempBase = 30, kFetTempPerPercent = 0.3, kFetTempTau = 20;
constexpr double kMotorIdleMilliAmp = 300, kMotorMilliAmpPerPercent = 25, kMotorCurrentTau = 0.2;
constexpr double kMotorMilliVoltPerPercent = 240, kMotorVoltageTau = 0.1;
constexpr double kValveCurrentTau = 0.05;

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

double CpuTemp(double t) {
  return kCpuTempBase + kCpuTempSwing * Wave(t, kCpuTempPeriod);
}

// --- PALVA Motion ---

class PalvaMotionSim final : public SimDevice {
 public:
  PalvaMotionSim(const FamilyDef& def, Clock& clock, const SimOptions& options)
      : SimDevice(def, clock, options) {}

 protected:
  static constexpr double kLevelStart = 1500, kLevelMin = 1200, kLevelMax = 2100;
  static constexpr double kFillMilliVoltPerSecond = 50, kDrainMilliVoltPerSecond = 40;
  static constexpr double kLevelTrigger = 1800, kSuctionDry = 1350;
  static constexpr double kValveMilliAmpPerPercent = 1.1;

  bool MotorOn() const { return (Item(id::kMotor, K::Switch) & 1) != 0; }
  double MotorPower() const { return Percent(Item(id::kMotor, K::Value)); }
  bool On(MessageId item) const { return Item(item, K::Switch) != 0; }

  void Step(double dt) override {
    motor_.Step(MotorOn(), MotorPower(), dt);
    const double valvePower = Percent(RecordWord(id::kValve, 1));
    const double auxPower = Percent(RecordWord(id::kAux, 1));
    valve_ = Approach(valve_, On(id::kValve) ? kValveMilliAmpPerPercent * valvePower : 0,
                      kValveCurrentTau, dt);
    aux_ = Approach(aux_, On(id::kAux) ? kValveMilliAmpPerPercent * auxPower : 0, kValveCurrentTau,
                    dt);
    // The valve lets water into the well, the motor pumps it out.
    const double fill = On(id::kValve) ? kFillMilliVoltPerSecond * valvePower / 100 : 0;
    const double drain = MotorOn() ? kDrainMilliVoltPerSecond * MotorPower() / 100 : 0;
    level_ = std::clamp(level_ + (fill - drain) * dt, kLevelMin, kLevelMax);
  }

  double Signal(std::uint16_t channel) const override {
    constexpr double kPanelBase = 5, kPerLamp = 3, kBuzzer = 8;
    constexpr double kProbeLit95 = 220, kProbeLit100 = 180, kProbeDark = 15;
    const bool light = On(id::kSediment);
    switch (channel) {
      case ch::kCpI:
        return kPanelBase +
               kPerLamp * (On(id::kLampGreen) + On(id::kLampYellow) + On(id::kLampRed)) +
               (On(id::kBuzzer) ? kBuzzer : 0);
      case ch::kWaterLevel:
        return level_;
      case ch::kMot13A:
        return motor_.current / 1000;
      case ch::kFetTemp:
        return motor_.fetTemp;
      case ch::kAm95:
        return light ? kProbeLit95 : kProbeDark;
      case ch::kAm100:
        return light ? kProbeLit100 : kProbeDark;
      case ch::kValI:
        return valve_;
      case ch::kAuxI:
        return aux_;
      case ch::kMotI:
        return motor_.current;
      case ch::kMotU:
        return motor_.voltage;
      case ch::kCpuTemp:
        return CpuTemp(UpTimeSeconds());
      case ch::k3V3A:
        return kRail3V3;
      case ch::kSupply:
        return kSupplyMilliVolt;
      default:
        return 0;
    }
  }

  std::uint32_t ComputeStatus() const override {
    std::uint32_t s = ModeBits();
    if (MotorOn()) s |= Bit(28);
    if (On(id::kAux)) s |= Bit(23);
    if (On(id::kValve)) s |= Bit(20);
    if (On(id::kSediment)) s |= Bit(8) | Bit(5) | Bit(1);  // lit probes both see water
    if (level_ >= kLevelTrigger) s |= Bit(9);
    if (MotorOn() && level_ < kSuctionDry) s |= Bit(14);  // the suction hose draws air
    const std::uint16_t overheated = RecordWord(id::kMotor, 4);
    if (overheated > 0 && motor_.fetTemp >= overheated) s |= Bit(27);
    return s;
  }

  void ResetPhysics() override {
    motor_ = {};
    valve_ = aux_ = 0;
    level_ = kLevelStart;
  }

 private:
  MotorModel motor_;
  double valve_ = 0, aux_ = 0, level_ = kLevelStart;
};

// --- Biocide Sensor ---

constexpr double kSensorDark = 50, kSensorBase = 300, kSensorSpan = 2500, kSensorTau = 0.5;
constexpr double kExcitationH = 18, kExcitationP = 15, kExcitationTau = 0.05;

class BiocideSensorSim final : public SimDevice {
 public:
  BiocideSensorSim(const FamilyDef& def, Clock& clock, const SimOptions& options)
      : SimDevice(def, clock, options) {}

 protected:
  bool SensorOn(MessageId sensor) const { return RecordWord(sensor, 4) != 0; }
  bool ExcitationOn() const { return Item(id::kExcitation, K::Switch) != 0; }
  // The brightness is raw 0..4095 on this device.
  double LightLevel(MessageId sensor) const {
    return kSensorBase + kSensorSpan * std::min(RecordWord(sensor, 0), std::uint16_t{4095}) / 4095;
  }

  void Step(double dt) override {
    h2o2_ =
        Approach(h2o2_, SensorOn(id::kH2O2) ? LightLevel(id::kH2O2) : kSensorDark, kSensorTau, dt);
    phen_ =
        Approach(phen_, SensorOn(id::kPhen) ? LightLevel(id::kPhen) : kSensorDark, kSensorTau, dt);
    ih_ = Approach(ih_, ExcitationOn() ? kExcitationH : 0, kExcitationTau, dt);
    ip_ = Approach(ip_, ExcitationOn() ? kExcitationP : 0, kExcitationTau, dt);
  }

  double Signal(std::uint16_t channel) const override {
    const double t = UpTimeSeconds();
    constexpr double kH2O2Ppm = 800, kPhenPpm = 500, kSigma = 1200;
    switch (channel) {
      case ch::kUH2O2:
        return h2o2_;
      case ch::kH2O2:
        return SensorOn(id::kH2O2) ? kH2O2Ppm + 150 * Wave(t, 120) : 0;
      case ch::kUPhen:
        return phen_;
      case ch::kPhen:
        return SensorOn(id::kPhen) ? kPhenPpm + 100 * Wave(t, 90) : 0;
      case ch::kSigma:
        return ih_ / kExcitationH * (kSigma + 100 * Wave(t, 45));
      case ch::kIHExc:
        return ih_;
      case ch::kIPExc:
        return ip_;
      case ch::kTAmb:
        return 22 + 1.5 * Wave(t, 600);
      case ch::kCpuTemp:
        return CpuTemp(t);
      case ch::k3V3A:
        return kRail3V3;
      case ch::kVBat:
        return kVBat;
      case ch::kSupply:
        return kSupplyMilliVolt;
      default:
        return 0;
    }
  }

  std::uint32_t ComputeStatus() const override {
    std::uint32_t s = ModeBits();
    if (SensorOn(id::kH2O2)) s |= Bit(0);
    if (SensorOn(id::kPhen)) s |= Bit(1);
    if (ExcitationOn()) s |= Bit(27);
    return s;
  }

  void ResetPhysics() override { h2o2_ = phen_ = ih_ = ip_ = 0; }

 private:
  double h2o2_ = 0, phen_ = 0, ih_ = 0, ip_ = 0;
};

// --- VOQ family ---

struct Probe {
  MessageId record;
  int statusBit;
  std::uint16_t channel;  // 0: no signal of its own (stays dry)
};
constexpr Probe kProbes[] = {
    {id::kProbeB, 19, ch::kMixHigh},       {id::kProbeA, 20, ch::kMixLow},
    {id::kCushionProbe, 21, ch::kAirCush}, {id::kOverflowProbe, 22, ch::kMixOverflow},
    {id::kChemSensor, 23, ch::kChemHose},  {id::kMembrane, 24, 0},
};

class VOQSim final : public SimDevice {
 public:
  VOQSim(const FamilyDef& def, Clock& clock, const SimOptions& options)
      : SimDevice(def, clock, options), light_(def.family == SimFamily::VOQLight) {}

 protected:
  static constexpr double kTankStart = 30;  // percent
  static constexpr double kFillPercentPerSecond = 4, kDrainPercentPerSecond = 3;
  static constexpr double kProbeDry = 3200, kProbeWetDrop = 2800, kProbeWetBand = 2;
  static constexpr double kWetPerSecond = 1.0, kDryPerSecond = 0.1;
  static constexpr double kPressureBase = 1000, kPressurePerPercent = 5, kPressureAir = 1500,
                          kPressureTau = 2;
  static constexpr double kFlowMilliLitrePerSecond = 10000.0 / 60, kBatchMilliLitre = 3000,
                          kTotalWrapMilliLitre = 55000;
  static constexpr double kInletMilliAmpPerPercent = 2.0, kValveMilliAmpPerPercent = 0.9;
  static constexpr double kUvTempBase = 25, kUvTempLit = 33, kUvTempTau = 30;

  bool PumpOn() const { return (Item(id::kPump, K::Switch) & 1) != 0; }
  bool On(MessageId item) const { return Item(item, K::Switch) != 0; }
  bool SensorOn() const { return RecordWord(id::kH2O2, 4) != 0; }
  double Power(MessageId valve) const { return Percent(RecordWord(valve, 0)); }

  static double ProbeHeight(std::uint16_t channel) {
    switch (channel) {
      case ch::kMixLow:
        return 20;
      case ch::kAirCush:
        return 60;
      case ch::kMixHigh:
        return 80;
      case ch::kMixOverflow:
        return 95;
      default:
        return 1000;  // never reached
    }
  }

  double ProbeVoltage(std::uint16_t channel) const {
    double wet = 0;
    if (channel == ch::kChemHose) {
      wet = chemHose_;
    } else if (channel == ch::kChemPump) {
      wet = chemPump_;
    } else if (channel != 0) {
      wet = std::clamp((tank_ - ProbeHeight(channel)) / kProbeWetBand + 0.5, 0.0, 1.0);
    }
    return kProbeDry - kProbeWetDrop * wet;  // a wet probe conducts and pulls its voltage down
  }

  void Step(double dt) override {
    motor_.Step(PumpOn(), Percent(Item(id::kPump, K::Value)), dt);
    wi_ = Approach(wi_, On(id::kInletValve) ? kInletMilliAmpPerPercent * Power(id::kInletValve) : 0,
                   kValveCurrentTau, dt);
    ca_ = Approach(ca_, On(id::kAirValve) ? kValveMilliAmpPerPercent * Power(id::kAirValve) : 0,
                   kValveCurrentTau, dt);
    ch_ = Approach(ch_, On(id::kChemValve) ? kValveMilliAmpPerPercent * Power(id::kChemValve) : 0,
                   kValveCurrentTau, dt);
    ac_ = Approach(ac_,
                   On(id::kCushionValve) ? kValveMilliAmpPerPercent * Power(id::kCushionValve) : 0,
                   kValveCurrentTau, dt);

    const double fill =
        On(id::kInletValve) ? kFillPercentPerSecond * Power(id::kInletValve) / 100 : 0;
    const double drain =
        PumpOn() ? kDrainPercentPerSecond * Percent(Item(id::kPump, K::Value)) / 100 : 0;
    tank_ = std::clamp(tank_ + (fill - drain) * dt, 0.0, 100.0);

    auto wetten = [&](double& w, bool flowing) {
      w = std::clamp(w + (flowing ? kWetPerSecond : -kDryPerSecond) * dt, 0.0, 1.0);
    };
    wetten(chemHose_, On(id::kChemValve));
    // VOQLight's disinfectant pump runs on compressed air; the VOQ's chemical line on the pump.
    wetten(chemPump_, light_ ? On(id::kAirValve) : PumpOn());

    pressure_ = Approach(
        pressure_,
        kPressureBase + kPressurePerPercent * tank_ + (On(id::kAirValve) ? kPressureAir : 0),
        kPressureTau, dt);
    volume_ = std::fmod(volume_ + kFlowMilliLitrePerSecond * dt, kBatchMilliLitre);
    total_ = std::fmod(total_ + kFlowMilliLitrePerSecond * dt, kTotalWrapMilliLitre);
    uh2o2_ =
        Approach(uh2o2_,
                 SensorOn() ? kSensorBase + kSensorSpan * Percent(RecordWord(id::kH2O2, 0)) / 100
                            : kSensorDark,
                 kSensorTau, dt);
    uvTemp_ = Approach(uvTemp_, SensorOn() ? kUvTempLit : kUvTempBase, kUvTempTau, dt);
    exc_ = Approach(exc_, On(id::kExcitation) ? kExcitationH : 0, kExcitationTau, dt);

    // Probe switching with the level and hysteresis of each probe's record.
    for (std::size_t i = 0; i < std::size(kProbes); ++i) {
      const double v = ProbeVoltage(kProbes[i].channel);
      const double level = RecordWord(kProbes[i].record, 0);
      const double hyst = RecordWord(kProbes[i].record, 1);
      if (v < level) {
        triggered_[i] = true;
      } else if (v > level + hyst) {
        triggered_[i] = false;
      }
    }
    const double switchLevel = RecordWord(id::kPressure, 0);
    const double switchHyst = RecordWord(id::kPressure, 1);
    if (switchLevel <= 0) {
      pressureSwitch_ = false;  // level 0: the switch is not configured
    } else if (pressure_ >= switchLevel) {
      pressureSwitch_ = true;
    } else if (pressure_ < switchLevel - switchHyst) {
      pressureSwitch_ = false;
    }
  }

  double Signal(std::uint16_t channel) const override {
    const double t = UpTimeSeconds();
    constexpr double kH2O2Ppm = 900;
    switch (channel) {
      case ch::kMot13A:
        return motor_.current / 1000;
      case ch::kFetTemp:
        return motor_.fetTemp;
      case ch::kValveWI:
        return wi_;
      case ch::kValveCA:
        return ca_;
      case ch::kValveCH:
        return ch_;
      case ch::kValveAC:
        return ac_;
      case ch::kMotI:
        return motor_.current;
      case ch::kMotU:
        return motor_.voltage;
      case ch::kCpuTemp:
        return CpuTemp(t);
      case ch::k3V3A:
        return kRail3V3;
      case ch::k3V3AI:
        return kRail3V3I;
      case ch::kUH2O2:
        return uh2o2_;
      case ch::kH2O2:
        return SensorOn() ? kH2O2Ppm + 200 * Wave(t, 120) : 0;
      case ch::kTUvDiode:
        return uvTemp_;
      case ch::kIHExc:
        return exc_;
      case ch::kMixHigh:
      case ch::kMixLow:
      case ch::kAirCush:
      case ch::kMixOverflow:
      case ch::kChemHose:
      case ch::kChemPump:
        return ProbeVoltage(channel);
      case ch::kPress:
        return pressure_;
      case ch::kVol:
        return volume_;
      case ch::kVtot:
        return total_;
      case ch::kSupply:
        return kSupplyMilliVolt;
      default:
        return 0;
    }
  }

  std::uint32_t ComputeStatus() const override {
    std::uint32_t s = ModeBits();
    if (On(id::kAirValve)) s |= Bit(0);
    if (On(id::kChemValve)) s |= Bit(3);
    if (On(id::kInletValve)) s |= Bit(6);
    if (On(id::kCushionValve)) s |= Bit(9);
    if (PumpOn()) s |= Bit(15);
    const std::uint16_t overheated = RecordWord(id::kPump, 4);
    if (overheated > 0 && motor_.fetTemp >= overheated) s |= Bit(14);
    if (pressureSwitch_) s |= Bit(18);
    for (std::size_t i = 0; i < std::size(kProbes); ++i)
      if (triggered_[i]) s |= Bit(kProbes[i].statusBit);
    if (SensorOn()) s |= Bit(26);
    if (On(id::kExcitation)) s |= Bit(27);
    return s;
  }

  void ResetPhysics() override {
    motor_ = {};
    wi_ = ca_ = ch_ = ac_ = 0;
    tank_ = kTankStart;
    chemHose_ = chemPump_ = 0;
    pressure_ = kPressureBase;
    volume_ = total_ = 0;
    uh2o2_ = exc_ = 0;
    uvTemp_ = kUvTempBase;
    triggered_ = {};
    pressureSwitch_ = false;
  }

 private:
  bool light_;
  MotorModel motor_;
  double wi_ = 0, ca_ = 0, ch_ = 0, ac_ = 0;
  double tank_ = kTankStart, chemHose_ = 0, chemPump_ = 0, pressure_ = kPressureBase;
  double volume_ = 0, total_ = 0, uh2o2_ = 0, uvTemp_ = kUvTempBase, exc_ = 0;
  std::array<bool, std::size(kProbes)> triggered_{};
  bool pressureSwitch_ = false;
};

}  // namespace

const FamilyDef& FamilyDefinition(SimFamily family) {
  for (const FamilyDef& f : kFamilies)
    if (f.family == family) return f;
  return kFamilies[0];
}

std::unique_ptr<SimDevice> MakeFamilyDevice(const FamilyDef& def, Clock& clock,
                                            const SimOptions& options) {
  switch (def.family) {
    case SimFamily::PalvaMotion:
      return std::make_unique<PalvaMotionSim>(def, clock, options);
    case SimFamily::BiocideSensor:
      return std::make_unique<BiocideSensorSim>(def, clock, options);
    case SimFamily::VOQ:
    case SimFamily::VOQLight:
    case SimFamily::VOQAtmos:
      return std::make_unique<VOQSim>(def, clock, options);
  }
  return nullptr;
}

}  // namespace quorvel
