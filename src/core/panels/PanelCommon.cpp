/*
 * Builds the messages, control updates and texts that panels share, and carries out the commit of
 * a numeric edit. Small builders fill in one ControlUpdate each, and the slider, identification
 * and commit functions combine them. A commit runs from the edit's text through ParseWordField and
 * an optional cross-check to the document word, and only a stored value leads to a record write.
 * Apart from that word, the functions change no shared state.
 */
#include "panels/PanelCommon.h"

#include <algorithm>
#include <cstdio>

#include "devices/DeviceCatalogue.h"
#include "panels/ParseWordField.h"
#include "text/NumberText.h"

namespace quorvel {

DeviceMessage Command(MessageId id, MessageKind kind, unsigned value) {
  return DeviceMessage(id, kind, value);
}

DeviceMessage RecordWrite(MessageId id, std::span<const std::uint16_t> record) {
  return DeviceMessage(id, MessageKind::Write, 0, record);
}

// Reduces the value to 0 or 1, so callers can pass a masked bit as it is: bit 28 arrives as
// 268435456 and shows as 1.
ControlUpdate CheckUpdate(int id, std::uint32_t value) {
  return {id, ControlUpdate::Kind::Check, value != 0 ? 1 : 0, {}};
}
ControlUpdate TextUpdate(int id, std::string text) {
  return {id, ControlUpdate::Kind::Text, 0, std::move(text)};
}
ControlUpdate NumberUpdate(int id, std::uint32_t value) {
  return TextUpdate(id, std::to_string(value));
}
ControlUpdate SliderUpdate(int id, int position) {
  return {id, ControlUpdate::Kind::SliderPosition, position, {}};
}
ControlUpdate EnabledUpdate(int id, bool enabled) {
  return {id, ControlUpdate::Kind::Enabled, enabled ? 1 : 0, {}};
}

int PercentSliderPosition(std::uint32_t value) {
  // Computed in 64 bits because a 32-bit value need not fit an int. Value 70 gives 31; value 0
  // gives 101, which is clamped to 100, the position of value 1.
  const std::int64_t position = kPercentSliderMirror - static_cast<std::int64_t>(value);
  return static_cast<int>(
      std::clamp<std::int64_t>(position, kPercentSlider.min, kPercentSlider.max));
}

// The result is always 1..100, so a slider cannot set 0.
std::uint16_t PercentFromSliderPosition(int position) {
  // A trackbar reports positions inside its range; the clamp keeps a stray one a valid percent.
  return static_cast<std::uint16_t>(kPercentSliderMirror -
                                    std::clamp(position, kPercentSlider.min, kPercentSlider.max));
}

ControlUpdates PercentSliderUpdates(int sliderId, int textId, std::uint32_t value) {
  return {SliderUpdate(sliderId, PercentSliderPosition(value)), NumberUpdate(textId, value)};
}

std::string ClockTimeText(int hour, int minute, int second) {
  return FormatInteger(hour, 2) + ':' + FormatInteger(minute, 2) + ':' + FormatInteger(second, 2);
}

std::string ClockDateText(int day, int month, int year) {
  return FormatInteger(day, 2) + '.' + FormatInteger(month, 2) + '.' + FormatInteger(year, 4);
}

std::string FormatVersion(std::uint16_t version) {
  // Parts are not padded: 0x010A gives "1.10".
  return std::to_string(version >> 8) + "." + std::to_string(version & 0xFFu);
}

std::string FormatControllerId(const std::array<std::uint8_t, 12>& id) {
  std::string text;
  // Room for two hex digits, the dot and the terminating null.
  char part[4];
  for (std::size_t i = 0; i + 1 < id.size(); ++i) {
    std::snprintf(part, sizeof part, "%02X.", id[i]);
    text += part;
  }
  std::snprintf(part, sizeof part, "%2X", id.back());
  return text + part;
}

// 'id' both selects the text and names the control that gets it. A new case also needs an entry in
// kIdentificationIds.
ControlUpdates IdentificationUpdates(const DeviceInfo& device, int id) {
  switch (id) {
    case ctl::kDeviceType:
      return {TextUpdate(id, std::string(DeviceTypeName(device.deviceType)))};
    case ctl::kSoftwareVersion:
      return {TextUpdate(id, FormatVersion(device.softwareVersion))};
    case ctl::kHardwareVersion:
      return {TextUpdate(id, FormatVersion(device.hardwareVersion))};
    case ctl::kSerialNumber:
      return {NumberUpdate(id, device.serialNumber)};
    case ctl::kControllerId:
      return {TextUpdate(id, FormatControllerId(device.controllerId))};
    default:
      return {};
  }
}

FieldCommit CommitWordField(int editId, std::string_view text, std::uint16_t& field,
                            const CrossCheck& check) {
  // Must come before parsing, which would report an empty text as out of range.
  if (text.empty()) return {};
  const WordFieldResult parsed = ParseWordField(text);
  if (!parsed.ok())
    return {FieldCommit::Outcome::Rejected,
            WordFieldMessage(parsed.error),
            {NumberUpdate(editId, field)}};
  // An empty std::function tests false; calling it would throw.
  if (check) {
    // The refusal is kept as a view, so the check must return text that outlives the action, such
    // as a literal.
    if (const std::string_view refusal = check(parsed.value); !refusal.empty())
      return {
          FieldCommit::Outcome::CrossCheckFailed, refusal, {NumberUpdate(editId, parsed.value)}};
  }
  field = parsed.value;
  return {FieldCommit::Outcome::Stored, {}, {}};
}

PanelAction CommitRecordField(int editId, std::string_view text, MessageId recordId,
                              std::span<std::uint16_t> record, std::size_t word,
                              const CrossCheck& check) {
  // record[word] is passed by reference, so the record already holds the new value when the write
  // is built. The index is not checked.
  FieldCommit commit = CommitWordField(editId, text, record[word], check);
  PanelAction action{commit.message, std::move(commit.rewrite), {}, {}};
  if (commit.outcome == FieldCommit::Outcome::Stored)
    action.commands.push_back(RecordWrite(recordId, record));
  return action;
}

}  // namespace quorvel
