/*
 * Carries bytes to the front end's UART and collects its answers, all on the calling thread. Send
 * and Request write a frame to the OUT pipe, clear the reply state and run receive steps until
 * OnBridgeReply, called from inside such a step, has filled reply_ and raised replyReceived_. The
 * bytes seen through Reply() are replaced by the next bridge reply, so a caller uses them before
 * it sends again.
 */
#include "firmware/BridgePort.h"

#include <algorithm>

#include "protocol/MessageCatalogue.h"

namespace quorvel {

namespace {
constexpr std::chrono::milliseconds kWriteTimeout{100};
constexpr int kHeaderWords = 2;
// Longest payload the bridge takes in one frame.
constexpr std::size_t kMaxFrameBytes = 256;
}  // namespace

void BridgePort::OnBridgeReply(unsigned byteCount, const std::uint16_t* words) {
  // The words stay valid only until the next receive step, so the bytes are copied now.
  const unsigned n = std::min<unsigned>(byteCount, static_cast<unsigned>(reply_.size()));
  // Each word holds two bytes, low byte first: 0x3412 gives 0x12, then 0x34. With an odd count the
  // last word's high byte is left out.
  for (unsigned i = 0; i < n; ++i)
    reply_[i] = static_cast<std::uint8_t>(words[i / 2] >> (8 * (i % 2)));
  replyLength_ = n;
  replyReceived_ = true;
}

bool BridgePort::WriteFrame(std::uint16_t word0, std::uint16_t word1,
                            std::span<const std::uint8_t> bytes) {
  UsbDevice* device = link_.Device();
  if (device == nullptr) return false;
  std::uint8_t header[2 * kHeaderWords];
  const std::uint16_t words[kHeaderWords] = {word0, word1};
  WordsToBytes(words, header);
  // An odd count is completed to a whole word by a pad byte of no meaning.
  std::array<std::uint8_t, kMaxFrameBytes> payload{};
  const std::size_t n = std::min(bytes.size(), payload.size());
  std::copy_n(bytes.begin(), n, payload.begin());
  // Rounds up to whole words: 5 bytes go out as 6, while an empty payload stays 0 and only the
  // header is written.
  const std::size_t size = 2 * ((n + 1) / 2);
  // A failed write is not retried: the missing answer tells the rest.
  if (device->WritePipe(link_.OutPipe(), header, kWriteTimeout).result == UsbResult::DeviceGone)
    return false;
  return size == 0 ||
         device->WritePipe(link_.OutPipe(), std::span<const std::uint8_t>(payload.data(), size),
                           kWriteTimeout)
                 .result != UsbResult::DeviceGone;
}

bool BridgePort::Step(bool flushIn) {
  UsbDevice* device = link_.Device();
  if (device == nullptr) return false;
  if (flushIn && device->FlushPipe(link_.InPipe()) == UsbResult::DeviceGone) return false;
  const std::uint64_t before = clock_.NowMs();
  const bool got = link_.ReceiveStep();
  if (link_.Device() == nullptr) return false;  // the link let go of a lost device
  if (!got && clock_.NowMs() == before) clock_.SleepMs(1);
  return true;
}

UartPort::Outcome BridgePort::Send(std::span<const std::uint8_t> bytes, std::uint64_t timeoutMs) {
  const std::uint64_t deadline = clock_.NowMs() + timeoutMs;
  const auto n = static_cast<std::uint16_t>(bytes.size());
  // For 5 bytes this is 3 words, so the header announces 5 words with its own two, while the byte
  // count beside it stays 5.
  const int words = (n + 1) / 2;
  if (!WriteFrame(HeaderWord0(words + kHeaderWords, msg::kBridge),
                  HeaderWord1(MessageKind::Write, n), bytes))
    return Outcome::DeviceGone;
  if (UsbDevice* device = link_.Device()) device->FlushPipe(link_.OutPipe());
  // An answer can only arrive inside a Step, so clearing here loses none and keeps an earlier
  // reply from passing as this one's.
  ResetReply();
  for (;;) {
    if (!Step(true)) return Outcome::DeviceGone;
    // Tested before the deadline, so an answer picked up by the last step counts even when that
    // step ran over.
    if (replyReceived_) return Outcome::Answered;
    if (clock_.NowMs() > deadline) return Outcome::NoReply;
  }
}

UartPort::Outcome BridgePort::Request(std::span<const std::uint8_t> bytes, unsigned replyBytes,
                                      std::uint64_t timeoutMs, std::uint64_t pollMs) {
  const std::uint64_t deadline = clock_.NowMs() + timeoutMs;
  const int words = (static_cast<int>(bytes.size()) + 1) / 2;
  if (!WriteFrame(HeaderWord0(words + kHeaderWords, msg::kBridge),
                  HeaderWord1(MessageKind::Record, replyBytes), bytes))
    return Outcome::DeviceGone;
  ResetReply();
  bool alive = Step(false);
  while (alive && !replyReceived_) {
    // The deadline is checked before the sleep, so a wait can overrun by one poll and one step:
    // with a limit of 100 ms and polls of 30, the step after 90 ms is followed by one more at
    // about 120.
    if (clock_.NowMs() > deadline) return Outcome::NoReply;
    clock_.SleepMs(pollMs);
    alive = Step(false);
  }
  return alive ? Outcome::Answered : Outcome::DeviceGone;
}

// Replies that arrive meanwhile still land in reply_; the next Send or Request clears them.
void BridgePort::Drain(std::uint64_t ms) {
  const std::uint64_t start = clock_.NowMs();
  while (clock_.NowMs() - start < ms)
    if (!Step(false)) return;
}

}  // namespace quorvel
