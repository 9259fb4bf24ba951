// Helpers for the control-panel logic tests: the words a list of commands puts on the OUT pipe,
// and the check state or text a refresh gives one control.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panels/PanelCommon.h"

namespace quorvel::testing {

// The words the commands put on the OUT pipe, header and payload of each in order.
inline std::vector<std::uint16_t> Words(const Commands& commands) {
  std::vector<std::uint16_t> words;
  for (const DeviceMessage& m : commands)
    words.insert(words.end(), m.words().begin(), m.words().end());
  return words;
}

// The last update of 'kind' for control 'id', if any.
inline const ControlUpdate* Find(const ControlUpdates& updates, int id, ControlUpdate::Kind kind) {
  const ControlUpdate* found = nullptr;
  for (const ControlUpdate& u : updates)
    if (u.controlId == id && u.kind == kind) found = &u;
  return found;
}
inline std::optional<int> CheckOf(const ControlUpdates& updates, int id) {
  const ControlUpdate* u = Find(updates, id, ControlUpdate::Kind::Check);
  return u ? std::optional<int>(u->value) : std::nullopt;
}
inline std::optional<std::string> TextOf(const ControlUpdates& updates, int id) {
  const ControlUpdate* u = Find(updates, id, ControlUpdate::Kind::Text);
  return u ? std::optional<std::string>(u->text) : std::nullopt;
}
inline std::optional<int> SliderOf(const ControlUpdates& updates, int id) {
  const ControlUpdate* u = Find(updates, id, ControlUpdate::Kind::SliderPosition);
  return u ? std::optional<int>(u->value) : std::nullopt;
}

}  // namespace quorvel::testing
