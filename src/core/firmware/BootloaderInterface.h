// The firmware programmer the update worker drives: Connect, then Program, Verify and Leave, each
// only when the one before succeeded. CDfu programs the main controller over USB DFU, the UART
// programmer the front end through the device's bridge.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "firmware/HexFile.h"

namespace quorvel {

// Why the last operation of a programmer failed; the bool results stay the operations' contract.
enum class FirmwareResult {
  Ok,
  CannotOpenFile,
  DamagedFile,     // refused before any device traffic
  NoBootloader,    // the target's bootloader did not answer within the time limit
  DeviceGone,      // unplugged during the run
  TransferFailed,  // a request the run cannot do without was not accepted
  DeviceError,     // the bootloader reported an error status
  VerifyMismatch,
  NotSupported,  // the file places data where this programmer cannot write
};

const char* ToString(FirmwareResult r);

// What the progress forms drive: a bar with a range, a step and a position (the GUI's progress bar,
// quorvelctl's terminal bar, a recorder in tests). Called on the thread that runs the operation.
class FirmwareProgress {
 public:
  virtual ~FirmwareProgress() = default;
  virtual void SetRange(int lower, int upper) = 0;
  virtual void SetStep(int step) = 0;
  virtual void SetPos(int pos) = 0;
  virtual void StepIt() = 0;
};

class CBootloaderInterface {
 public:
  virtual ~CBootloaderInterface() = default;

  virtual bool Program() = 0;
  virtual bool Verify() = 0;
  virtual bool Leave() = 0;
  virtual bool Connect(std::uint8_t mode) = 0;

  void SetFirmwarePath(std::filesystem::path path) { firmwarePath_ = std::move(path); }
  const std::filesystem::path& FirmwarePath() const { return firmwarePath_; }

  // Records processed in the current run; 0 between runs. Written by the run, read by a UI timer.
  int RecordCounter() const { return recordCounter_.load(std::memory_order_relaxed); }
  const std::atomic<int>& RecordCounterSource() const { return recordCounter_; }

  // Reason and one-sentence detail of the last failed operation (also set when Program went on
  // past a device error, which its Verify will then catch). Same thread as the operations.
  FirmwareResult LastResult() const { return lastResult_; }
  const std::string& LastDetail() const { return lastDetail_; }

 protected:
  void ResetResult() {
    lastResult_ = FirmwareResult::Ok;
    lastDetail_.clear();
  }
  bool Fail(FirmwareResult r, std::string detail) {
    lastResult_ = r;
    lastDetail_ = std::move(detail);
    return false;
  }
  void Note(FirmwareResult r, std::string detail) {
    if (lastResult_ == FirmwareResult::Ok) {
      lastResult_ = r;
      lastDetail_ = std::move(detail);
    }
  }
  // The whole-file check every run starts with; false (and the reason set) for a damaged file.
  bool CheckFile(const std::filesystem::path& path, HexImage& image);

  CHexFile hexFile_;
  std::filesystem::path firmwarePath_;
  std::atomic<int> recordCounter_{0};
  FirmwareResult lastResult_ = FirmwareResult::Ok;
  std::string lastDetail_;
};

}  // namespace quorvel
