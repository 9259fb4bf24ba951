/*
 * Finds the handler for a message id and kind with one read of a table built at compile time.
 */
#include "protocol/MessageCatalogue.h"

#include <array>

namespace quorvel {
namespace {

constexpr std::uint8_t kNone = 0xFF;

constexpr auto BuildLookup() {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (auto& row : table) row.fill(kNone);
  // Of two entries with the same id and kind, the later one would win.
  for (const CatalogueEntry& e : kHandlerCatalogue)
    table[e.id][static_cast<std::size_t>(e.kind)] = static_cast<std::uint8_t>(e.handler);
  return table;
}

constexpr auto kLookup = BuildLookup();

}  // namespace

std::optional<Handler> FindHandler(MessageId id, MessageKind kind) {
  const std::uint8_t h = kLookup[id][static_cast<std::size_t>(kind) & 0x0F];
  if (h == kNone) return std::nullopt;
  return static_cast<Handler>(h);
}

}  // namespace quorvel
