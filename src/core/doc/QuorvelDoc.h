// The device document base: everything every device has, and one handler per device message,
// each doing nothing here. The per-device documents override the handlers their device uses.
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

  // Calls the handler by its catalogue entry: payload handlers get the payload and the number of
  // payload words the message carried; value handlers get the 12-bit value.
  void Invoke(Handler h, const std::uint16_t* payload, int payloadWords, unsigned value);
  // Whether the family takes reports of this id at all; the catalogue routes by id and kind only,
  // so a family that ignores a range of ids says so here (the more specific rule wins).
  virtual bool TakesId(std::uint8_t) const { return true; }

  // Record handlers get the payload (word 2 of the message) and how many words it holds; a handler
  // never reads past them. Each runs its binding in the family's handler table (Bound).
  virtual void OnRecord66(const std::uint16_t* p, int n) { Bound(Handler::OnRecord66, p, n, 0); }
  virtual void OnRecord2C(const std::uint16_t* p, int n) { Bound(Handler::OnRecord2C, p, n, 0); }
  virtual void OnValue2C(unsigned v) { Bound(Handler::OnValue2C, nullptr, 0, v); }
  virtual void OnSwitch2C(unsigned v) { Bound(Handler::OnSwitch2C, nullptr, 0, v); }
  virtual void OnRecord2D(const std::uint16_t* p, int n) { Bound(Handler::OnRecord2D, p, n, 0); }
  virtual void OnSwitch2D(unsigned v) { Bound(Handler::OnSwitch2D, nullptr, 0, v); }
  virtual void OnRecord2E(const std::uint16_t* p, int n) { Bound(Handler::OnRecord2E, p, n, 0); }
  virtual void OnSwitch2E(unsigned v) { Bound(Handler::OnSwitch2E, nullptr, 0, v); }
  virtual void OnRecord36(const std::uint16_t* p, int n) { Bound(Handler::OnRecord36, p, n, 0); }
  virtual void OnValue2F(unsigned v) { Bound(Handler::OnValue2F, nullptr, 0, v); }
  virtual void OnSwitch2F(unsigned v) { Bound(Handler::OnSwitch2F, nullptr, 0, v); }
  virtual void OnValue30(unsigned v) { Bound(Handler::OnValue30, nullptr, 0, v); }
  virtual void OnSwitch30(unsigned v) { Bound(Handler::OnSwitch30, nullptr, 0, v); }
  virtual void OnValue37(const std::uint16_t* p, int n) { Bound(Handler::OnValue37, p, n, 0); }
  virtual void OnRecord39(const std::uint16_t* p, int n) { Bound(Handler::OnRecord39, p, n, 0); }
  virtual void OnRecord72(const std::uint16_t* p, int n) { Bound(Handler::OnRecord72, p, n, 0); }
  virtual void OnSwitch39(unsigned v) { Bound(Handler::OnSwitch39, nullptr, 0, v); }
  virtual void OnSwitch72(unsigned v) { Bound(Handler::OnSwitch72, nullptr, 0, v); }
  virtual void OnValue39(unsigned v) { Bound(Handler::OnValue39, nullptr, 0, v); }
  virtual void OnValue72(unsigned v) { Bound(Handler::OnValue72, nullptr, 0, v); }
  virtual void OnRecord45(const std::uint16_t* p, int n) { Bound(Handler::OnRecord45, p, n, 0); }
  virtual void OnRecord49(const std::uint16_t* p, int n) { Bound(Handler::OnRecord49, p, n, 0); }
  virtual void OnRecord47(const std::uint16_t* p, int n) { Bound(Handler::OnRecord47, p, n, 0); }
  virtual void OnRecord51(const std::uint16_t* p, int n) { Bound(Handler::OnRecord51, p, n, 0); }
  virtual void OnSwitch45(unsigned v) { Bound(Handler::OnSwitch45, nullptr, 0, v); }
  virtual void OnSwitch49(unsigned v) { Bound(Handler::OnSwitch49, nullptr, 0, v); }
  virtual void OnSwitch47(unsigned v) { Bound(Handler::OnSwitch47, nullptr, 0, v); }
  virtual void OnSwitch51(unsigned v) { Bound(Handler::OnSwitch51, nullptr, 0, v); }
  virtual void OnRecord70(const std::uint16_t* p, int n) { Bound(Handler::OnRecord70, p, n, 0); }
  virtual void OnRecord65(const std::uint16_t* p, int n) { Bound(Handler::OnRecord65, p, n, 0); }
  virtual void OnSwitch65(unsigned v) { Bound(Handler::OnSwitch65, nullptr, 0, v); }
  virtual void OnRecord53(const std::uint16_t* p, int n) { Bound(Handler::OnRecord53, p, n, 0); }
  virtual void OnRecord55(const std::uint16_t* p, int n) { Bound(Handler::OnRecord55, p, n, 0); }
  virtual void OnRecord59(const std::uint16_t* p, int n) { Bound(Handler::OnRecord59, p, n, 0); }
  virtual void OnRecord57(const std::uint16_t* p, int n) { Bound(Handler::OnRecord57, p, n, 0); }
  virtual void OnRecord63(const std::uint16_t* p, int n) { Bound(Handler::OnRecord63, p, n, 0); }
  virtual void OnRecord61(const std::uint16_t* p, int n) { Bound(Handler::OnRecord61, p, n, 0); }
  virtual void OnRecord67(const std::uint16_t* p, int n) { Bound(Handler::OnRecord67, p, n, 0); }

  // Whether the device of this document is connected; a kept document whose device went away
  // shows it and resumes when the device returns.
  std::atomic<bool> connected{true};
  std::int32_t fileCounter = 0;

 protected:
  // Runs the handler's entry of the family's table (HandlerTable.h); false when it has none.
  virtual bool Bound(Handler, const std::uint16_t*, int, unsigned) { return false; }
};

}  // namespace quorvel
