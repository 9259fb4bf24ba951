// The PALVA Motion document: the device's records and values as the device reports them, in the
// form the PALVA Motion panel shows and sends back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "doc/QuorvelDoc.h"

namespace quorvel {

// Intermediate class of the family; it adds nothing, the document holds the members.
class CPalvaMotionSession : public CQuorvelDoc {};

class CPalvaMotionDoc : public CPalvaMotionSession {
 public:
  // Word indices of the motor record (id 0x2C).
  struct MotorWord {
    static constexpr std::size_t kFollowUpWaterLevelTrigger = 0;   // ms
    static constexpr std::size_t kFollowUpSuctionHoseTrigger = 1;  // ms
    static constexpr std::size_t kTemperatureOk = 2;               // °C
    static constexpr std::size_t kRegulatorTemperatureOk = 3;      // mV
    static constexpr std::size_t kTemperatureOverheated = 4;       // °C
    static constexpr std::size_t kRegulatorOverheated = 5;         // mV
    static constexpr std::size_t kCount = 6;
  };
  // Word indices of the valve (id 0x2D) and AUX (id 0x2E) records.
  struct OutputWord {
    static constexpr std::size_t kDelayTime = 0;  // ms
    static constexpr std::size_t kPower = 1;      // %
    static constexpr std::size_t kCount = 2;
  };
  // Word indices of the water level sensor record (id 0x36).
  struct WaterLevelWord {
    static constexpr std::size_t kDelayTime = 0;     // ms
    static constexpr std::size_t kOverloadTime = 1;  // ms
    static constexpr std::size_t kCount = 2;
  };
  // Bits of the motor state.
  static constexpr std::uint16_t kMotorStateOn = 0x0001;
  static constexpr std::uint16_t kMotorStateBrake = 0x0002;

  // Ids 0x45 to 0x72 belong to the VOQ family: 0x66 would otherwise reach the motor handlers.
  bool TakesId(std::uint8_t id) const override { return id < kFirstVoqId || id > kLastVoqId; }
  static constexpr std::uint8_t kFirstVoqId = 0x45;
  static constexpr std::uint8_t kLastVoqId = 0x72;

  bool Bound(Handler h, const std::uint16_t* payload, int payloadWords, unsigned value) override;

  std::uint32_t statusFlags = 0;
  std::array<std::uint16_t, MotorWord::kCount> motorRecord{1000, 1000, 0, 0, 0, 0};
  std::array<std::uint16_t, OutputWord::kCount> valveRecord{1000, 60};
  std::array<std::uint16_t, OutputWord::kCount> auxRecord{1000, 60};
  std::uint16_t sedimentBrightness = 60;  // %
  std::uint16_t buzzerPeriod = 250;       // µs
  std::array<std::uint16_t, WaterLevelWord::kCount> waterLevelRecord{1000, 1000};
  std::uint16_t motorPower = 50;  // %
  std::uint16_t motorState = 0;   // kMotorStateOn, kMotorStateBrake
  std::uint16_t valveOn = 0;
  std::uint16_t auxOn = 0;
  std::uint16_t sedimentLightOn = 0;
  std::uint16_t buzzerOn = 0;
  // Written by the panel only: the device does not report its lamps.
  std::uint16_t lampNE = 0;
  std::uint16_t lampAM = 0;
  std::uint16_t lampZS = 0;
};

}  // namespace quorvel
