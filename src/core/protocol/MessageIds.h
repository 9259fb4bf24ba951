// Every message id the program sends or reads, each value written once: the ids every family
// knows, then each family's items by the names its panel gives them.
#pragma once

#include "protocol/DeviceMessage.h"

namespace quorvel::msg {

// Record/Write: value 0 identification, else controller id.
inline constexpr MessageId kIdentification = 0x01;
inline constexpr MessageId kIgnored02 = 0x02;
inline constexpr MessageId kBridge = 0x03;    // front-end UART bootloader bytes
inline constexpr MessageId kFrontEnd = 0x04;  // front-end identification
inline constexpr MessageId kClock = 0x05;     // real-time clock
inline constexpr MessageId kUpload = 0x06;    // flash log
inline constexpr MessageId kBuzzer = 0x30;
inline constexpr MessageId kLamp1 = 0x31;  // the signal lamps, top to bottom
inline constexpr MessageId kLamp2 = 0x32;
inline constexpr MessageId kLamp3 = 0x33;
inline constexpr MessageId kChannels = 0x35;  // Record: channel description; Value: count
inline constexpr MessageId kStatus = 0x37;    // 32-bit status flag word
inline constexpr MessageId kSensor = 0x39;    // the (first) chemical sensor
inline constexpr MessageId kExcitation = 0x65;

// The commands of the PALVA Motion panel.
namespace pm {
inline constexpr MessageId kControllerId = kIdentification;  // Record, value 1
inline constexpr MessageId kMotor = 0x2C;
inline constexpr MessageId kValve = 0x2D;
inline constexpr MessageId kAux = 0x2E;
inline constexpr MessageId kSediment = 0x2F;
using msg::kBuzzer;
inline constexpr MessageId kLampNE = kLamp1;
inline constexpr MessageId kLampAM = kLamp2;
inline constexpr MessageId kLampZS = kLamp3;
inline constexpr MessageId kReset = 0x34;
inline constexpr MessageId kWaterLevel = 0x36;
using msg::kStatus;
}  // namespace pm

// The commands of the Biocide Sensor panel.
namespace cs {
inline constexpr MessageId kControllerId = kIdentification;  // Record, value 1
using msg::kClock;
inline constexpr MessageId kH2O2 = kSensor;
using msg::kExcitation;
inline constexpr MessageId kPhenoxyethanol = 0x72;
}  // namespace cs

// The commands of the VOQ-family panels.
namespace voq {
inline constexpr MessageId kControllerId = kIdentification;  // Record, value 1
using msg::kBuzzer;
using msg::kClock;
using msg::kFrontEnd;
inline constexpr MessageId kGreenLamp = kLamp1;
inline constexpr MessageId kYellowLamp = kLamp2;
inline constexpr MessageId kRedLamp = kLamp3;
using msg::kSensor;
using msg::kStatus;
inline constexpr MessageId kWaterInletValve = 0x45;
inline constexpr MessageId kCompressedAirValve = 0x47;
inline constexpr MessageId kChemicalValve = 0x49;
inline constexpr MessageId kAirCushionValve = 0x51;
inline constexpr MessageId kProbeB = 0x53;
inline constexpr MessageId kProbeA = 0x55;
inline constexpr MessageId kAirCushionProbe = 0x57;
inline constexpr MessageId kOverflowProbe = 0x59;
inline constexpr MessageId kChemSensorProbe = 0x61;
inline constexpr MessageId kMembraneRupture = 0x63;
using msg::kExcitation;
inline constexpr MessageId kPump = 0x66;
inline constexpr MessageId kPressure = 0x67;
inline constexpr MessageId kFlowmeter = 0x70;
}  // namespace voq

}  // namespace quorvel::msg
