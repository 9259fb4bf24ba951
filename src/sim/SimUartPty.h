// Serves the front end's bootloader model on a pseudo-terminal, so that a host that speaks AN3155
// on a serial port (stm32flash) programs the very state machine and flash that the main
// controller's bridge feeds. The pty carries no parity and no baud rate: bytes are answered as
// soon as they arrive (hosts use "-m 8n1" on a pty).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "sim/SimStm32Bootloader.h"

namespace quorvel {

class SimUartPty {
 public:
  // Resets 'bootloader' into its bootloader and starts serving it. It must outlive this object and
  // be touched only through WithBootloader while this object exists.
  explicit SimUartPty(SimStm32Bootloader& bootloader);
  ~SimUartPty();
  SimUartPty(const SimUartPty&) = delete;
  SimUartPty& operator=(const SimUartPty&) = delete;

  // False when no pseudo-terminal could be made (then SlavePath is empty and nothing runs).
  bool Ok() const { return master_ >= 0; }
  // The device path a host opens, e.g. /dev/pts/3.
  const std::string& SlavePath() const { return slavePath_; }

  // Runs f(SimStm32Bootloader&) under the lock the serving thread holds for every byte.
  template <class F>
  decltype(auto) WithBootloader(F&& f) {
    std::lock_guard lock(mutex_);
    return f(bootloader_);
  }

 private:
  void Serve();

  SimStm32Bootloader& bootloader_;
  std::mutex mutex_;  // guards bootloader_ between the serving thread and WithBootloader
  int master_ = -1;
  int slave_ = -1;  // held open so that the master never reads a hang-up between host runs
  std::string slavePath_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quorvel
