#include "sim/SimUartBridge.h"

#include <algorithm>
#include <array>

#include "protocol/MessageCatalogue.h"

namespace quorvel {

namespace {

constexpr std::uint64_t kNsPerMs = 1'000'000;
constexpr std::size_t kMaxReplyBytes = 2 * kMaxPayloadWords;  // what one message can carry
constexpr std::size_t kAddressFrameBytes = 5;

bool IsCommandFrame(std::span<const std::uint8_t> bytes) {
  return bytes.size() == 2 && static_cast<std::uint8_t>(bytes[0] ^ bytes[1]) == 0xFF;
}

}  // namespace

void SimUartBridge::Open(std::uint64_t nowNs) {
  // The main controller resets the front end with BOOT0 held high.
  frontEnd_.EnterBootloader();
  open_ = true;
  readyNs_ = nowNs + sim_uart::kBootNs;
  txFreeNs_ = rxFreeNs_ = nowNs;
  expect_ = Expect::Anything;
  pending_.clear();
}

void SimUartBridge::Close() {
  open_ = false;
  frontEnd_.ResetToApplication();
  expect_ = Expect::Anything;
  pending_.clear();
}

void SimUartBridge::Frame(MessageKind kind, unsigned value, std::span<const std::uint8_t> payload,
                          std::uint64_t nowNs) {
  if (!open_) return;
  if (kind == MessageKind::Record) {
    if (payload.size() < 2) return;
    ++stats_.frames;
    expect_ = Expect::Anything;
    Transact(payload.first(2), value, nowNs);
    return;
  }
  if (kind != MessageKind::Write || value == 0 || payload.size() < value) return;
  ++stats_.frames;
  const std::span<const std::uint8_t> bytes = payload.first(value);

  if (expect_ == Expect::WriteCount) {
    // The count pair is the bridge's own business: it tells the length of the data frame.
    const auto m = bytes[0];
    const auto n = static_cast<std::uint8_t>(m - 1);  // n + 1 = 256 travels as 0
    const bool ok = bytes.size() == 2 && bytes[1] == static_cast<std::uint8_t>(m ^ n) && n != 0;
    expect_ = ok ? Expect::WriteData : Expect::Anything;
    writeCount_ = n;
    if (!ok) {
      // The front end waits for AN3155's N: end its write with a checksum it must refuse.
      constexpr std::uint8_t kAbort[] = {0x00, 0xFF, 0x00};
      Transact(kAbort, 0, nowNs);
    }
    const std::uint8_t answer = ok ? an3155::kAck : an3155::kNack;
    QueueReply({&answer, 1}, nowNs);
    return;
  }
  if (expect_ == Expect::WriteData) {
    expect_ = Expect::Anything;
    const auto n = static_cast<std::uint8_t>(writeCount_ - 1);  // AN3155's N: bytes - 1
    // Sized up front: growing from one byte trips GCC 12's -Warray-bounds under -fsanitize=thread.
    std::vector<std::uint8_t> uart;
    uart.reserve(std::size_t(writeCount_) + 2);
    uart.push_back(n);
    if (bytes.size() == writeCount_ + 1) {
      uart.insert(uart.end(), bytes.begin(), bytes.end() - 1);
      uart.push_back(static_cast<std::uint8_t>(n ^ bytes.back()));
    } else {
      // Not the announced length: a checksum the front end must refuse ends its write.
      uart.insert(uart.end(), std::size_t(writeCount_), 0xFF);
      const std::uint8_t right = writeCount_ % 2 == 1 ? static_cast<std::uint8_t>(~n) : n;
      uart.push_back(static_cast<std::uint8_t>(right ^ 0xFF));
    }
    Transact(uart, 1, nowNs);
    return;
  }

  std::vector<std::uint8_t> uart(bytes.begin(), bytes.end());
  Expect next = Expect::Anything;
  if (expect_ == Expect::EraseParameter) {
    constexpr std::uint8_t kEraseAll[] = {0x00, 0xFF};
    if (std::equal(bytes.begin(), bytes.end(), std::begin(kEraseAll), std::end(kEraseAll)))
      uart = {an3155::kGlobalErase, 0x00};
  } else if (IsCommandFrame(bytes)) {
    if (bytes[0] == an3155::kErase) next = Expect::EraseParameter;
    if (bytes[0] == an3155::kWriteMemory) next = Expect::WriteAddress;
  } else if (expect_ == Expect::WriteAddress && bytes.size() == kAddressFrameBytes) {
    next = Expect::WriteCount;
  }
  Transact(uart, 1, nowNs);
  const bool acked = !lastAnswer_.empty() && lastAnswer_.front() == an3155::kAck;
  expect_ = acked ? next : Expect::Anything;
}

void SimUartBridge::Transact(std::span<const std::uint8_t> bytes, unsigned want,
                             std::uint64_t nowNs) {
  const std::uint64_t start = std::max(nowNs, txFreeNs_);
  lastAnswer_.clear();
  std::vector<std::uint64_t> arrived;  // end of each answer byte on the receive line
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint64_t t = start + sim_uart::WireNs(i + 1);
    ++stats_.txBytes;
    if (t < readyNs_) continue;  // the bootloader has not started yet
    const std::size_t before = lastAnswer_.size();
    const std::uint64_t busy = frontEnd_.Receive(bytes[i], lastAnswer_);
    stats_.frontEndBusyNs += busy;
    std::uint64_t line = std::max(t + busy, rxFreeNs_);
    for (std::size_t k = before; k < lastAnswer_.size(); ++k) {
      line += sim_uart::WireNs(1);
      arrived.push_back(line);
      ++stats_.rxBytes;
    }
    rxFreeNs_ = line;
  }
  txFreeNs_ = start + sim_uart::WireNs(bytes.size());
  const std::size_t take = std::min({std::size_t(want), lastAnswer_.size(), kMaxReplyBytes});
  if (take == 0) return;  // a silent front end gets no reply at all
  std::uint64_t due = arrived[take - 1];
  if (take < want) due += sim_uart::kUartSilenceNs;
  QueueReply(std::span<const std::uint8_t>(lastAnswer_).first(take), due);
}

void SimUartBridge::QueueReply(std::span<const std::uint8_t> bytes, std::uint64_t dueNs) {
  if (faults_.silent) return;
  std::array<std::uint16_t, kMaxPayloadWords> words{};
  const std::size_t count = std::min(bytes.size(), kMaxReplyBytes);
  for (std::size_t i = 0; i < count; ++i)
    words[i / 2] = static_cast<std::uint16_t>(words[i / 2] | bytes[i] << (8 * (i % 2)));
  Reply r;
  r.dueNs = dueNs + faults_.replyDelayMs * kNsPerMs;
  r.message = DeviceMessage(msg::kBridge, MessageKind::Record, static_cast<unsigned>(count),
                            std::span<const std::uint16_t>(words.data(), (count + 1) / 2));
  ++stats_.replies;
  // Replies leave in the order they are due.
  const auto at = std::upper_bound(pending_.begin(), pending_.end(), r.dueNs,
                                   [](std::uint64_t due, const Reply& x) { return due < x.dueNs; });
  pending_.insert(at, r);
}

}  // namespace quorvel
