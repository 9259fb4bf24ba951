// The VOQ family document (VOQ, VOQ Atmos, VOQLight): the records and values of pump, valves,
// probes, sensors and probe excitation as the device reports them, in the form the VOQ panels show
// and send back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "doc/QuorvelDoc.h"
#include "doc/RecordWords.h"

namespace quorvel {

// Intermediate class of the family; it adds nothing, the document holds the members.
class CVOQSession : public CQuorvelDoc {};

class CVOQDoc : public CVOQSession {
 public:
  // Word indices of the pump record (id 0x66); words 5-7 are not shown and sent back as stored.
  struct PumpWord {
    static constexpr std::size_t kShortcutThreshold = 0;      // mA
    static constexpr std::size_t kNotConnectedThreshold = 1;  // mA
    static constexpr std::size_t kTemperatureOk = 2;          // °C
    static constexpr std::size_t kRegulatorSetValue = 3;      // mV
    static constexpr std::size_t kTemperatureOverheated = 4;  // °C
    static constexpr std::size_t kCount = 8;
  };
  // Word indices of the compressed air valve record (id 0x47).
  struct CompressedAirWord {
    static constexpr std::size_t kPower = 0;              // %
    static constexpr std::size_t kPumpCycleDuration = 1;  // ms, disinfectant pump
    static constexpr std::size_t kWaterPerPumpCycle = 2;  // ml, disinfectant pump
    static constexpr std::size_t kCount = 3;
  };
  // Word indices of each probe record (ids 0x53, 0x55, 0x57, 0x59, 0x61, 0x63).
  struct ProbeWord {
    static constexpr std::size_t kLevel = 0;  // mV
    static constexpr std::size_t kHysteresis = 1;
    static constexpr std::size_t kCount = 2;
  };
  // Word indices of the pressure sensor record (id 0x67).
  struct PressureWord {
    static constexpr std::size_t kSwitchingLevel = 0;  // mbar
    static constexpr std::size_t kHysteresis = 1;
    static constexpr std::size_t kCount = 2;
  };
  using ProbeRecord = std::array<std::uint16_t, ProbeWord::kCount>;
  static constexpr ProbeRecord kProbeRecordInitial{1500, 20};
  static constexpr std::uint16_t kValvePowerInitial = 75;  // %

  bool Bound(Handler h, const std::uint16_t* payload, int payloadWords, unsigned value) override;

  std::uint32_t statusFlags = 0;
  std::array<std::uint16_t, PumpWord::kCount> pumpRecord{};
  std::uint16_t waterInletValvePower = kValvePowerInitial;  // id 0x45 record, word 0
  std::uint16_t chemicalValvePower = kValvePowerInitial;    // id 0x49 record, word 0
  std::array<std::uint16_t, CompressedAirWord::kCount> compressedAirValveRecord{kValvePowerInitial,
                                                                                0, 0};
  std::uint16_t airCushionValvePower = kValvePowerInitial;       // id 0x51 record, word 0
  ExcitationRecord excitationRecord = kExcitationRecordInitial;  // words: ExcitationWord
  ProbeRecord probeBRecord = kProbeRecordInitial;                // "Probe B (High)", id 0x53
  ProbeRecord probeARecord = kProbeRecordInitial;                // "Probe A (Low)", id 0x55
  ProbeRecord overflowProbeRecord = kProbeRecordInitial;         // id 0x59
  ProbeRecord airCushionProbeRecord = kProbeRecordInitial;       // id 0x57
  ProbeRecord membraneRuptureRecord = kProbeRecordInitial;       // id 0x63
  ProbeRecord chemSensorRecord = kProbeRecordInitial;            // "Chem. sensor", id 0x61
  // The device's 0x39 record (its values and switches go unheeded), then what the panel stored;
  // brightness in percent. Calibrate writes all 13 words back, so until the device has reported
  // the whole record its coefficients are unknown, not the initial zeros.
  SensorRecord biocideSensorRecord = kSensorRecordInitial;
  bool biocideSensorReported = false;
  std::array<std::uint16_t, PressureWord::kCount> pressureSensorRecord{};
  std::uint16_t countsPerLiter = 0;  // flowmeter, id 0x70 record, word 0
  std::uint16_t pumpPower = 50;      // %
  std::uint16_t pumpOn = 0;
  std::uint16_t waterInletValveOn = 0;
  std::uint16_t chemicalValveOn = 0;
  std::uint16_t compressedAirValveOn = 0;
  std::uint16_t airCushionValveOn = 0;
  std::uint16_t excitationOn = 0;
  // Written by the panel only: the device does not report these.
  std::uint16_t probeMode = 0;  // 1 switch probes, 0 conductance probes
  std::uint16_t buzzerOn = 0;
  std::uint16_t greenLamp = 0;
  std::uint16_t yellowLamp = 0;
  std::uint16_t redLamp = 0;
};

}  // namespace quorvel
