/*
 * Plays the STM32 USART bootloader one received byte at a time. Receive acts on state_, gathers
 * longer fields in field_ and hands complete ones to the helpers, which check them, append ACK or
 * NACK to the caller's answer and choose the next state. command_, address_ and count_ carry
 * earlier fields over to later steps. Flash changes at once; the time real flash would need is
 * only returned, for the caller to apply. EnterBootloader has to come first, then the sync byte,
 * before a command is understood.
 */
#include "sim/SimStm32Bootloader.h"

#include <algorithm>

namespace quorvel {

namespace {

using namespace an3155;

// Serves both as the filter for incoming commands and as the list Get reports. A code added here
// without its own case would be handled as one that takes an address, and then as Go.
constexpr std::uint8_t kCommands[] = {kGet, kGetVersion,  kGetId, kReadMemory,
                                      kGo,  kWriteMemory, kErase};
constexpr std::uint8_t kReadProtectionOff = 0x00;
constexpr std::size_t kAddressBytes = 5;  // 4 address bytes, most significant first, and their XOR
constexpr std::uint8_t kErased = 0xFF;

bool Supported(std::uint8_t command) {
  return std::find(std::begin(kCommands), std::end(kCommands), command) != std::end(kCommands);
}

std::uint8_t Xor(std::span<const std::uint8_t> bytes) {
  std::uint8_t x = 0;
  for (std::uint8_t b : bytes) x ^= b;
  return x;
}

}  // namespace

SimStm32Bootloader::SimStm32Bootloader() : flash_(sim_stm32::kFlashSize, kErased) {}

// command_, address_ and count_ may keep old values, since each is rewritten before it is next
// read.
void SimStm32Bootloader::EnterBootloader() {
  state_ = State::WaitSync;
  field_.clear();
  startedAt_.reset();
}

void SimStm32Bootloader::ResetToApplication() {
  state_ = State::Off;
  field_.clear();
}

// Refuses the current command and waits for the next one without a new sync. It empties field_, so
// callers must not read spans over field_ afterwards.
void SimStm32Bootloader::Nack(std::vector<std::uint8_t>& answer) {
  answer.push_back(kNack);
  ++stats_.nacks;
  state_ = State::Command;
  field_.clear();
}

std::uint64_t SimStm32Bootloader::Receive(std::uint8_t byte, std::vector<std::uint8_t>& answer) {
  // Bytes dropped here are not counted in the statistics.
  if (state_ == State::Off || faults_.silent) return 0;
  ++stats_.bytesReceived;
  switch (state_) {
    case State::Off:
      return 0;
    case State::WaitSync:
      // The part measures the baud rate on 0x7F; anything else goes unnoticed.
      if (byte == kSync) {
        answer.push_back(kAck);
        state_ = State::Command;
      }
      return 0;
    case State::Command:
      command_ = byte;
      state_ = State::Complement;
      return 0;
    case State::Complement:
      // A command and its complement XOR to 0xFF, as 0x43 and 0xBC do. An unset nackCommand equals
      // no command.
      if (static_cast<std::uint8_t>(byte ^ command_) != 0xFF || !Supported(command_) ||
          faults_.nackCommand == command_) {
        Nack(answer);
        return 0;
      }
      return AfterComplement(answer);
    case State::Address:
      field_.push_back(byte);
      if (field_.size() == kAddressBytes) AfterAddress(answer);
      return 0;
    case State::ReadCount:
      field_.push_back(byte);
      if (field_.size() == 2) {
        // Copied out because N is still needed as the loop bound.
        const std::uint8_t n = field_[0];
        if (static_cast<std::uint8_t>(field_[0] ^ field_[1]) != 0xFF) {
          Nack(answer);
          return 0;
        }
        answer.push_back(kAck);
        // N + 1 bytes; past the end of flash the bus reads as erased.
        for (unsigned i = 0; i <= n; ++i) {
          // Each address is checked on its own: N = 3 at 0x0801FFFE gives two flash bytes, then
          // two of 0xFF.
          const std::uint32_t a = address_ + i;
          answer.push_back(InFlash(a) ? flash_[a - sim_stm32::kFlashBase] : kErased);
        }
        ++stats_.reads;
        state_ = State::Command;
        field_.clear();
      }
      return 0;
    case State::WriteCount:
      // N is taken unchecked here; the checksum after the data covers it.
      count_ = byte;
      state_ = State::WriteData;
      return 0;
    case State::WriteData:
      field_.push_back(byte);
      // N + 1 data bytes and the checksum: N = 3 waits for five bytes.
      if (field_.size() == std::size_t(count_) + 2) return Program(answer);
      return 0;
    case State::EraseCount:
      count_ = byte;
      // 0xFF is taken by the global erase, so a page list can have N up to 254, which is 255
      // pages.
      state_ = byte == kGlobalErase ? State::EraseGlobal : State::ErasePages;
      return 0;
    case State::EraseGlobal:
      if (byte != 0x00) {
        Nack(answer);
        return 0;
      }
      std::fill(flash_.begin(), flash_.end(), kErased);
      ++stats_.globalErases;
      answer.push_back(kAck);
      state_ = State::Command;
      return sim_stm32::kMassEraseNs;
    case State::ErasePages:
      field_.push_back(byte);
      if (field_.size() == std::size_t(count_) + 2) return ErasePages(answer);
      return 0;
  }
  return 0;
}

// Runs once the command is accepted. Commands without parameters are answered in full here; the
// others get their ACK and move on to their next field.
std::uint64_t SimStm32Bootloader::AfterComplement(std::vector<std::uint8_t>& answer) {
  answer.push_back(kAck);
  field_.clear();
  switch (command_) {
    case kGet:
      // The version and seven commands make eight bytes, so 7 is sent, which equals the number of
      // commands.
      answer.push_back(static_cast<std::uint8_t>(std::size(kCommands)));  // bytes that follow - 1
      answer.push_back(sim_stm32::kBootloaderVersion);
      answer.insert(answer.end(), std::begin(kCommands), std::end(kCommands));
      answer.push_back(kAck);
      state_ = State::Command;
      break;
    case kGetVersion:
      answer.insert(answer.end(),
                    {sim_stm32::kBootloaderVersion, kReadProtectionOff, kReadProtectionOff, kAck});
      state_ = State::Command;
      break;
    case kGetId:
      // 0x01 announces two bytes, the product id with its high byte first: 0x04, 0x10.
      answer.insert(answer.end(), {0x01, static_cast<std::uint8_t>(sim_stm32::kProductId >> 8),
                                   static_cast<std::uint8_t>(sim_stm32::kProductId & 0xFF), kAck});
      state_ = State::Command;
      break;
    case kErase:
      state_ = State::EraseCount;
      break;
    default:  // read, write, go: the address comes next
      state_ = State::Address;
      break;
  }
  return 0;
}

void SimStm32Bootloader::AfterAddress(std::vector<std::uint8_t>& answer) {
  const std::uint32_t address = (std::uint32_t(field_[0]) << 24) |
                                (std::uint32_t(field_[1]) << 16) | (std::uint32_t(field_[2]) << 8) |
                                field_[3];
  // For 0x08000000 the fifth byte must be 0x08. Only the start address is checked here; reading
  // and programming check every further byte themselves.
  if (Xor(std::span(field_).first(4)) != field_[4] || !InFlash(address)) {
    Nack(answer);
    return;
  }
  address_ = address;
  field_.clear();
  answer.push_back(kAck);
  switch (command_) {
    case kReadMemory:
      state_ = State::ReadCount;
      break;
    case kWriteMemory:
      state_ = State::WriteCount;
      break;
    default:  // Go: the part leaves its bootloader and runs from there
      // The ACK is already in the answer, so the host still gets it; later bytes are ignored until
      // EnterBootloader.
      startedAt_ = address;
      state_ = State::Off;
      break;
  }
}

std::uint64_t SimStm32Bootloader::Program(std::vector<std::uint8_t>& answer) {
  // A view into field_ without its last byte, the checksum.
  const std::span<const std::uint8_t> data(field_.data(), std::size_t(count_) + 1);
  // The ROM bootloader programs whole words: it refuses an address or a length that is not a
  // multiple of 4, as the silicon does.
  if (static_cast<std::uint8_t>(count_ ^ Xor(data)) != field_.back() || address_ % 4 != 0 ||
      data.size() % 4 != 0) {
    Nack(answer);
    return 0;
  }
  // Counts the bytes programmed. A failure stops the loop there, and the bytes before it stay in
  // flash.
  std::size_t done = 0;
  bool ok = true;
  for (; done < data.size(); ++done) {
    const std::uint32_t a = address_ + static_cast<std::uint32_t>(done);
    if (!InFlash(a) || faults_.programErrorAt == a) {
      ok = false;
      break;
    }
    std::uint8_t& cell = flash_[a - sim_stm32::kFlashBase];
    if (cell != kErased && cell != data[done]) {
      ok = false;
      break;
    }
    cell = data[done];
  }
  // Half-words, rounded up: 256 bytes take 128 of them, 6.72 ms. A write that fails after five
  // bytes is charged for three, one that fails on its first byte for none.
  const std::uint64_t busy = (done + 1) / 2 * sim_stm32::kHalfWordProgramNs;
  if (!ok) {
    ++stats_.programErrors;
    Nack(answer);
    return busy;
  }
  ++stats_.writes;
  answer.push_back(kAck);
  state_ = State::Command;
  field_.clear();
  return busy;
}

std::uint64_t SimStm32Bootloader::ErasePages(std::vector<std::uint8_t>& answer) {
  const std::span<const std::uint8_t> pages(field_.data(), std::size_t(count_) + 1);
  constexpr std::uint32_t kPages = sim_stm32::kFlashSize / sim_stm32::kPageSize;
  // All page numbers are checked before anything is erased, so one bad number leaves the flash
  // untouched. Valid pages are 0 to 127.
  const bool valid =
      std::all_of(pages.begin(), pages.end(), [](std::uint8_t p) { return p < kPages; });
  // Pages 2 and 3 come with N = 1, so their checksum is 1 ^ 2 ^ 3 = 0.
  if (static_cast<std::uint8_t>(count_ ^ Xor(pages)) != field_.back() || !valid) {
    Nack(answer);
    return 0;
  }
  // A page listed twice is erased, counted and charged twice.
  for (std::uint8_t p : pages) {
    std::fill_n(flash_.begin() + std::ptrdiff_t(p) * sim_stm32::kPageSize, sim_stm32::kPageSize,
                kErased);
    ++stats_.pagesErased;
  }
  answer.push_back(kAck);
  state_ = State::Command;
  field_.clear();
  // The span keeps its own size, so it still gives the page count after field_ is cleared; three
  // pages take 60 ms.
  return pages.size() * sim_stm32::kPageEraseNs;
}

}  // namespace quorvel
