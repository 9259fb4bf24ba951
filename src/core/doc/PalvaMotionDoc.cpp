/*
 * Binds the device's messages to the members of this document through one constant table. A row
 * names a handler, a function that gives the words of the member it fills, and the panel controls
 * that show that member. A message enters through Invoke in the base class, which calls Bound, and
 * Bound passes the table to ApplyBinding. The OnValue37 row has no member function, so it names a
 * control to refresh but no place to store.
 */
#include "doc/PalvaMotionDoc.h"

#include "doc/ControlIds.h"
#include "doc/HandlerTable.h"

namespace quorvel {
namespace {

using D = CPalvaMotionDoc;
using H = Handler;

// clang-format off
constexpr std::array<HandlerBinding<D>, 13> kPalvaMotionHandlers{{
    {H::OnRecord2C, [](D& d) { return Words(d.motorRecord); }, 0,
     Refresh(pm::kFollowUpWaterLevelTrigger, pm::kFollowUpSuctionHoseTrigger, pm::kTemperatureOk,
             pm::kRegulatorTemperatureOk, pm::kTemperatureOverheated, pm::kRegulatorOverheated)},
    {H::OnValue2C,  [](D& d) { return Words(d.motorPower); }, 0, Refresh(pm::kMotorPower)},
    {H::OnSwitch2C, [](D& d) { return Words(d.motorState); }, 0, Refresh(pm::kMotorOn)},
    {H::OnRecord2D, [](D& d) { return Words(d.valveRecord); }, 0,
     Refresh(pm::kValvePower, pm::kValveDelayTime)},
    {H::OnSwitch2D, [](D& d) { return Words(d.valveOn); }, 0, Refresh(pm::kValveOn)},
    {H::OnRecord2E, [](D& d) { return Words(d.auxRecord); }, 0,
     Refresh(pm::kAuxPower, pm::kAuxDelayTime)},
    {H::OnSwitch2E, [](D& d) { return Words(d.auxOn); }, 0, Refresh(pm::kAuxOn)},
    {H::OnRecord36, [](D& d) { return Words(d.waterLevelRecord); }, 0,
     Refresh(pm::kWaterLevelDelayTime, pm::kWaterLevelOverloadTime)},
    {H::OnValue2F,  [](D& d) { return Words(d.sedimentBrightness); }, 0,
     Refresh(pm::kSedimentBrightness)},
    {H::OnSwitch2F, [](D& d) { return Words(d.sedimentLightOn); }, 0,
     Refresh(pm::kSedimentLightOn)},
    {H::OnValue30,  [](D& d) { return Words(d.buzzerPeriod); }, 0, Refresh(pm::kBuzzerFrequency)},
    {H::OnSwitch30, [](D& d) { return Words(d.buzzerOn); }, 0, Refresh(pm::kBuzzer)},
    {H::OnValue37,  nullptr, 0, Refresh(pm::kDialog)},
}};
// clang-format on

}  // namespace

bool CPalvaMotionDoc::Bound(Handler h, const std::uint16_t* payload, int payloadWords,
                            unsigned value) {
  // The table's declared size must follow its rows: a fourteenth row under size 13 does not
  // compile.
  return ApplyBinding(*this, kPalvaMotionHandlers, h, payload, payloadWords, value);
}

}  // namespace quorvel
