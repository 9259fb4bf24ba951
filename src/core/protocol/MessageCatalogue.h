// Every message id and kind that the dispatcher acts on, as one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "protocol/DeviceMessage.h"
#include "protocol/MessageIds.h"

namespace quorvel {

// The tables below keep their columns.
// clang-format off

// The document's message handlers: one row each in kHandlers below.
enum class Handler : std::uint8_t {
  // The order here is the order of the rows in kHandlers, so a new handler goes to the same place
  // in both. The values are also stored in a lookup table of bytes where 0xFF means no handler;
  // the 38 handlers take 0 to 37.
  OnRecord66, OnRecord2C, OnValue2C, OnSwitch2C, OnRecord2D, OnSwitch2D, OnRecord2E, OnSwitch2E,
  OnRecord36, OnValue2F, OnSwitch2F, OnValue30, OnSwitch30, OnValue37, OnRecord39, OnRecord72,
  OnSwitch39, OnSwitch72, OnValue39, OnValue72, OnRecord45, OnRecord49, OnRecord47, OnRecord51,
  OnSwitch45, OnSwitch49, OnSwitch47, OnSwitch51, OnRecord70, OnRecord65, OnSwitch65, OnRecord53,
  OnRecord55, OnRecord59, OnRecord57, OnRecord63, OnRecord61, OnRecord67,
};

// What a handler takes: the payload (records and the 32-bit status word) or the 12-bit value.
enum class HandlerTakes : bool { Value, Payload };

// One handler's name and argument kind. The id repeats the row's position so that
// HandlerRowsInOrder can compare the two at compile time.
struct HandlerRow {
  Handler id;
  const char* name;
  // Set by what the handler is given, not by its name or the message kind: OnValue37 is reached by
  // a Value message and yet takes the payload.
  HandlerTakes takes;
};

// In the enum's order, so a handler indexes its row.
inline constexpr HandlerRow kHandlers[] = {
    {Handler::OnRecord66, "OnRecord66", HandlerTakes::Payload},
    {Handler::OnRecord2C, "OnRecord2C", HandlerTakes::Payload},
    {Handler::OnValue2C,  "OnValue2C",  HandlerTakes::Value},
    {Handler::OnSwitch2C, "OnSwitch2C", HandlerTakes::Value},
    {Handler::OnRecord2D, "OnRecord2D", HandlerTakes::Payload},
    {Handler::OnSwitch2D, "OnSwitch2D", HandlerTakes::Value},
    {Handler::OnRecord2E, "OnRecord2E", HandlerTakes::Payload},
    {Handler::OnSwitch2E, "OnSwitch2E", HandlerTakes::Value},
    {Handler::OnRecord36, "OnRecord36", HandlerTakes::Payload},
    {Handler::OnValue2F,  "OnValue2F",  HandlerTakes::Value},
    {Handler::OnSwitch2F, "OnSwitch2F", HandlerTakes::Value},
    {Handler::OnValue30,  "OnValue30",  HandlerTakes::Value},
    {Handler::OnSwitch30, "OnSwitch30", HandlerTakes::Value},
    {Handler::OnValue37,  "OnValue37",  HandlerTakes::Payload},
    {Handler::OnRecord39, "OnRecord39", HandlerTakes::Payload},
    {Handler::OnRecord72, "OnRecord72", HandlerTakes::Payload},
    {Handler::OnSwitch39, "OnSwitch39", HandlerTakes::Value},
    {Handler::OnSwitch72, "OnSwitch72", HandlerTakes::Value},
    {Handler::OnValue39,  "OnValue39",  HandlerTakes::Value},
    {Handler::OnValue72,  "OnValue72",  HandlerTakes::Value},
    {Handler::OnRecord45, "OnRecord45", HandlerTakes::Payload},
    {Handler::OnRecord49, "OnRecord49", HandlerTakes::Payload},
    {Handler::OnRecord47, "OnRecord47", HandlerTakes::Payload},
    {Handler::OnRecord51, "OnRecord51", HandlerTakes::Payload},
    {Handler::OnSwitch45, "OnSwitch45", HandlerTakes::Value},
    {Handler::OnSwitch49, "OnSwitch49", HandlerTakes::Value},
    {Handler::OnSwitch47, "OnSwitch47", HandlerTakes::Value},
    {Handler::OnSwitch51, "OnSwitch51", HandlerTakes::Value},
    {Handler::OnRecord70, "OnRecord70", HandlerTakes::Payload},
    {Handler::OnRecord65, "OnRecord65", HandlerTakes::Payload},
    {Handler::OnSwitch65, "OnSwitch65", HandlerTakes::Value},
    {Handler::OnRecord53, "OnRecord53", HandlerTakes::Payload},
    {Handler::OnRecord55, "OnRecord55", HandlerTakes::Payload},
    {Handler::OnRecord59, "OnRecord59", HandlerTakes::Payload},
    {Handler::OnRecord57, "OnRecord57", HandlerTakes::Payload},
    {Handler::OnRecord63, "OnRecord63", HandlerTakes::Payload},
    {Handler::OnRecord61, "OnRecord61", HandlerTakes::Payload},
    {Handler::OnRecord67, "OnRecord67", HandlerTakes::Payload},
};
// Counted from the rows, not from the enum: a handler appended to the enum alone has a value equal
// to this count, 38 with the rows above, and no row.
inline constexpr int kHandlerCount = static_cast<int>(std::size(kHandlers));

// Compares each row's id with its index. A row left out before the last one shifts those after it
// and fails: without the OnRecord2C row, index 1 would hold OnValue2C, whose value is 2. A row
// missing at the very end goes unnoticed here; CatalogueHandlersHaveRows finds it once the
// catalogue names that handler.
constexpr bool HandlerRowsInOrder() {
  for (int i = 0; i < kHandlerCount; ++i)
    if (static_cast<int>(kHandlers[i].id) != i) return false;
  return true;
}
static_assert(HandlerRowsInOrder(), "kHandlers has one row per handler, in the enum's order");

// Indexes without a check, relying on the static_assert above, which ties each position to its
// enum value. h must be one of the enumerators; a number cast to Handler has to be compared with
// kHandlerCount first.
constexpr const HandlerRow& HandlerRowOf(Handler h) {
  return kHandlers[static_cast<std::size_t>(h)];
}
// Read from the row, so changing what a handler takes means changing its row as well.
constexpr bool HandlerTakesPayload(Handler h) {
  return HandlerRowOf(h).takes == HandlerTakes::Payload;
}
constexpr const char* HandlerName(Handler h) {
  return HandlerRowOf(h).name;
}

// One pair of id and kind with the handler it leads to. Several pairs may share a handler: Value
// and Switch of 0x66 go to OnValue2C and OnSwitch2C, as those of 0x2C do. A pair should stand here
// once, since the lookup table has a single cell for it.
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

constexpr bool CatalogueHandlersHaveRows() {
  // The cast gives the row index that HandlerRowOf would use, so this is the bounds check for
  // every handler that FindHandler can return.
  for (const CatalogueEntry& e : kHandlerCatalogue)
    if (static_cast<int>(e.handler) >= kHandlerCount) return false;
  return true;
}
// Checked at compile time, so a handler that is in the enum and the catalogue but lacks its row at
// the end stops the build instead of reading past kHandlers.
static_assert(CatalogueHandlersHaveRows(), "every handler the catalogue names has its row");

// The handler an id and kind reach, if any (a lookup table built from kHandlerCatalogue).
std::optional<Handler> FindHandler(MessageId id, MessageKind kind);

}  // namespace quorvel
