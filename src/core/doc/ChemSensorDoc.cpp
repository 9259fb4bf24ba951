#include "doc/ChemSensorDoc.h"

#include "doc/ControlIds.h"

namespace quorvel {

void CChemSensorDoc::OnValue37(const std::uint16_t* payload, int payloadWords) {
  StoreStatusFlags(statusFlags, payload, payloadWords);
  UpdateControl(cs::kDialog);
}

void CChemSensorDoc::OnRecord39(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(h2o2Record, payload, payloadWords);
  UpdateControls(*this, {cs::kH2O2Brightness, cs::kH2O2PulseLength, cs::kH2O2PulsePeriod,
                         cs::kH2O2SamplingDelay, cs::kH2O2On, cs::kH2O2CoefficientA,
                         cs::kH2O2CoefficientB, cs::kH2O2CoefficientC, cs::kH2O2CoefficientD});
}

void CChemSensorDoc::OnRecord72(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(phenoxyethanolRecord, payload, payloadWords);
  UpdateControls(*this, {cs::kPhenoxyethanolBrightness, cs::kPhenoxyethanolPulseLength,
                         cs::kPhenoxyethanolPulsePeriod, cs::kPhenoxyethanolSamplingDelay,
                         cs::kPhenoxyethanolOn, cs::kPhenoxyethanolCoefficientA,
                         cs::kPhenoxyethanolCoefficientB, cs::kPhenoxyethanolCoefficientC});
}

void CChemSensorDoc::OnSwitch39(unsigned value) {
  h2o2Record[SensorWord::kOn] = Low16(value);
  UpdateControl(cs::kH2O2On);
}

void CChemSensorDoc::OnSwitch72(unsigned value) {
  phenoxyethanolRecord[SensorWord::kOn] = Low16(value);
  UpdateControl(cs::kPhenoxyethanolOn);
}

void CChemSensorDoc::OnValue39(unsigned value) {
  h2o2Record[SensorWord::kBrightness] = Low16(value);
  UpdateControl(cs::kH2O2Brightness);
}

void CChemSensorDoc::OnValue72(unsigned value) {
  phenoxyethanolRecord[SensorWord::kBrightness] = Low16(value);
  UpdateControl(cs::kPhenoxyethanolBrightness);
}

void CChemSensorDoc::OnRecord65(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(excitationRecord, payload, payloadWords);
  UpdateControls(*this, {cs::kExcitationPeriod, cs::kTriggerDelay});
}

void CChemSensorDoc::OnSwitch65(unsigned value) {
  excitationOn = Low16(value);
  UpdateControl(cs::kExcitationOn);
}

}  // namespace quorvel
