// The device document base: everything every device has, and one handler per device message,
// each doing nothing here. The per-device documents override the handlers their device uses.
#pragma once

#include <atomic>
#include <cstdint>

#include "doc/Measure.h"
#include "link/MessageCatalogue.h"

namespace quorvel {

class CQuorvelDoc : public CMeasure {
 public:
  CQuorvelDoc() = default;
  ~CQuorvelDoc() override = default;

  // Calls the panel's RefreshControl, but only once a panel is registered and the device type's
  // catalogue row passes refreshes on.
  void UpdateControl(int id) override;

  // Calls the handler by its catalogue entry: payload handlers get the payload and the number of
  // payload words the message carried; value handlers get the 12-bit value.
  void Invoke(Handler h, const std::uint16_t* payload, int payloadWords, unsigned value);
  // Whether the family takes reports of this id at all; the catalogue routes by id and kind only,
  // so a family that ignores a range of ids says so here (the more specific rule wins).
  virtual bool TakesId(std::uint8_t) const { return true; }

  // Record handlers get the payload (word 2 of the message) and how many words it holds; a handler
  // never reads past them.
  virtual void OnRecord66(const std::uint16_t*, int) {}
  virtual void OnRecord2C(const std::uint16_t*, int) {}
  virtual void OnValue2C(unsigned) {}
  virtual void OnSwitch2C(unsigned) {}
  virtual void OnRecord2D(const std::uint16_t*, int) {}
  virtual void OnSwitch2D(unsigned) {}
  virtual void OnRecord2E(const std::uint16_t*, int) {}
  virtual void OnSwitch2E(unsigned) {}
  virtual void OnRecord36(const std::uint16_t*, int) {}
  virtual void OnValue2F(unsigned) {}
  virtual void OnSwitch2F(unsigned) {}
  virtual void OnValue30(unsigned) {}
  virtual void OnSwitch30(unsigned) {}
  virtual void OnValue37(const std::uint16_t*, int) {}
  virtual void OnRecord39(const std::uint16_t*, int) {}
  virtual void OnRecord72(const std::uint16_t*, int) {}
  virtual void OnSwitch39(unsigned) {}
  virtual void OnSwitch72(unsigned) {}
  virtual void OnValue39(unsigned) {}
  virtual void OnValue72(unsigned) {}
  virtual void OnRecord45(const std::uint16_t*, int) {}
  virtual void OnRecord49(const std::uint16_t*, int) {}
  virtual void OnRecord47(const std::uint16_t*, int) {}
  virtual void OnRecord51(const std::uint16_t*, int) {}
  virtual void OnSwitch45(unsigned) {}
  virtual void OnSwitch49(unsigned) {}
  virtual void OnSwitch47(unsigned) {}
  virtual void OnSwitch51(unsigned) {}
  virtual void OnRecord70(const std::uint16_t*, int) {}
  virtual void OnRecord65(const std::uint16_t*, int) {}
  virtual void OnSwitch65(unsigned) {}
  virtual void OnRecord53(const std::uint16_t*, int) {}
  virtual void OnRecord55(const std::uint16_t*, int) {}
  virtual void OnRecord59(const std::uint16_t*, int) {}
  virtual void OnRecord57(const std::uint16_t*, int) {}
  virtual void OnRecord63(const std::uint16_t*, int) {}
  virtual void OnRecord61(const std::uint16_t*, int) {}
  virtual void OnRecord67(const std::uint16_t*, int) {}

  // Whether the device of this document is connected; a kept document whose device went away
  // shows it and resumes when the device returns.
  std::atomic<bool> connected{true};
  std::int32_t fileCounter = 0;
};

}  // namespace quorvel
