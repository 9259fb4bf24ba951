/*
 * Speaks the STM32 USART bootloader protocol over a UartPort: it syncs, erases, writes, reads back
 * and starts the firmware. Nearly every frame goes through Exchange, which sends it and requires
 * an acknowledgement; only the last step of a read calls the port itself, because data follow its
 * acknowledgement. Both paths leave the port's verdict in outcome_, and the run steps read it
 * afterwards to tell a refusal from silence or a lost device. So outcome_ must be examined before
 * another exchange overwrites it.
 */
#include "firmware/STM32UARTBootloader.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace quorvel {

namespace {

using namespace uart_boot;

constexpr std::uint8_t kSync[] = {0x7F};
// Each command byte is followed by its complement, so the pair XORs to 0xFF: 0x43 ^ 0xBC = 0xFF.
// The sync byte goes out alone.
constexpr std::uint8_t kEraseCommand[] = {0x43, 0xBC};
constexpr std::uint8_t kEraseParameter[] = {0x00, 0xFF};
constexpr std::uint8_t kWriteCommand[] = {0x31, 0xCE};
constexpr std::uint8_t kReadCommand[] = {0x11, 0xEE};
constexpr std::uint8_t kGoCommand[] = {0x21, 0xDE};
constexpr std::size_t kAddressFrameBytes = 5;

std::string Hex32(std::uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(a));
  return text;
}

// The address goes out most significant byte first, whatever the host's byte order, then the XOR
// of those four bytes: 0x080000FC becomes 08 00 00 FC F4.
std::array<std::uint8_t, kAddressFrameBytes> AddressFrame(std::uint32_t a) {
  std::array<std::uint8_t, kAddressFrameBytes> f = {
      static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16),
      static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a), 0};
  f[4] = CSTM32UARTBootloader::XorChecksum(4, f.data());
  return f;
}

}  // namespace

// port_ refers to the object bridge_ owns, which works because the class declares bridge_ before
// port_ and members are initialised in that order.
CSTM32UARTBootloader::CSTM32UARTBootloader(CUsbLink& link, Clock& clock)
    : bridge_(std::make_unique<BridgePort>(link, clock)), port_(*bridge_), clock_(clock) {}

// The port is only referred to, so it must outlive this object; bridge_ stays null.
CSTM32UARTBootloader::CSTM32UARTBootloader(UartPort& port, Clock& clock)
    : port_(port), clock_(clock) {}

std::uint8_t CSTM32UARTBootloader::XorChecksum(std::uint16_t n, const std::uint8_t* bytes) {
  std::uint8_t x = 0;
  for (std::uint16_t i = 0; i < n; ++i) x ^= bytes[i];
  return x;
}

bool CSTM32UARTBootloader::Exchange(const std::uint8_t* bytes, std::uint16_t n) {
  // A length out of range sends nothing and leaves outcome_ as the previous exchange set it.
  if (n == 0 || n > kMaxExchangeBytes) return false;
  outcome_ = port_.Send(std::span<const std::uint8_t>(bytes, n), n + kExchangeBaseMs);
  return outcome_ == Outcome::Answered && Acknowledged();
}

// Each frame waits for the acknowledgement of the one before; the first failure ends the sequence,
// with outcome_ telling the caller why.
bool CSTM32UARTBootloader::WriteMemory(std::uint32_t address, std::uint8_t n, std::uint8_t* data) {
  if (!Exchange(kWriteCommand, sizeof kWriteCommand)) return false;
  const auto frame = AddressFrame(address);
  if (!Exchange(frame.data(), frame.size())) return false;
  const std::uint8_t count[2] = {static_cast<std::uint8_t>(n + 1),
                                 static_cast<std::uint8_t>((n + 1) ^ n)};
  if (!Exchange(count, sizeof count)) return false;
  data[n] = XorChecksum(n, data);
  return Exchange(data, static_cast<std::uint16_t>(n + 1));
}

bool CSTM32UARTBootloader::ReadMemory(std::uint32_t address, std::uint8_t n, std::uint8_t* out) {
  if (!Exchange(kReadCommand, sizeof kReadCommand)) return false;
  const auto frame = AddressFrame(address);
  if (!Exchange(frame.data(), frame.size())) return false;

  const std::uint8_t count[2] = {n, static_cast<std::uint8_t>(~n)};
  // The answer is the acknowledgement plus n data bytes: for n = 59 that is 60 bytes, with a limit
  // of 59 + 203 = 262 ms.
  outcome_ = port_.Request(count, n + 1u, n + kReadBaseMs, kReadPollMs);
  if (outcome_ != Outcome::Answered) return false;
  // Only what the reply carries is taken: the acknowledgement and n bytes after it.
  const auto reply = port_.Reply();
  // A short reply fails with outcome_ still Answered, so FailAt reports it as a refusal; 'out' is
  // left untouched.
  if (!Acknowledged() || reply.size() < n + 1u) return false;
  std::copy_n(reply.begin() + 1, n, out);
  return true;
}

bool CSTM32UARTBootloader::FailAt(const std::string& doing, std::uint32_t address) {
  switch (outcome_) {
    case Outcome::DeviceGone:
      return Fail(FirmwareResult::DeviceGone,
                  "the device was disconnected while " + doing + " at " + Hex32(address));
    case Outcome::NoReply:
      return Fail(
          FirmwareResult::TransferFailed,
          "the front end's bootloader stopped answering while " + doing + " at " + Hex32(address));
    case Outcome::Answered:
      break;
  }
  return Fail(FirmwareResult::DeviceError,
              "the front end's bootloader refused " + doing + " at " + Hex32(address));
}

bool CSTM32UARTBootloader::Connect(std::uint8_t) {
  ResetResult();
  NewRun();
  clock_.SleepMs(kConnectWaitMs);
  // With no answer at all this takes about 500 + 4 x (202 + 500) = 3308 ms, as each one-byte
  // exchange may wait 202 ms and is followed by a drain. A lost device ends it at once.
  for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
    if (Exchange(kSync, sizeof kSync)) return true;
    if (outcome_ == Outcome::DeviceGone)
      return Fail(FirmwareResult::DeviceGone, "the device was disconnected");
    // A late answer to this attempt must not pass for the answer to the next one.
    port_.Drain(kConnectWaitMs);
  }
  return Fail(FirmwareResult::NoBootloader,
              "the front end's bootloader did not answer the sync byte " +
                  std::to_string(kSyncAttempts) + " times");
}

bool CSTM32UARTBootloader::EraseTarget() {
  // A failed erase does not stop the run: an unerased target shows in Verify.
  if (!Exchange(kEraseCommand, sizeof kEraseCommand) ||
      !Exchange(kEraseParameter, sizeof kEraseParameter)) {
    if (outcome_ == Outcome::DeviceGone) return FailAt("erasing", kDefaultAddress);
    Note(FirmwareResult::DeviceError, "the front end's bootloader did not confirm the erase");
  }
  return true;
}

bool CSTM32UARTBootloader::WriteRange(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  // WriteMemory puts the checksum behind the data, hence a copy with one spare byte.
  std::array<std::uint8_t, kMaxWriteChunk + 1> buffer{};
  // Bytes beyond the first 252 are not sent, so callers must keep to the maxChunk that Geometry
  // gives.
  const std::size_t n = std::min(bytes.size(), kMaxWriteChunk);
  std::copy_n(bytes.begin(), n, buffer.begin());
  if (WriteMemory(address, static_cast<std::uint8_t>(n), buffer.data())) return true;
  // A refused write leaves the target for Verify to find; silence means the bridge or the device
  // is gone, and every later frame would only wait out its time limit.
  if (outcome_ != Outcome::Answered) return FailAt("writing", address);
  lastAddress_ = address;
  Note(FirmwareResult::DeviceError,
       "the front end's bootloader refused the write at " + Hex32(address));
  return true;
}

bool CSTM32UARTBootloader::ReadRange(std::uint32_t address, std::span<std::uint8_t> out) {
  // One reply carries at most kMaxReadPiece bytes: a chunk is read in pieces.
  for (std::size_t done = 0; done < out.size();) {
    const auto piece =
        static_cast<std::uint8_t>(std::min<std::size_t>(out.size() - done, kMaxReadPiece));
    const std::uint32_t at = address + static_cast<std::uint32_t>(done);
    if (!ReadMemory(at, piece, out.data() + done)) return FailAt("reading back", at);
    done += piece;
  }
  return true;
}

bool CSTM32UARTBootloader::Leave() {
  ResetResult();
  const auto go = AddressFrame(kDefaultAddress);  // 08 00 00 00 08
  if (!Exchange(kGoCommand, sizeof kGoCommand) || !Exchange(go.data(), go.size()))
    return FailAt("starting the firmware", kDefaultAddress);
  return true;
}

}  // namespace quorvel
