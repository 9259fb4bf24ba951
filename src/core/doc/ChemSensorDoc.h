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
  bool Bound(Handler h, const std::uint16_t* payload, int payloadWords, unsigned value) override;

  std::uint32_t statusFlags = 0;
  SensorRecord h2o2Record = kSensorRecordInitial;                // id 0x39, words: SensorWord
  SensorRecord phenoxyethanolRecord = kSensorRecordInitial;      // id 0x72, words: SensorWord
  ExcitationRecord excitationRecord = kExcitationRecordInitial;  // id 0x65, words: ExcitationWord
  std::uint16_t excitationOn = 0;
};

}  // namespace quorvel
