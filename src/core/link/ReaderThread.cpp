#include "link/ReaderThread.h"

namespace quorvel {

int ReaderThread(ReaderControl& control, ReceiveStepper& stepper, Clock& clock) {
  std::uint64_t lastReceivedMs = clock.NowMs();
  control.endedOnSilence.store(false);
  if (control.state.load() == ReaderState::Stopped) return kReaderExitCode;
  for (;;) {
    if (stepper.ReceiveStep()) {
      lastReceivedMs = clock.NowMs();
    } else {
      const std::uint64_t now = clock.NowMs();
      if (now > lastReceivedMs && now - lastReceivedMs > kReaderSilenceLimitMs) {
        ReaderState running = ReaderState::Running;
        if (control.state.compare_exchange_strong(running, ReaderState::Stopped))
          control.endedOnSilence.store(true);
      }
    }
    // Reads from an unplugged device fail at once; without this the loop would spin until the
    // silence limit.
    if (stepper.DeviceGone()) control.state.store(ReaderState::Stopped);
    // Stopped also answers a stop request that raced with ending on our own.
    if (control.state.load() != ReaderState::Running) {
      control.state.store(ReaderState::Stopped);
      return kReaderExitCode;
    }
  }
}

}  // namespace quorvel
