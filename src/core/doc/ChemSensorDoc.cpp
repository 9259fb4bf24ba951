/*
 * Binds the messages of this document to its fields through a constant table. Each row names a
 * handler, the member it stores into, the starting word and the controls to redraw. Bound hands a
 * message to ApplyBinding, which stores first and refreshes afterwards, so the panel redraws from
 * the new values.
 */
#include "doc/ChemSensorDoc.h"

#include "doc/ControlIds.h"
#include "doc/HandlerTable.h"

namespace quorvel {
namespace {

using D = CChemSensorDoc;
using H = Handler;

// clang-format off
constexpr std::array<HandlerBinding<D>, 9> kChemSensorHandlers{{
    {H::OnValue37,  nullptr, 0, Refresh(cs::kDialog)},
    {H::OnRecord39, [](D& d) { return Words(d.h2o2Record); }, 0,
     Refresh(cs::kH2O2Brightness, cs::kH2O2PulseLength, cs::kH2O2PulsePeriod,
             cs::kH2O2SamplingDelay, cs::kH2O2On, cs::kH2O2CoefficientA, cs::kH2O2CoefficientB,
             cs::kH2O2CoefficientC, cs::kH2O2CoefficientD)},
    {H::OnRecord72, [](D& d) { return Words(d.phenoxyethanolRecord); }, 0,
     Refresh(cs::kPhenoxyethanolBrightness, cs::kPhenoxyethanolPulseLength,
             cs::kPhenoxyethanolPulsePeriod, cs::kPhenoxyethanolSamplingDelay,
             cs::kPhenoxyethanolOn, cs::kPhenoxyethanolCoefficientA,
             cs::kPhenoxyethanolCoefficientB, cs::kPhenoxyethanolCoefficientC)},
    {H::OnSwitch39, [](D& d) { return Words(d.h2o2Record); }, SensorWord::kOn,
     Refresh(cs::kH2O2On)},
    {H::OnSwitch72, [](D& d) { return Words(d.phenoxyethanolRecord); }, SensorWord::kOn,
     Refresh(cs::kPhenoxyethanolOn)},
    {H::OnValue39,  [](D& d) { return Words(d.h2o2Record); }, SensorWord::kBrightness,
     Refresh(cs::kH2O2Brightness)},
    {H::OnValue72,  [](D& d) { return Words(d.phenoxyethanolRecord); }, SensorWord::kBrightness,
     Refresh(cs::kPhenoxyethanolBrightness)},
    {H::OnRecord65, [](D& d) { return Words(d.excitationRecord); }, 0,
     Refresh(cs::kExcitationPeriod, cs::kTriggerDelay)},
    {H::OnSwitch65, [](D& d) { return Words(d.excitationOn); }, 0, Refresh(cs::kExcitationOn)},
}};
// clang-format on

}  // namespace

// Returns false for a handler without a row, leaving the document unchanged. The OnValue37 row has
// a null member, which sends its payload to statusFlags. The switch and value rows address one
// word of the same record that OnRecord39 or OnRecord72 fills, so they refresh just that word's
// control.
bool CChemSensorDoc::Bound(Handler h, const std::uint16_t* payload, int payloadWords,
                           unsigned value) {
  return ApplyBinding(*this, kChemSensorHandlers, h, payload, payloadWords, value);
}

}  // namespace quorvel
