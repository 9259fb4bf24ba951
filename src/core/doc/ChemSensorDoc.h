// The Biocide Sensor document: the two optical sensor records, the probe excitation and the
// status flags as the device reports them, in the form the Biocide Sensor panel shows and sends
// back.
#pragma once

#include <cstdint>

#include "doc/QuorvelDoc.h"
#include "doc/RecordWords.h"

namespace quorvel {

// Intermediate class of the family; it adds nothing, the document holds the members.
class CChemSensorSession : public CQuorvelDoc {};

class CChemSensorDoc : public CChemSensorSession {
 public:
  void OnValue37(const std::uint16_t* payload, int payloadWords) override;
  void OnRecord39(const std::uint16_t* payload, int payloadWords) override;
  void OnRecord72(const std::uint16_t* payload, int payloadWords) override;
  void OnSwitch39(unsigned value) override;
  void OnSwitch72(unsigned value) override;
  void OnValue39(unsigned value) override;
  void OnValue72(unsigned value) override;
  void OnRecord65(const std::uint16_t* payload, int payloadWords) override;
  void OnSwitch65(unsigned value) override;

  std::uint32_t statusFlags = 0;
  SensorRecord h2o2Record = kSensorRecordInitial;                // id 0x39, words: SensorWord
  SensorRecord phenoxyethanolRecord = kSensorRecordInitial;      // id 0x72, words: SensorWord
  ExcitationRecord excitationRecord = kExcitationRecordInitial;  // id 0x65, words: ExcitationWord
  std::uint16_t excitationOn = 0;
};

}  // namespace quorvel
