// One firmware update run, as the update dialog and quorvelctl drive it: the link is handed to the
// programmer (the main controller restarted into its DFU bootloader, or the front end put into its
// UART bootloader behind the bridge), a worker thread runs Connect, Program, Verify and Leave, and
// the owner's thread watches the state and the progress until the run ends, then lets the link go.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "firmware/BootloaderInterface.h"

namespace quorvel {

class CUsbLink;
class CSTM32UARTBootloader;

enum class UpdateState : int {
  Connecting = 1,     // waiting for the target's bootloader
  ConnectFailed = 2,  // final
  Programming = 3,
  ProgramFailed = 4,  // final
  Verifying = 5,
  VerifyFailed = 6,  // final
  Done = 7,          // programmed, verified, bootloader left (final)
  Erasing = 8,       // the file fits; the target's flash is being erased (a step of its own)
};

constexpr bool IsFinal(UpdateState s) {
  return s == UpdateState::ConnectFailed || s == UpdateState::ProgramFailed ||
         s == UpdateState::VerifyFailed || s == UpdateState::Done;
}

// The worker's routine: Connect (mode), then Erase (which checks first that the file fits),
// Program, Verify and Leave, each only when the one before succeeded; 'state' tells the watcher
// where it is. A failed erase ends as ProgramFailed.
// When each step began, on the steady clock (0: not reached): erase, program, verify, and the end
// of the verification.
using UpdateMarks = std::array<std::atomic<std::uint64_t>, 4>;
void UpdateWorker(CBootloaderInterface& programmer, std::uint8_t connectMode,
                  std::atomic<UpdateState>& state, UpdateMarks* marks = nullptr);

// What went wrong, in the same English words whichever front end ran the update: quorvelctl
// prints them, and the production record keeps them for scripts to read. A run that did not end
// Done: its failed step and the programmer's own account.
std::string RunFailureText(UpdateState final, bool frontEnd,
                           const CBootloaderInterface& programmer);
// A verified run after which the target reports another version than the file's name promises.
std::string VersionMismatchText(bool frontEnd, std::uint16_t reported, std::uint16_t promised);
// A verified run after which the target reported no version within 'seconds'.
std::string NoVersionReportText(bool frontEnd, int seconds);

// Where the bar stands: programming fills the first half, verification the second, so the bar
// never falls back and shows its end only once the run is done.
struct UpdateProgress {
  int value = 0;
  int maximum = 1;
  int phase = 0;                // 1 programming, 2 verifying, 3 erasing, 0 otherwise
  std::uint64_t erasingMs = 0;  // while erasing: how long so far
};
// 'done' of 'total' units of the current step (bytes of the image).
UpdateProgress ProgressOf(UpdateState state, int done, int total);

// The worker thread of one run. The programmer (and what it uses) must outlive the object, whose
// destructor waits for the worker.
class CFirmwareUpdateRun {
 public:
  CFirmwareUpdateRun(CBootloaderInterface& programmer, std::uint8_t connectMode, int lines)
      : programmer_(programmer), connectMode_(connectMode), lines_(lines) {}
  ~CFirmwareUpdateRun() { Join(); }
  CFirmwareUpdateRun(const CFirmwareUpdateRun&) = delete;
  CFirmwareUpdateRun& operator=(const CFirmwareUpdateRun&) = delete;

  void Start();
  // Ends the run at once with 'final' and no worker (the file was refused before any traffic).
  void Finish(UpdateState final) { state_.store(final, std::memory_order_release); }
  UpdateState State() const { return state_.load(std::memory_order_acquire); }
  bool Finished() const { return IsFinal(State()); }
  // Waits for the worker (returns at once once the state is final).
  void Join();
  UpdateProgress Progress() const;
  CBootloaderInterface& Programmer() const { return programmer_; }
  // How long the erase, the programming and the verification took (0 for a step not ended).
  std::array<std::uint64_t, 3> StepMs() const;

 private:
  CBootloaderInterface& programmer_;
  const std::uint8_t connectMode_;
  const int lines_;
  std::atomic<UpdateState> state_{UpdateState::Connecting};
  UpdateMarks marks_{};
  std::thread worker_;
};

// Restarts the connected main controller into its DFU bootloader (id 0x03 Switch 0) and lets the
// application-mode connection go; the poll then looks only for the bootloader. UI thread.
void BeginMainUpdate(CUsbLink& link);
// Hands the open application-mode connection to the front end's programmer (1 s wait, id 0x03
// Switch 1); the device stays connected. UI thread.
void BeginFrontEndUpdate(CUsbLink& link, CSTM32UARTBootloader& programmer);
// After the worker has ended: nobody takes bridge replies any more, and the link lets the device
// go. After success the poll looks for it in application mode; after a failure in both modes, so
// that a device left in its bootloader is found and offered the installation. UI thread.
void EndUpdate(CUsbLink& link, UpdateState final);

}  // namespace quorvel
