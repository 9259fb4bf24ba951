// The per-family documents as data: each handler "stores these words, then refreshes these ids".
// One constexpr table per family binds a handler to the member it stores into, the word of the
// member the message starts at, and the controls to refresh afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "doc/RecordWords.h"
#include "protocol/MessageCatalogue.h"

namespace quorvel {

// The controls a handler refreshes, in order.
struct RefreshIds {
  std::array<int, 9> ids{};
  std::size_t count = 0;
};
template <class... Id>
constexpr RefreshIds Refresh(Id... ids) {
  static_assert(sizeof...(Id) <= 9);
  return {{static_cast<int>(ids)...}, sizeof...(Id)};
}

// A record member, or one word, as the words a message stores into.
template <std::size_t N>
constexpr std::span<std::uint16_t> Words(std::array<std::uint16_t, N>& record) {
  return record;
}
constexpr std::span<std::uint16_t> Words(std::uint16_t& word) {
  return {&word, 1};
}

template <class Doc>
struct HandlerBinding {
  Handler handler;
  // The member the message stores into; null: the 32-bit status flag word (id 0x37).
  std::span<std::uint16_t> (*member)(Doc&);
  // Payload handlers copy the words they carry from this word on; value and switch handlers store
  // the low 16 bits of their value there.
  std::size_t word;
  RefreshIds refresh;
};

// Runs the handler's binding on 'doc'; false when the table has none for it.
template <class Doc, std::size_t N>
bool ApplyBinding(Doc& doc, const std::array<HandlerBinding<Doc>, N>& table, Handler h,
                  const std::uint16_t* payload, int payloadWords, unsigned value) {
  for (const HandlerBinding<Doc>& b : table) {
    if (b.handler != h) continue;
    if (b.member == nullptr) {
      StoreStatusFlags(doc.statusFlags, payload, payloadWords);
    } else if (HandlerTakesPayload(h)) {
      StoreRecordWords(b.member(doc).subspan(b.word), payload, payloadWords);
    } else {
      b.member(doc)[b.word] = Low16(value);
    }
    for (std::size_t i = 0; i < b.refresh.count; ++i) doc.UpdateControl(b.refresh.ids[i]);
    return true;
  }
  return false;
}

}  // namespace quorvel
