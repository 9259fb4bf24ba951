// How the per-device documents store device reports and tell their panel. Records are kept as the
// raw payload words the device sent, so a panel can write a record back with only the edited word
// changed.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "doc/Measure.h"

namespace quorvel {

// Copies the words a message carries into a record. A message shorter than the record updates only
// the words it carries; a longer one fills the record and the rest is ignored, so a handler never
// reads past its message nor writes past its member. Returns the number of words copied.
inline std::size_t StoreRecordWords(std::span<std::uint16_t> record, const std::uint16_t* payload,
                                    int payloadWords) {
  if (payload == nullptr || payloadWords <= 0) return 0;
  const std::size_t n = std::min(record.size(), static_cast<std::size_t>(payloadWords));
  std::copy_n(payload, n, record.begin());
  return n;
}

// Refreshes the controls that show a stored value, in the given order.
inline void UpdateControls(CMeasure& doc, std::initializer_list<int> ids) {
  for (const int id : ids) doc.UpdateControl(id);
}

// Value and switch reports keep the low 16 bits of their value.
constexpr std::uint16_t Low16(unsigned value) {
  return static_cast<std::uint16_t>(value & 0xFFFFu);
}

// 32-bit quantities inside a record: two words, low word first.
constexpr std::uint32_t ReadUint32(std::span<const std::uint16_t> record, std::size_t word) {
  return static_cast<std::uint32_t>(record[word]) |
         (static_cast<std::uint32_t>(record[word + 1]) << 16);
}
constexpr void WriteUint32(std::span<std::uint16_t> record, std::size_t word, std::uint32_t v) {
  record[word] = static_cast<std::uint16_t>(v & 0xFFFFu);
  record[word + 1] = static_cast<std::uint16_t>(v >> 16);
}
constexpr std::int32_t ReadInt32(std::span<const std::uint16_t> record, std::size_t word) {
  return static_cast<std::int32_t>(ReadUint32(record, word));
}
constexpr void WriteInt32(std::span<std::uint16_t> record, std::size_t word, std::int32_t v) {
  WriteUint32(record, word, static_cast<std::uint32_t>(v));
}

// The 32-bit status flag word of id 0x37 arrives as two payload words, low word first. It is kept
// like a two-word record: a message carrying only one word replaces the low half and keeps the
// high half, one carrying none changes nothing.
inline void StoreStatusFlags(std::uint32_t& flags, const std::uint16_t* payload, int payloadWords) {
  std::array<std::uint16_t, 2> words{static_cast<std::uint16_t>(flags & 0xFFFFu),
                                     static_cast<std::uint16_t>(flags >> 16)};
  StoreRecordWords(words, payload, payloadWords);
  flags = ReadUint32(words, 0);
}

// The optical sensor record of the Biocide Sensor (ids 0x39 and 0x72), also kept by the VOQ
// document for its biocide sensor: word indices.
struct SensorWord {
  static constexpr std::size_t kBrightness = 0;     // raw 0..4095 (VOQ: percent)
  static constexpr std::size_t kPulsePeriod = 1;    // ms
  static constexpr std::size_t kPulseLength = 2;    // µs
  static constexpr std::size_t kSamplingDelay = 3;  // µs
  static constexpr std::size_t kOn = 4;             // 0 or 1
  static constexpr std::size_t kCoefficientA = 5;   // signed 32-bit, words 5-6
  static constexpr std::size_t kCoefficientB = 7;   // words 7-8
  static constexpr std::size_t kCoefficientC = 9;   // words 9-10
  static constexpr std::size_t kCoefficientD = 11;  // words 11-12
  static constexpr std::size_t kCount = 13;
};
using SensorRecord = std::array<std::uint16_t, SensorWord::kCount>;
inline constexpr SensorRecord kSensorRecordInitial{60, 100, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The probe excitation record (id 0x65), the same on the Biocide Sensor and the VOQ. The Biocide
// Sensor panel shows word 2 as its only "Trigger delay" and sends word 1 back as stored.
struct ExcitationWord {
  static constexpr std::size_t kPeriod = 0;                   // µs
  static constexpr std::size_t kTriggerDelaySwitch = 1;       // µs, switch probes
  static constexpr std::size_t kTriggerDelayConductance = 2;  // µs, conductance probes
  static constexpr std::size_t kCount = 3;
};
using ExcitationRecord = std::array<std::uint16_t, ExcitationWord::kCount>;
inline constexpr ExcitationRecord kExcitationRecordInitial{1000, 250, 25};

}  // namespace quorvel
