// The reader: runs receive steps while a device is connected in application mode, until it is
// asked to stop, the device has been silent for too long, or the device is gone.
#pragma once

#include <atomic>
#include <cstdint>

#include "time/Clock.h"

namespace quorvel {

enum class ReaderState : int { Running = 0, StopRequested = 1, Stopped = 2 };

// Shared between the thread that starts and stops the reader and the reader itself. Both sides
// read it in loops, so it is atomic; the starter moves Running -> StopRequested, the reader
// answers with Stopped (or ends on its own with Stopped).
struct ReaderControl {
  std::atomic<ReaderState> state{ReaderState::Stopped};
  // Set by the reader when it ended on the silence limit rather than on a request.
  std::atomic<bool> endedOnSilence{false};

  // Asks a running reader to stop. Returns false when none is running: then no answer will come
  // and the caller must not wait for one.
  bool RequestStop() {
    ReaderState expected = ReaderState::Running;
    return state.compare_exchange_strong(expected, ReaderState::StopRequested) ||
           expected == ReaderState::StopRequested;
  }
  bool stopped() const { return state.load() == ReaderState::Stopped; }
};

// One receive step: a pipe read, storage in the ring, delivery of the complete messages.
class ReceiveStepper {
 public:
  virtual ~ReceiveStepper() = default;
  // True when the read delivered at least one byte.
  virtual bool ReceiveStep() = 0;
  // True once the device has been unplugged: every later read would fail at once.
  virtual bool DeviceGone() const { return false; }
};

// A reader that receives nothing for longer than this ends on its own.
inline constexpr std::uint64_t kReaderSilenceLimitMs = 100000;
inline constexpr int kReaderExitCode = 1000;

// The reader thread's body; returns kReaderExitCode in every case, with the state Stopped.
int ReaderThread(ReaderControl& control, ReceiveStepper& stepper, Clock& clock);

}  // namespace quorvel
