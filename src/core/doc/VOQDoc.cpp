/*
 * Connects the device's messages to the members of the VOQ document by a constant table of
 * handler, member words and controls to refresh. Invoke in the base class calls Bound, which first
 * notes whether a complete optical sensor record has arrived and then lets ApplyBinding work from
 * the table. The control lists don't show how long a record is: the pump row names five controls
 * for eight words, and the optical sensor row has none for coefficient D, yet both members hold
 * the whole record.
 */
#include "doc/VOQDoc.h"

#include "doc/ControlIds.h"
#include "doc/HandlerTable.h"

namespace quorvel {
namespace {

using D = CVOQDoc;
using H = Handler;

// Ids 0x2C and 0x66 both reach the pump's value and switch handlers.
// clang-format off
constexpr std::array<HandlerBinding<D>, 23> kVoqHandlers{{
    {H::OnRecord66, [](D& d) { return Words(d.pumpRecord); }, 0,
     Refresh(voq::kPumpShortcutThreshold, voq::kPumpNotConnectedThreshold, voq::kTemperatureOk,
             voq::kRegulatorSetValue, voq::kTemperatureOverheated)},
    {H::OnValue2C,  [](D& d) { return Words(d.pumpPower); }, 0, Refresh(voq::kPumpPower)},
    {H::OnSwitch2C, [](D& d) { return Words(d.pumpOn); }, 0, Refresh(voq::kPumpOn)},
    {H::OnValue37,  nullptr, 0, Refresh(voq::kDialog)},
    {H::OnRecord45, [](D& d) { return Words(d.waterInletValvePower); }, 0,
     Refresh(voq::kWaterInletValvePower)},
    {H::OnRecord49, [](D& d) { return Words(d.chemicalValvePower); }, 0,
     Refresh(voq::kChemicalValvePower)},
    {H::OnRecord47, [](D& d) { return Words(d.compressedAirValveRecord); }, 0,
     Refresh(voq::kCompressedAirValvePower, voq::kWaterPerPumpCycle, voq::kPumpCycleDuration)},
    {H::OnRecord51, [](D& d) { return Words(d.airCushionValvePower); }, 0,
     Refresh(voq::kAirCushionValvePower)},
    {H::OnSwitch45, [](D& d) { return Words(d.waterInletValveOn); }, 0,
     Refresh(voq::kWaterInletValveOn)},
    {H::OnSwitch49, [](D& d) { return Words(d.chemicalValveOn); }, 0,
     Refresh(voq::kChemicalValveOn)},
    {H::OnSwitch47, [](D& d) { return Words(d.compressedAirValveOn); }, 0,
     Refresh(voq::kCompressedAirValveOn)},
    {H::OnSwitch51, [](D& d) { return Words(d.airCushionValveOn); }, 0,
     Refresh(voq::kAirCushionValveOn)},
    {H::OnRecord70, [](D& d) { return Words(d.countsPerLiter); }, 0,
     Refresh(voq::kCountsPerLiter)},
    {H::OnRecord65, [](D& d) { return Words(d.excitationRecord); }, 0,
     Refresh(voq::kExcitationPeriod, voq::kTriggerDelaySwitch, voq::kTriggerDelayConductance)},
    {H::OnSwitch65, [](D& d) { return Words(d.excitationOn); }, 0, Refresh(voq::kExcitationOn)},
    {H::OnRecord53, [](D& d) { return Words(d.probeBRecord); }, 0,
     Refresh(voq::kProbeBLevel, voq::kProbeBHysteresis)},
    {H::OnRecord55, [](D& d) { return Words(d.probeARecord); }, 0,
     Refresh(voq::kProbeALevel, voq::kProbeAHysteresis)},
    {H::OnRecord59, [](D& d) { return Words(d.overflowProbeRecord); }, 0,
     Refresh(voq::kOverflowProbeLevel, voq::kOverflowProbeHysteresis)},
    {H::OnRecord57, [](D& d) { return Words(d.airCushionProbeRecord); }, 0,
     Refresh(voq::kAirCushionProbeLevel, voq::kAirCushionProbeHysteresis)},
    {H::OnRecord63, [](D& d) { return Words(d.membraneRuptureRecord); }, 0,
     Refresh(voq::kMembraneRuptureLevel, voq::kMembraneRuptureHysteresis)},
    {H::OnRecord61, [](D& d) { return Words(d.chemSensorRecord); }, 0,
     Refresh(voq::kChemSensorLevel, voq::kChemSensorHysteresis)},
    {H::OnRecord67, [](D& d) { return Words(d.pressureSensorRecord); }, 0,
     Refresh(voq::kPressureSwitchingLevel, voq::kPressureHysteresis)},
    {H::OnRecord39, [](D& d) { return Words(d.biocideSensorRecord); }, 0,
     Refresh(voq::kSensorBrightness, voq::kSensorOn, voq::kPulsePeriod, voq::kPulseLength,
             voq::kSamplingDelay, voq::kCoefficientA, voq::kCoefficientB, voq::kCoefficientC)},
}};
// clang-format on

}  // namespace

// The flag turns true on a record of 13 words or more; one of 12 would lack word 12, the high half
// of coefficient D. A later short record does not clear it, because the words it leaves alone then
// still come from the earlier full report. The count is cast to int so that the comparison stays
// signed: against a size_t, a negative payloadWords would turn into a huge number and pass.
bool CVOQDoc::Bound(Handler h, const std::uint16_t* payload, int payloadWords, unsigned value) {
  // A shorter record leaves words, coefficient d among them, that the device never reported.
  if (h == Handler::OnRecord39 && payloadWords >= static_cast<int>(SensorWord::kCount))
    biocideSensorReported = true;
  // The flag is set before this call, so code that runs during it already sees the record as
  // reported.
  return ApplyBinding(*this, kVoqHandlers, h, payload, payloadWords, value);
}

}  // namespace quorvel
