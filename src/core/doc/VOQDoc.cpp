#include "doc/VOQDoc.h"

#include <span>

#include "doc/ControlIds.h"

namespace quorvel {

namespace {
// A member fed by the first word of a record message.
void StoreFirstWord(std::uint16_t& member, const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(std::span<std::uint16_t>(&member, 1), payload, payloadWords);
}
}  // namespace

void CVOQDoc::OnRecord66(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(pumpRecord, payload, payloadWords);
  UpdateControls(*this,
                 {voq::kPumpShortcutThreshold, voq::kPumpNotConnectedThreshold, voq::kTemperatureOk,
                  voq::kRegulatorSetValue, voq::kTemperatureOverheated});
}

// Ids 0x2C and 0x66 both reach the pump's value and switch handlers.
void CVOQDoc::OnValue2C(unsigned value) {
  pumpPower = Low16(value);
  UpdateControl(voq::kPumpPower);
}

void CVOQDoc::OnSwitch2C(unsigned value) {
  pumpOn = Low16(value);
  UpdateControl(voq::kPumpOn);
}

void CVOQDoc::OnValue37(const std::uint16_t* payload, int payloadWords) {
  StoreStatusFlags(statusFlags, payload, payloadWords);
  UpdateControl(voq::kDialog);
}

void CVOQDoc::OnRecord45(const std::uint16_t* payload, int payloadWords) {
  StoreFirstWord(waterInletValvePower, payload, payloadWords);
  UpdateControl(voq::kWaterInletValvePower);
}

void CVOQDoc::OnRecord49(const std::uint16_t* payload, int payloadWords) {
  StoreFirstWord(chemicalValvePower, payload, payloadWords);
  UpdateControl(voq::kChemicalValvePower);
}

void CVOQDoc::OnRecord47(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(compressedAirValveRecord, payload, payloadWords);
  UpdateControls(*this,
                 {voq::kCompressedAirValvePower, voq::kWaterPerPumpCycle, voq::kPumpCycleDuration});
}

void CVOQDoc::OnRecord51(const std::uint16_t* payload, int payloadWords) {
  StoreFirstWord(airCushionValvePower, payload, payloadWords);
  UpdateControl(voq::kAirCushionValvePower);
}

void CVOQDoc::OnSwitch45(unsigned value) {
  waterInletValveOn = Low16(value);
  UpdateControl(voq::kWaterInletValveOn);
}

void CVOQDoc::OnSwitch49(unsigned value) {
  chemicalValveOn = Low16(value);
  UpdateControl(voq::kChemicalValveOn);
}

void CVOQDoc::OnSwitch47(unsigned value) {
  compressedAirValveOn = Low16(value);
  UpdateControl(voq::kCompressedAirValveOn);
}

void CVOQDoc::OnSwitch51(unsigned value) {
  airCushionValveOn = Low16(value);
  UpdateControl(voq::kAirCushionValveOn);
}

void CVOQDoc::OnRecord70(const std::uint16_t* payload, int payloadWords) {
  StoreFirstWord(countsPerLiter, payload, payloadWords);
  UpdateControl(voq::kCountsPerLiter);
}

void CVOQDoc::OnRecord65(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(excitationRecord, payload, payloadWords);
  UpdateControls(*this,
                 {voq::kExcitationPeriod, voq::kTriggerDelaySwitch, voq::kTriggerDelayConductance});
}

void CVOQDoc::OnSwitch65(unsigned value) {
  excitationOn = Low16(value);
  UpdateControl(voq::kExcitationOn);
}

void CVOQDoc::OnRecord53(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(probeBRecord, payload, payloadWords);
  UpdateControls(*this, {voq::kProbeBLevel, voq::kProbeBHysteresis});
}

void CVOQDoc::OnRecord55(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(probeARecord, payload, payloadWords);
  UpdateControls(*this, {voq::kProbeALevel, voq::kProbeAHysteresis});
}

void CVOQDoc::OnRecord59(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(overflowProbeRecord, payload, payloadWords);
  UpdateControls(*this, {voq::kOverflowProbeLevel, voq::kOverflowProbeHysteresis});
}

void CVOQDoc::OnRecord57(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(airCushionProbeRecord, payload, payloadWords);
  UpdateControls(*this, {voq::kAirCushionProbeLevel, voq::kAirCushionProbeHysteresis});
}

void CVOQDoc::OnRecord63(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(membraneRuptureRecord, payload, payloadWords);
  UpdateControls(*this, {voq::kMembraneRuptureLevel, voq::kMembraneRuptureHysteresis});
}

void CVOQDoc::OnRecord61(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(chemSensorRecord, payload, payloadWords);
  UpdateControls(*this, {voq::kChemSensorLevel, voq::kChemSensorHysteresis});
}

void CVOQDoc::OnRecord67(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(pressureSensorRecord, payload, payloadWords);
  UpdateControls(*this, {voq::kPressureSwitchingLevel, voq::kPressureHysteresis});
}

}  // namespace quorvel
