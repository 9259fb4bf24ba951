#include "doc/PalvaMotionDoc.h"

#include "doc/ControlIds.h"
#include "doc/RecordWords.h"

namespace quorvel {

void CPalvaMotionDoc::OnRecord2C(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(motorRecord, payload, payloadWords);
  UpdateControls(
      *this, {pm::kFollowUpWaterLevelTrigger, pm::kFollowUpSuctionHoseTrigger, pm::kTemperatureOk,
              pm::kRegulatorTemperatureOk, pm::kTemperatureOverheated, pm::kRegulatorOverheated});
}

void CPalvaMotionDoc::OnValue2C(unsigned value) {
  motorPower = Low16(value);
  UpdateControl(pm::kMotorPower);
}

void CPalvaMotionDoc::OnSwitch2C(unsigned value) {
  motorState = Low16(value);
  UpdateControl(pm::kMotorOn);
}

void CPalvaMotionDoc::OnRecord2D(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(valveRecord, payload, payloadWords);
  UpdateControls(*this, {pm::kValvePower, pm::kValveDelayTime});
}

void CPalvaMotionDoc::OnSwitch2D(unsigned value) {
  valveOn = Low16(value);
  UpdateControl(pm::kValveOn);
}

void CPalvaMotionDoc::OnRecord2E(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(auxRecord, payload, payloadWords);
  UpdateControls(*this, {pm::kAuxPower, pm::kAuxDelayTime});
}

void CPalvaMotionDoc::OnSwitch2E(unsigned value) {
  auxOn = Low16(value);
  UpdateControl(pm::kAuxOn);
}

void CPalvaMotionDoc::OnRecord36(const std::uint16_t* payload, int payloadWords) {
  StoreRecordWords(waterLevelRecord, payload, payloadWords);
  UpdateControls(*this, {pm::kWaterLevelDelayTime, pm::kWaterLevelOverloadTime});
}

void CPalvaMotionDoc::OnValue2F(unsigned value) {
  sedimentBrightness = Low16(value);
  UpdateControl(pm::kSedimentBrightness);
}

void CPalvaMotionDoc::OnSwitch2F(unsigned value) {
  sedimentLightOn = Low16(value);
  UpdateControl(pm::kSedimentLightOn);
}

void CPalvaMotionDoc::OnValue30(unsigned value) {
  buzzerPeriod = Low16(value);
  UpdateControl(pm::kBuzzerFrequency);
}

void CPalvaMotionDoc::OnSwitch30(unsigned value) {
  buzzerOn = Low16(value);
  UpdateControl(pm::kBuzzer);
}

void CPalvaMotionDoc::OnValue37(const std::uint16_t* payload, int payloadWords) {
  StoreStatusFlags(statusFlags, payload, payloadWords);
  UpdateControl(pm::kDialog);
}

}  // namespace quorvel
