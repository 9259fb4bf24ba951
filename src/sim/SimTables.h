// The tables that make one family of simulated device: identification, stored items with their
// factory values, channels and the flash log's channels. Each family's tables and physics live in a
// file of its own (SimPalvaMotion.cpp, SimBiocideSensor.cpp, SimVOQ.cpp) that SimFamilies.cpp
// lists; the generic model (SimDevice.cpp) only reads them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "protocol/DeviceMessage.h"
#include "sim/SimDevice.h"

namespace quorvel {

inline constexpr int kMaxRecordWords = 13;

// A record the device keeps: its id, its size in words and its factory contents.
struct RecordDef {
  MessageId id;
  std::uint8_t words;
  std::array<std::uint16_t, kMaxRecordWords> factory;
};

// A Value or Switch item. inRecord != 0: the item is word 'word' of that record (one storage, so a
// Value report and a Record report always agree); otherwise it is stored on its own.
// setting: kept by Save; outputs (switches) are not and come back off after a power cycle.
struct ScalarDef {
  MessageId id;
  MessageKind kind;
  std::uint16_t factory = 0;
  MessageId inRecord = 0;
  std::uint8_t word = 0;
  bool setting = true;
};

struct IdentDef {
  std::uint16_t type;
  std::uint16_t software;  // major << 8 | minor
  std::uint16_t hardware;
  std::uint32_t serial;
};

struct FamilyDef {
  SimFamily family;
  IdentDef ident;
  std::array<std::uint8_t, 12> controllerId;
  std::optional<IdentDef> frontEnd;  // answers id 0x04 only when present
  std::span<const RecordDef> records;
  std::span<const ScalarDef> scalars;
  std::span<const SimChannel> channels;
  std::uint32_t modeMask;  // status bits the host may write (the operating mode)
  // The motor/pump: its Value turns it on at that power, or off with 0 (keeping the power).
  MessageId motorId;
  std::span<const std::uint16_t> loggedChannels;  // channel ids the flash log records
  // Builds the family's model around this definition.
  std::unique_ptr<SimDevice> (*make)(const FamilyDef& def, Clock& clock, const SimOptions& options);
};

// The definitions of each family's model file.
namespace sim_family {
extern const FamilyDef kPalvaMotion, kBiocideSensor, kVoq, kVoqLight, kVoqAtmos;
}  // namespace sim_family

const FamilyDef& FamilyDefinition(SimFamily family);

// Builds the model of a family around its definition.
std::unique_ptr<SimDevice> MakeFamilyDevice(const FamilyDef& def, Clock& clock,
                                            const SimOptions& options);

}  // namespace quorvel
