// The simulated VOQ family (VOQ, VOQLight, VOQ Atmos): its tables and the physics that makes its
// signals follow the outputs. Values stay inside each channel's full scale.
#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "sim/SimFamilyModel.h"

namespace quorvel::sim_family {
namespace {

using K = MessageKind;
using namespace sim_unit;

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
// An entry with .inRecord takes its value from that word of a record in kVoqRecords; the others
// carry a value of their own. The physics below relies on this split: it reads valve power from
// word 0 of the valve's record, but pump power from the pump's Value item.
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
// The second column is the full scale in the channel's unit, and the constants in VOQSim have to
// respect it. For example, pressure peaks at 1000 + 5 * 100 + 1500 = 3000 mbar, below the 4000
// given here.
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
// These channels also have to be in the family's channel table. The two logged lists are not
// interchangeable: kVoqChannels has no kVol or kVtot, and kVoqLightChannels has no kMixHigh or
// kMotI.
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

// Ties a probe's threshold record to the status bit it drives and the channel whose voltage is
// compared.
struct Probe {
  MessageId record;
  int statusBit;
  std::uint16_t channel;  // 0: no signal of its own (stays dry)
};
// The position in this table is also the index into triggered_, which takes its size from here, so
// a new row needs no other change for its switching and status bit.
constexpr Probe kProbes[] = {
    {id::kProbeB, 19, ch::kMixHigh},       {id::kProbeA, 20, ch::kMixLow},
    {id::kCushionProbe, 21, ch::kAirCush}, {id::kOverflowProbe, 22, ch::kMixOverflow},
    {id::kChemSensor, 23, ch::kChemHose},  {id::kMembrane, 24, 0},
};

// Step advances the whole physical state from the current outputs, and the const methods Signal
// and ComputeStatus only read that state, so a signal and its status bit stem from the same step.
// One class serves all three families; light_ is the only difference in behaviour, and it selects
// what wets the chemical pump probe.
class VOQSim final : public SimDevice {
 public:
  VOQSim(const FamilyDef& def, Clock& clock, const SimOptions& options)
      : SimDevice(def, clock, options), light_(def.family == SimFamily::VOQLight) {}

 protected:
  // Tank levels and probe heights are percentages of the tank, so they can be compared directly.
  static constexpr double kTankStart = 30;  // percent
  static constexpr double kFillPercentPerSecond = 4, kDrainPercentPerSecond = 3;
  static constexpr double kProbeDry = 3200, kProbeWetDrop = 2800, kProbeWetBand = 2;
  static constexpr double kWetPerSecond = 1.0, kDryPerSecond = 0.1;
  static constexpr double kPressureBase = 1000, kPressurePerPercent = 5, kPressureAir = 1500,
                          kPressureTau = 2;
  // The wrap points lie below the full scales of kVol (3300) and kVtot (60000), which keeps both
  // counters in range however long the simulation runs.
  static constexpr double kFlowMilliLitrePerSecond = 10000.0 / 60, kBatchMilliLitre = 3000,
                          kTotalWrapMilliLitre = 55000;
  static constexpr double kInletMilliAmpPerPercent = 2.0, kValveMilliAmpPerPercent = 0.9;
  static constexpr double kUvTempBase = 25, kUvTempLit = 33, kUvTempTau = 30;

  // Only bit 0 decides here, whereas On() accepts any non-zero value: a switch value of 2 leaves
  // the pump off but would open a valve.
  bool PumpOn() const { return (Item(id::kPump, K::Switch) & 1) != 0; }
  bool On(MessageId item) const { return Item(item, K::Switch) != 0; }
  // Word 4 is the same word that the kH2O2 Switch entry in kVoqScalars points at, so the sensor
  // follows both a scalar and a record write.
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
        // The tank is clamped to 100, so at this height the wetness works out as 0 and the probe
        // reads dry.
        return 1000;  // never reached
    }
  }

  // Turns wetness from 0 to 1 into a voltage from 3200 down to 400 mV. The two chemical probes
  // have wetness that builds up over time, the tank probes derive theirs from the level, and
  // channel 0 stays at 3200.
  double ProbeVoltage(std::uint16_t channel) const {
    double wet = 0;
    if (channel == ch::kChemHose) {
      wet = chemHose_;
    } else if (channel == ch::kChemPump) {
      wet = chemPump_;
    } else if (channel != 0) {
      // The change is spread over a band of 2 percent centred on the probe's height. For kMixLow
      // at 20, a tank at 19 gives 0 (3200 mV), 20 gives 0.5 (1800 mV) and 21 gives 1 (400 mV).
      wet = std::clamp((tank_ - ProbeHeight(channel)) / kProbeWetBand + 0.5, 0.0, 1.0);
    }
    return kProbeDry - kProbeWetDrop * wet;  // a wet probe conducts and pulls its voltage down
  }

  // The order matters: the tank moves before the pressure and the probes are worked out from it,
  // and the switches come last, so they judge the values of this step and not the previous one.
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

    // Inlet and pump work against each other. With both at 100 percent the tank gains 4 - 3 = 1
    // percent per second; with the pump off it climbs from 30 to the high probe at 80 in 12.5
    // seconds.
    const double fill =
        On(id::kInletValve) ? kFillPercentPerSecond * Power(id::kInletValve) / 100 : 0;
    const double drain =
        PumpOn() ? kDrainPercentPerSecond * Percent(Item(id::kPump, K::Value)) / 100 : 0;
    // The clamp keeps a full or empty tank at its limit, so reversing the flow takes effect at
    // once instead of first working off an excess.
    tank_ = std::clamp(tank_ + (fill - drain) * dt, 0.0, 100.0);

    // Wetting takes one second from dry to fully wet and drying takes ten, so a chemical probe
    // still reads wet for a while after its flow stops.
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
    // The flow is a constant 166.7 ml per second, independent of the valves. The batch volume
    // therefore wraps every 18 seconds and the total every 330; fmod keeps the remainder, so no
    // volume is lost at a wrap.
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
      // A wet probe has a low voltage, so triggering means falling below the level. Between level
      // and level + hyst the old state stays: with 1500 and 200, the probe triggers below 1500,
      // holds at 1600 and releases above 1700.
      if (v < level) {
        triggered_[i] = true;
      } else if (v > level + hyst) {
        triggered_[i] = false;
      }
    }
    // Kept as double so that a hysteresis larger than the level gives a negative release point
    // instead of wrapping round.
    const double switchLevel = RecordWord(id::kPressure, 0);
    const double switchHyst = RecordWord(id::kPressure, 1);
    if (switchLevel <= 0) {
      pressureSwitch_ = false;  // level 0: the switch is not configured
    } else if (pressure_ >= switchLevel) {
      // This switch works the other way round from the probes, closing on a high value. With level
      // 2000 and hysteresis 200 it closes at 2000 and opens only below 1800.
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
        // The motor model's current is in mA, as kMotI reports it, while this channel is in
        // amperes.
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
        // Drops to 0 as soon as the sensor is switched off, whereas the voltage uh2o2_ and the
        // temperature uvTemp_ settle gradually.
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
        // A channel this model does not simulate reads 0.
        return 0;
    }
  }

  // Starts from the mode bits and adds one bit for each active output, switch and probe. The bits
  // come from the switch items and the latched states, so a valve's bit is set at once even while
  // its current is still rising.
  std::uint32_t ComputeStatus() const override {
    std::uint32_t s = ModeBits();
    if (On(id::kAirValve)) s |= Bit(0);
    if (On(id::kChemValve)) s |= Bit(3);
    if (On(id::kInletValve)) s |= Bit(6);
    if (On(id::kCushionValve)) s |= Bit(9);
    if (PumpOn()) s |= Bit(15);
    // A limit of 0 disables the check; without that test, any temperature from 0 upwards would
    // count as overheated.
    const std::uint16_t overheated = RecordWord(id::kPump, 4);
    if (overheated > 0 && motor_.fetTemp >= overheated) s |= Bit(14);
    if (pressureSwitch_) s |= Bit(18);
    for (std::size_t i = 0; i < std::size(kProbes); ++i)
      if (triggered_[i]) s |= Bit(kProbes[i].statusBit);
    if (SensorOn()) s |= Bit(26);
    if (On(id::kExcitation)) s |= Bit(27);
    return s;
  }

  // Has to restore the same values as the member initialisers below, so that a reset device
  // behaves like a new one; light_ is left alone because it belongs to the family. Pressure
  // restarts at 1000, although a tank at 30 percent calls for 1150, so it rises during the first
  // seconds.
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
  // Holds each probe's last decision, which the hysteresis needs while the voltage is between its
  // two thresholds.
  std::array<bool, std::size(kProbes)> triggered_{};
  bool pressureSwitch_ = false;
};

// Shared by the three definitions below; the constructor tells them apart by def.family.
std::unique_ptr<SimDevice> MakeVoq(const FamilyDef& def, Clock& clock, const SimOptions& options) {
  return std::make_unique<VOQSim>(def, clock, options);
}

}  // namespace

// constinit guarantees initialisation at compile time, so these definitions can be used from other
// static initialisers regardless of their order.
constinit const FamilyDef kVoq{
    .family = SimFamily::VOQ,
    .ident = {3, 0x0302, 0x0200, 3000789},
    .controllerId = {0x33, 0x00, 0x3A, 0x00, 0x0D, 0x51, 0x48, 0x4E, 0x35, 0x31, 0x30, 0x1F},
    .frontEnd = IdentDef{4, 0x0104, 0x0100, 4000789},
    .records = kVoqRecords,
    .scalars = kVoqScalars,
    .channels = kVoqChannels,
    .modeMask = kModeBits28to31,
    .motorId = id::kPump,
    .loggedChannels = kVoqLogged,
    .make = MakeVoq,
};
// Has the same records and scalars as the VOQ but its own channel table. The tank and its probes
// are still simulated, so their status bits work even though this table has no channel for them.
constinit const FamilyDef kVoqLight{
    .family = SimFamily::VOQLight,
    .ident = {5, 0x0110, 0x0100, 5000321},
    .controllerId = {0x35, 0x00, 0x1C, 0x00, 0x0E, 0x52, 0x41, 0x4C, 0x32, 0x39, 0x31, 0x2A},
    .frontEnd = IdentDef{6, 0x0102, 0x0100, 6000321},
    .records = kVoqRecords,
    .scalars = kVoqScalars,
    .channels = kVoqLightChannels,
    .modeMask = kModeBits28to31,
    .motorId = id::kPump,
    .loggedChannels = kVoqLightLogged,
    .make = MakeVoq,
};
// Differs from kVoq only in its family tag, identities and controller id.
constinit const FamilyDef kVoqAtmos{
    .family = SimFamily::VOQAtmos,
    .ident = {8, 0x0100, 0x0100, 8000654},
    .controllerId = {0x38, 0x00, 0x2F, 0x00, 0x0F, 0x53, 0x41, 0x54, 0x4D, 0x30, 0x38, 0x3C},
    .frontEnd = IdentDef{4, 0x0103, 0x0100, 8000655},
    .records = kVoqRecords,
    .scalars = kVoqScalars,
    .channels = kVoqChannels,
    .modeMask = kModeBits28to31,
    .motorId = id::kPump,
    .loggedChannels = kVoqLogged,
    .make = MakeVoq,
};

}  // namespace quorvel::sim_family
