// The simulated PALVA Motion: its tables and the physics that makes its signals follow the
// outputs. Values stay inside each channel's full scale.
#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "sim/SimFamilyModel.h"

namespace quorvel::sim_family {
namespace {

using K = MessageKind;
using namespace sim_unit;

// Word 1 of the valve and aux records holds their power. Word 4 of the motor record is the
// temperature limit ComputeStatus reads; its factory 0 leaves that check off.
constexpr RecordDef kPmRecords[] = {
    {id::kMotor, 6, {1000, 1000, 0, 0, 0, 0}},
    {id::kValve, 2, {1000, 60}},
    {id::kAux, 2, {1000, 60}},
    {id::kWaterLevel, 2, {1000, 1000}},
};
// The valve and aux values name word 1 of their record, so their factory power is the record's 60.
// The motor's power is stored on its own and starts at 50.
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

// Step alone advances the physics. Signal and ComputeStatus derive their results from that state
// and the stored items, so a switched output shows in the status at once, while the valve and aux
// currents move only with the next Step.
class PalvaMotionSim final : public SimDevice {
 public:
  PalvaMotionSim(const FamilyDef& def, Clock& clock, const SimOptions& options)
      : SimDevice(def, clock, options) {}

 protected:
  // The water level is a probe voltage in millivolts. Both status thresholds below lie inside
  // these limits, so either can be crossed.
  static constexpr double kLevelStart = 1500, kLevelMin = 1200, kLevelMax = 2100;
  // Rates at full power. With the valve at 60 % and the motor at 50 %, 30 mV/s come in and 20 go
  // out: the level rises 10 mV/s and gets from 1500 to 1800 in 30 s.
  static constexpr double kFillMilliVoltPerSecond = 50, kDrainMilliVoltPerSecond = 40;
  static constexpr double kLevelTrigger = 1800, kSuctionDry = 1350;
  static constexpr double kValveMilliAmpPerPercent = 1.1;

  // Tests bit 0 only: a switch value of 2, the brake alone, counts as off, whereas On() would take
  // it as on.
  bool MotorOn() const { return (Item(id::kMotor, K::Switch) & 1) != 0; }
  double MotorPower() const { return Percent(Item(id::kMotor, K::Value)); }
  bool On(MessageId item) const { return Item(item, K::Switch) != 0; }

  void Step(double dt) override {
    motor_.Step(MotorOn(), MotorPower(), dt);
    const double valvePower = Percent(RecordWord(id::kValve, 1));
    const double auxPower = Percent(RecordWord(id::kAux, 1));
    // Switching off only moves the target to 0; the present current goes back in as the starting
    // point. At 60 % the target is 66 mA.
    valve_ = Approach(valve_, On(id::kValve) ? kValveMilliAmpPerPercent * valvePower : 0,
                      kValveCurrentTau, dt);
    aux_ = Approach(aux_, On(id::kAux) ? kValveMilliAmpPerPercent * auxPower : 0, kValveCurrentTau,
                    dt);
    // The valve lets water into the well, the motor pumps it out.
    const double fill = On(id::kValve) ? kFillMilliVoltPerSecond * valvePower / 100 : 0;
    // The drain follows the commanded power, not the state of motor_.
    const double drain = MotorOn() ? kDrainMilliVoltPerSecond * MotorPower() / 100 : 0;
    // The clamp discards any excess, so after a long fill the level starts falling as soon as the
    // drain outweighs the inflow.
    level_ = std::clamp(level_ + (fill - drain) * dt, kLevelMin, kLevelMax);
  }

  double Signal(std::uint16_t channel) const override {
    constexpr double kPanelBase = 5, kPerLamp = 3, kBuzzer = 8;
    constexpr double kProbeLit95 = 220, kProbeLit100 = 180, kProbeDark = 15;
    const bool light = On(id::kSediment);
    switch (channel) {
      case ch::kCpI:
        // Each On() adds 0 or 1. With three lamps and the buzzer on, this is 5 + 9 + 8 = 22 mA,
        // within the channel's 50.
        return kPanelBase +
               kPerLamp * (On(id::kLampGreen) + On(id::kLampYellow) + On(id::kLampRed)) +
               (On(id::kBuzzer) ? kBuzzer : 0);
      case ch::kWaterLevel:
        return level_;
      case ch::kMot13A:
        // The model's current is in milliamperes and this channel is in amperes; kMotI reports the
        // same current undivided.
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

  // Built afresh on each call, so a bit clears as soon as its condition ends; nothing latches
  // here.
  std::uint32_t ComputeStatus() const override {
    std::uint32_t s = ModeBits();
    if (MotorOn()) s |= Bit(28);
    if (On(id::kAux)) s |= Bit(23);
    if (On(id::kValve)) s |= Bit(20);
    if (On(id::kSediment)) s |= Bit(8) | Bit(5) | Bit(1);  // lit probes both see water
    if (level_ >= kLevelTrigger) s |= Bit(9);
    // From 1500 mV with the valve shut and the motor at 50 %, the level passes 1350 after 7.5 s
    // and sets this bit.
    if (MotorOn() && level_ < kSuctionDry) s |= Bit(14);  // the suction hose draws air
    // A limit of 0 means no check; otherwise reaching the limit exactly already counts.
    const std::uint16_t overheated = RecordWord(id::kMotor, 4);
    if (overheated > 0 && motor_.fetTemp >= overheated) s |= Bit(27);
    return s;
  }

  // Resets the physical state only; switches and records are not touched here.
  void ResetPhysics() override {
    motor_ = {};
    valve_ = aux_ = 0;
    level_ = kLevelStart;
  }

 private:
  MotorModel motor_;
  double valve_ = 0, aux_ = 0, level_ = kLevelStart;
};

// FamilyDef::make is a plain function pointer, which cannot point to a constructor, hence this
// function.
std::unique_ptr<SimDevice> MakePalvaMotion(const FamilyDef& def, Clock& clock,
                                           const SimOptions& options) {
  return std::make_unique<PalvaMotionSim>(def, clock, options);
}

}  // namespace

// constinit demands initialisation at compile time, so static initialisers in other source files
// can read this definition whatever order they run in.
constinit const FamilyDef kPalvaMotion{
    .family = SimFamily::PalvaMotion,
    .ident = {1, 0x0203, 0x0101, 1000123},
    .controllerId = {0x31, 0x00, 0x47, 0x00, 0x12, 0x51, 0x33, 0x30, 0x37, 0x38, 0x39, 0x0C},
    .frontEnd = std::nullopt,
    .records = kPmRecords,
    .scalars = kPmScalars,
    .channels = kPmChannels,
    .modeMask = kModeBits29to31,
    .motorId = id::kMotor,
    .loggedChannels = kPmLogged,
    .make = MakePalvaMotion,
};

}  // namespace quorvel::sim_family
