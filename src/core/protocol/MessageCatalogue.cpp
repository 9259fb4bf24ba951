#include "protocol/MessageCatalogue.h"

#include <array>

namespace quorvel {
namespace {

constexpr std::uint8_t kNone = 0xFF;

constexpr auto BuildLookup() {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (auto& row : table) row.fill(kNone);
  for (const CatalogueEntry& e : kHandlerCatalogue)
    table[e.id][static_cast<std::size_t>(e.kind)] = static_cast<std::uint8_t>(e.handler);
  return table;
}

constexpr auto kLookup = BuildLookup();

constexpr const char* kHandlerNames[kHandlerCount] = {
    "OnRecord66", "OnRecord2C", "OnValue2C",  "OnSwitch2C", "OnRecord2D", "OnSwitch2D",
    "OnRecord2E", "OnSwitch2E", "OnRecord36", "OnValue2F",  "OnSwitch2F", "OnValue30",
    "OnSwitch30", "OnValue37",  "OnRecord39", "OnRecord72", "OnSwitch39", "OnSwitch72",
    "OnValue39",  "OnValue72",  "OnRecord45", "OnRecord49", "OnRecord47", "OnRecord51",
    "OnSwitch45", "OnSwitch49", "OnSwitch47", "OnSwitch51", "OnRecord70", "OnRecord65",
    "OnSwitch65", "OnRecord53", "OnRecord55", "OnRecord59", "OnRecord57", "OnRecord63",
    "OnRecord61", "OnRecord67",
};

}  // namespace

const char* HandlerName(Handler h) {
  return kHandlerNames[static_cast<int>(h)];
}

std::optional<Handler> FindHandler(MessageId id, MessageKind kind) {
  const std::uint8_t h = kLookup[id][static_cast<std::size_t>(kind) & 0x0F];
  if (h == kNone) return std::nullopt;
  return static_cast<Handler>(h);
}

}  // namespace quorvel
