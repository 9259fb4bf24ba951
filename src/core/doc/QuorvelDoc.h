// The device document base: everything every device has, and the one entry (Invoke) through which
// every device message reaches the handler table of the family's document.
#pragma once

#include <atomic>
#include <cstdint>

#include "doc/Measure.h"
#include "protocol/MessageCatalogue.h"

namespace quorvel {

class CQuorvelDoc : public CMeasure {
 public:
  CQuorvelDoc() = default;
  ~CQuorvelDoc() override = default;

  // Calls the panel's RefreshControl, but only once a panel is registered and the device type's
  // catalogue row passes refreshes on.
  void UpdateControl(int id) override;

  // Hands one message to the family's handler table (Bound): payload handlers get the payload and
  // the number of payload words the message carried, value handlers the 12-bit value.
  void Invoke(Handler h, const std::uint16_t* payload, int payloadWords, unsigned value);
  // Whether the family takes reports of this id at all; the catalogue routes by id and kind only,
  // so a family that ignores a range of ids says so here (the more specific rule wins).
  virtual bool TakesId(std::uint8_t) const { return true; }

  // Whether the device of this document is connected; a kept document whose device went away
  // shows it and resumes when the device returns.
  std::atomic<bool> connected{true};
  std::int32_t fileCounter = 0;

 protected:
  // Runs the handler's entry of the family's table (HandlerTable.h); false when it has none. A
  // record handler never reads past payloadWords.
  virtual bool Bound(Handler, const std::uint16_t*, int, unsigned) { return false; }
};

}  // namespace quorvel
