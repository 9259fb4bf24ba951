// The simulated Biocide Sensor: its tables and the physics that makes its signals follow the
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

// Word 0 of a sensor record is its brightness and word 4 its on switch, as the scalars below map
// them.
constexpr RecordDef kCsRecords[] = {
    {id::kH2O2, kMaxRecordWords, kSensorFactory},
    {id::kPhen, kMaxRecordWords, kSensorFactory},
    {id::kExcitation, 3, kExcitationFactory},
};
// An entry with inRecord is a view of one word of that record, so writing the record and writing
// the item change the same storage. The switches are marked as no setting, so PowerOn puts them
// back to their factory value even after a save.
constexpr ScalarDef kCsScalars[] = {
    {.id = id::kH2O2, .kind = K::Value, .inRecord = id::kH2O2, .word = 0},
    {.id = id::kH2O2, .kind = K::Switch, .inRecord = id::kH2O2, .word = 4, .setting = false},
    {.id = id::kPhen, .kind = K::Value, .inRecord = id::kPhen, .word = 0},
    {.id = id::kPhen, .kind = K::Switch, .inRecord = id::kPhen, .word = 4, .setting = false},
    {.id = id::kExcitation, .kind = K::Switch, .setting = false},
};
// Each row gives id, full scale, samples per second and unit. Full scale corresponds to raw 4095:
// a signal of 800 on the 2500 channel becomes 800 / 2500 * 4095, about 1310 before noise.
constexpr SimChannel kCsChannels[] = {
    {ch::kUH2O2, 3300, 100, kMilliVolt}, {ch::kH2O2, 2500, 10, kPpm},
    {ch::kUPhen, 3300, 100, kMilliVolt}, {ch::kPhen, 2500, 10, kPpm},
    {ch::kSigma, 3300, 100, kMilliVolt}, {ch::kIHExc, 40, 100, kMilliAmpere},
    {ch::kIPExc, 40, 100, kMilliAmpere}, {ch::kTAmb, 100, 1, kCelsius},
    {ch::kCpuTemp, 100, 1, kCelsius},    {ch::k3V3A, 4095, 10, kMilliVolt},
    {ch::kVBat, 4095, 1, kMilliVolt},    {ch::kSupply, 33000, 1, kMilliVolt},
};
constexpr std::uint16_t kCsLogged[] = {ch::kH2O2, ch::kPhen, ch::kTAmb};

// Keeps four moving values, two sensor voltages and two excitation currents; the other signals are
// computed from the switches and the up time when asked for.
class BiocideSensorSim final : public SimDevice {
 public:
  BiocideSensorSim(const FamilyDef& def, Clock& clock, const SimOptions& options)
      : SimDevice(def, clock, options) {}

 protected:
  bool SensorOn(MessageId sensor) const { return RecordWord(sensor, 4) != 0; }
  bool ExcitationOn() const { return Item(id::kExcitation, K::Switch) != 0; }
  // The brightness is raw 0..4095 on this device.
  double LightLevel(MessageId sensor) const {
    // Words above 4095 count as 4095, so the level stays between base and base plus span. A
    // brightness of 0 gives the base, not the dark level, which belongs to a sensor switched off.
    return kSensorBase + kSensorSpan * std::min(RecordWord(sensor, 0), std::uint16_t{4095}) / 4095;
  }

  // TickOneMs runs this before it samples, so a sample taken in the same millisecond already sees
  // the new values.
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
        // The concentration jumps with the switch, while the voltage of the same sensor glides
        // towards its target in Step.
        return SensorOn(id::kH2O2) ? kH2O2Ppm + 150 * Wave(t, 120) : 0;
      case ch::kUPhen:
        return phen_;
      case ch::kPhen:
        return SensorOn(id::kPhen) ? kPhenPpm + 100 * Wave(t, 90) : 0;
      case ch::kSigma:
        // Scaled by the share of the full excitation current that flows now, so the signal fades
        // in and out with it: at half the current it is half as large.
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

  // The bits follow the stored switches, not the gliding values, so they change as soon as a
  // command is handled.
  std::uint32_t ComputeStatus() const override {
    std::uint32_t s = ModeBits();
    if (SensorOn(id::kH2O2)) s |= Bit(0);
    if (SensorOn(id::kPhen)) s |= Bit(1);
    if (ExcitationOn()) s |= Bit(27);
    return s;
  }

  // The values restart at 0, below the dark level, and climb from there after a power cycle.
  void ResetPhysics() override { h2o2_ = phen_ = ih_ = ip_ = 0; }

 private:
  double h2o2_ = 0, phen_ = 0, ih_ = 0, ip_ = 0;
};

std::unique_ptr<SimDevice> MakeBiocideSensor(const FamilyDef& def, Clock& clock,
                                             const SimOptions& options) {
  return std::make_unique<BiocideSensorSim>(def, clock, options);
}

}  // namespace

// Constant initialisation makes the table usable from other static initialisers whatever their
// order. Without a front end no bridge is created, a motorId of 0 turns the motor handling off,
// and a modeMask of 0 discards every mode bit a host sends.
constinit const FamilyDef kBiocideSensor{
    .family = SimFamily::BiocideSensor,
    .ident = {2, 0x0105, 0x0100, 2000456},
    .controllerId = {0x32, 0x00, 0x21, 0x00, 0x0B, 0x50, 0x4D, 0x52, 0x31, 0x36, 0x20, 0x07},
    .frontEnd = std::nullopt,
    .records = kCsRecords,
    .scalars = kCsScalars,
    .channels = kCsChannels,
    .modeMask = 0,
    .motorId = 0,
    .loggedChannels = kCsLogged,
    .make = MakeBiocideSensor,
};

}  // namespace quorvel::sim_family
