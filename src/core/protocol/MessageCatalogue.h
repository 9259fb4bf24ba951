// Every message id and kind that the dispatcher acts on, as one table.
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/DeviceMessage.h"
#include "protocol/MessageIds.h"

namespace quorvel {

// The tables below keep their columns.
// clang-format off

// The document's message handlers, in their declaration order.
enum class Handler : std::uint8_t {
  OnRecord66, OnRecord2C, OnValue2C, OnSwitch2C, OnRecord2D, OnSwitch2D, OnRecord2E, OnSwitch2E,
  OnRecord36, OnValue2F, OnSwitch2F, OnValue30, OnSwitch30, OnValue37, OnRecord39, OnRecord72,
  OnSwitch39, OnSwitch72, OnValue39, OnValue72, OnRecord45, OnRecord49, OnRecord47, OnRecord51,
  OnSwitch45, OnSwitch49, OnSwitch47, OnSwitch51, OnRecord70, OnRecord65, OnSwitch65, OnRecord53,
  OnRecord55, OnRecord59, OnRecord57, OnRecord63, OnRecord61, OnRecord67,
};
inline constexpr int kHandlerCount = 38;

// Whether a handler takes the payload (records and the 32-bit status word) or the 12-bit value.
constexpr bool HandlerTakesPayload(Handler h) {
  switch (h) {
    case Handler::OnValue2C: case Handler::OnSwitch2C: case Handler::OnSwitch2D:
    case Handler::OnSwitch2E: case Handler::OnValue2F: case Handler::OnSwitch2F:
    case Handler::OnValue30: case Handler::OnSwitch30: case Handler::OnSwitch39:
    case Handler::OnSwitch72: case Handler::OnValue39: case Handler::OnValue72:
    case Handler::OnSwitch45: case Handler::OnSwitch49: case Handler::OnSwitch47:
    case Handler::OnSwitch51: case Handler::OnSwitch65:
      return false;
    default:
      return true;
  }
}

const char* HandlerName(Handler h);

struct CatalogueEntry {
  MessageId id;
  MessageKind kind;
  Handler handler;
};

// Ids 0x2C..0x72 and the handler each kind reaches; a kind not listed for an id is ignored.
inline constexpr CatalogueEntry kHandlerCatalogue[] = {
    {0x2C, MessageKind::Record, Handler::OnRecord2C},
    {0x2C, MessageKind::Value, Handler::OnValue2C},
    {0x2C, MessageKind::Switch, Handler::OnSwitch2C},
    {0x2D, MessageKind::Record, Handler::OnRecord2D},
    {0x2D, MessageKind::Switch, Handler::OnSwitch2D},
    {0x2E, MessageKind::Record, Handler::OnRecord2E},
    {0x2E, MessageKind::Switch, Handler::OnSwitch2E},
    {0x2F, MessageKind::Value, Handler::OnValue2F},
    {0x2F, MessageKind::Switch, Handler::OnSwitch2F},
    {0x30, MessageKind::Value, Handler::OnValue30},
    {0x30, MessageKind::Switch, Handler::OnSwitch30},
    {0x36, MessageKind::Record, Handler::OnRecord36},
    {0x37, MessageKind::Value, Handler::OnValue37},
    {0x39, MessageKind::Record, Handler::OnRecord39},
    {0x39, MessageKind::Value, Handler::OnValue39},
    {0x39, MessageKind::Switch, Handler::OnSwitch39},
    {0x45, MessageKind::Record, Handler::OnRecord45},
    {0x45, MessageKind::Switch, Handler::OnSwitch45},
    {0x47, MessageKind::Record, Handler::OnRecord47},
    {0x47, MessageKind::Switch, Handler::OnSwitch47},
    {0x49, MessageKind::Record, Handler::OnRecord49},
    {0x49, MessageKind::Switch, Handler::OnSwitch49},
    {0x51, MessageKind::Record, Handler::OnRecord51},
    {0x51, MessageKind::Switch, Handler::OnSwitch51},
    {0x53, MessageKind::Record, Handler::OnRecord53},
    {0x55, MessageKind::Record, Handler::OnRecord55},
    {0x57, MessageKind::Record, Handler::OnRecord57},
    {0x59, MessageKind::Record, Handler::OnRecord59},
    {0x61, MessageKind::Record, Handler::OnRecord61},
    {0x63, MessageKind::Record, Handler::OnRecord63},
    {0x65, MessageKind::Record, Handler::OnRecord65},
    {0x65, MessageKind::Switch, Handler::OnSwitch65},
    {0x66, MessageKind::Record, Handler::OnRecord66},
    {0x66, MessageKind::Value, Handler::OnValue2C},
    {0x66, MessageKind::Switch, Handler::OnSwitch2C},
    {0x67, MessageKind::Record, Handler::OnRecord67},
    {0x70, MessageKind::Record, Handler::OnRecord70},
    {0x72, MessageKind::Record, Handler::OnRecord72},
    {0x72, MessageKind::Value, Handler::OnValue72},
    {0x72, MessageKind::Switch, Handler::OnSwitch72},
};
// clang-format on

// The handler an id and kind reach, if any (a lookup table built from kHandlerCatalogue).
std::optional<Handler> FindHandler(MessageId id, MessageKind kind);

}  // namespace quorvel
