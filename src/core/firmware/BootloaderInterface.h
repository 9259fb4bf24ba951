// The firmware programmer the update worker drives: Connect, then Program, Verify and Leave, each
// only when the one before succeeded. CDfu programs the main controller over USB DFU, the UART
// programmer the front end through the device's bridge.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
  NoData,        // the file holds no data: refused before any device traffic
  DoesNotFit,    // data outside the target's flash: refused before the erase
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
  // Checks what can be checked before the erase, then erases; Program erases itself when this was
  // not called. The worker calls it between Connect and Program to show the erase as a step.
  virtual bool Erase() { return true; }

  void SetFirmwarePath(std::filesystem::path path) {
    firmwarePath_ = std::move(path);
    ++pathSerial_;
  }
  const std::filesystem::path& FirmwarePath() const { return firmwarePath_; }

  // Progress of the current run (bytes of the image written or compared); 0 between runs. Written
  // by the run, read by a UI timer.
  int RecordCounter() const { return recordCounter_.load(std::memory_order_relaxed); }
  // What the counter runs up to; 0 while unknown.
  int ProgressTotal() const { return progressTotal_.load(std::memory_order_relaxed); }
  const std::atomic<int>& RecordCounterSource() const { return recordCounter_; }

  // Reason and one-sentence detail of the last failed operation (also set when Program went on
  // past a device error, which its Verify will then catch). Same thread as the operations.
  FirmwareResult LastResult() const { return lastResult_; }
  const std::string& LastDetail() const { return lastDetail_; }
  // With DeviceError: the status the bootloader named (as "errPROG") and where, when it said.
  const std::string& LastDeviceStatus() const { return lastDeviceStatus_; }
  std::optional<std::uint32_t> LastAddress() const { return lastAddress_; }

 protected:
  void ResetResult() {
    lastResult_ = FirmwareResult::Ok;
    lastDetail_.clear();
    lastDeviceStatus_.clear();
    lastAddress_.reset();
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
  bool CheckFile(const std::filesystem::path& path, HexImage& image, std::uint32_t base16 = 0);

  CHexFile hexFile_;
  std::filesystem::path firmwarePath_;
  unsigned pathSerial_ = 0;  // counts SetFirmwarePath calls: a path set again is read again
  std::atomic<int> recordCounter_{0};
  std::atomic<int> progressTotal_{0};
  FirmwareResult lastResult_ = FirmwareResult::Ok;
  std::string lastDetail_;
  std::string lastDeviceStatus_;
  std::optional<std::uint32_t> lastAddress_;
};

// The flash of a device type's main controller or front end as the device catalogue gives it;
// empty when the catalogue knows none.
std::vector<FlashRange> CatalogueFlash(std::uint16_t deviceType, bool frontEnd);

// How a target takes its data: chunks of at most 'maxChunk' bytes whose address and length are
// multiples of 'alignment' (padded with erased flash, 0xFF). A target whose reads are shorter than
// its writes names its longest read: Verify then reads the written bytes in runs of that length
// across chunk borders, rather than ending a short read at every chunk.
struct WriteGeometry {
  std::size_t maxChunk = 2048;
  std::size_t alignment = 1;
  std::size_t maxRead = 0;  // 0: as the chunks are written
};

// A programmer that writes an image read once from the file: the fit check, the chunking, the
// progress and the comparison live here; a target implements erasing, writing and reading a range.
class CImageProgrammer : public CBootloaderInterface {
 public:
  // The image every later step uses, read once by the caller; without one, the firmware path is
  // read once per run (from Connect on).
  void SetImage(std::shared_ptr<const HexImage> image) {
    image_ = std::move(image);
    imageFromPath_ = false;
  }
  // The image of the run, or null when it cannot be read or is damaged (the reason set).
  const HexImage* Image();

  bool Erase() override;
  bool Program() override;
  bool Verify() override;

  // Why the image cannot be written to this target (no data, outside its flash), before the
  // erase; may ask the bootloader for its memory layout.
  bool CheckFit();

  // The chunks Program writes and Verify reads, in order: address and length (padding included).
  static std::vector<std::pair<std::uint32_t, std::size_t>> Chunks(const HexImage& image,
                                                                   WriteGeometry geometry);
  // The ranges Verify reads: the same bytes as Chunks, in reads of at most 'maxRead'.
  static std::vector<std::pair<std::uint32_t, std::size_t>> ReadChunks(const HexImage& image,
                                                                       WriteGeometry geometry);

 protected:
  // A pass over the image (Program or Verify) begins: its chunks, their bytes as the progress
  // total, the counter at 0 and the progress form's range set.
  std::vector<std::pair<std::uint32_t, std::size_t>> BeginPass(
      std::vector<std::pair<std::uint32_t, std::size_t>> chunks);

  // Where the target's flash lies (may ask the device); empty when unknown.
  virtual std::vector<FlashRange> TargetFlash() = 0;
  virtual WriteGeometry Geometry() const = 0;
  // Before the first write or read of a run.
  virtual bool BeginWrite() { return true; }
  virtual bool BeginRead() { return true; }
  virtual bool EraseTarget() = 0;
  // False ends the run; the reason is set.
  virtual bool WriteRange(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
  virtual bool ReadRange(std::uint32_t address, std::span<std::uint8_t> out) = 0;
  // Where data records with 16-bit addresses go: the start of the flash.
  virtual std::uint32_t FlashBase() const = 0;
  // A run begins (Connect): an image read from the path is read again, the erase is still due.
  void NewRun();
  // A bar the current Program or Verify also drives (bytes), or null.
  FirmwareProgress* progress_ = nullptr;

 private:
  std::shared_ptr<const HexImage> image_;
  bool imageFromPath_ = false;
  unsigned imageSerial_ = 0;  // the path's serial the image was read under
  bool erased_ = false;       // Erase ran in this run: Program does not erase again
};

}  // namespace quorvel
