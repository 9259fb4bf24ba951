// The front end's ROM bootloader: the byte-level state machine of the STM32 USART bootloader
// protocol (AN3155) with its own flash. It knows nothing of time or of the device messages: the
// main controller's bridge (SimUartBridge) and the pseudo-terminal server (SimUartPty) feed it the
// bytes of its UART receive line and send on what it answers, so that the bridge path and an
// independent host (stm32flash) talk to the very same machine.
//
// The flash follows the rule of real flash: a byte can be programmed only where it is erased
// (0xFF) or already holds that value; anything else is a programming error, answered with NACK.
// Not thread-safe: its owner serialises the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel {

namespace an3155 {
inline constexpr std::uint8_t kAck = 0x79;
inline constexpr std::uint8_t kNack = 0x1F;
inline constexpr std::uint8_t kSync = 0x7F;
inline constexpr std::uint8_t kGet = 0x00;
inline constexpr std::uint8_t kGetVersion = 0x01;
inline constexpr std::uint8_t kGetId = 0x02;
inline constexpr std::uint8_t kReadMemory = 0x11;
inline constexpr std::uint8_t kGo = 0x21;
inline constexpr std::uint8_t kWriteMemory = 0x31;
inline constexpr std::uint8_t kErase = 0x43;
inline constexpr std::uint8_t kGlobalErase = 0xFF;  // erase count byte that means "all pages"
}  // namespace an3155

// A medium-density STM32F1 (product id 0x410, known to stm32flash's device table): 128 KiB of
// flash in 1 KiB pages at 0x08000000.
namespace sim_stm32 {
inline constexpr std::uint32_t kFlashBase = 0x08000000;
inline constexpr std::uint32_t kFlashSize = 128 * 1024;
inline constexpr std::uint32_t kPageSize = 1024;
inline constexpr std::uint16_t kProductId = 0x410;
inline constexpr std::uint8_t kBootloaderVersion = 0x22;
// Flash timing of the part (datasheet typical values): the answer waits for the flash.
inline constexpr std::uint64_t kMassEraseNs = 40'000'000;
inline constexpr std::uint64_t kPageEraseNs = 20'000'000;
inline constexpr std::uint64_t kHalfWordProgramNs = 52'500;
}  // namespace sim_stm32

// Fault knobs; tests change them at any time between calls.
struct SimStm32Faults {
  // The bootloader never starts: no byte is ever answered.
  bool silent = false;
  // This command code is answered with NACK (as a read-protected part answers reads).
  std::optional<std::uint8_t> nackCommand;
  // Programming this flash address fails (the bytes before it in the same write are programmed).
  std::optional<std::uint32_t> programErrorAt;
};

struct SimStm32Stats {
  std::uint64_t bytesReceived = 0;
  std::uint64_t nacks = 0;
  std::uint64_t writes = 0;  // acknowledged Write Memory commands
  std::uint64_t reads = 0;   // acknowledged Read Memory commands
  std::uint64_t globalErases = 0;
  std::uint64_t pagesErased = 0;
  std::uint64_t programErrors = 0;
};

class SimStm32Bootloader {
 public:
  SimStm32Bootloader();

  // Reset with BOOT0 held high: the bootloader starts and waits for the sync byte. Flash is kept.
  void EnterBootloader();
  // Reset into the application (power-on): the bootloader is not running and answers nothing.
  void ResetToApplication();

  // One byte arrived on the receive line. The answer bytes are appended to 'answer'; the result is
  // how long the part works (erasing, programming) before the first of them goes out.
  std::uint64_t Receive(std::uint8_t byte, std::vector<std::uint8_t>& answer);

  bool InBootloader() const { return state_ != State::Off; }
  // The address of the last Go command, once the bootloader has jumped there.
  std::optional<std::uint32_t> StartedAt() const { return startedAt_; }

  std::span<const std::uint8_t> Flash() const { return flash_; }
  // Flash contents for tests (the whole array, as if written by a programmer).
  std::span<std::uint8_t> FlashForTest() { return flash_; }
  SimStm32Faults& Faults() { return faults_; }
  const SimStm32Stats& Stats() const { return stats_; }

 private:
  enum class State {
    Off,          // application running (or never started)
    WaitSync,     // after reset: only 0x7F is understood
    Command,      // a command byte
    Complement,   // its complement
    Address,      // 4 address bytes and their XOR
    ReadCount,    // N and NOT N
    WriteCount,   // N
    WriteData,    // N + 1 bytes and the checksum
    EraseCount,   // N, or 0xFF for a global erase
    EraseGlobal,  // the checksum 0x00 of a global erase
    ErasePages,   // N + 1 page numbers and the checksum
  };

  void Nack(std::vector<std::uint8_t>& answer);
  std::uint64_t AfterComplement(std::vector<std::uint8_t>& answer);
  void AfterAddress(std::vector<std::uint8_t>& answer);
  std::uint64_t Program(std::vector<std::uint8_t>& answer);
  std::uint64_t ErasePages(std::vector<std::uint8_t>& answer);
  bool InFlash(std::uint32_t address) const {
    return address >= sim_stm32::kFlashBase &&
           address - sim_stm32::kFlashBase < sim_stm32::kFlashSize;
  }

  std::vector<std::uint8_t> flash_;
  SimStm32Faults faults_;
  SimStm32Stats stats_;
  State state_ = State::Off;
  std::uint8_t command_ = 0;
  std::uint32_t address_ = 0;
  std::uint8_t count_ = 0;           // N of the command in progress
  std::vector<std::uint8_t> field_;  // bytes of the field being collected
  std::optional<std::uint32_t> startedAt_;
};

}  // namespace quorvel
