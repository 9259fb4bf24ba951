#include "firmware/BootloaderInterface.h"

namespace quorvel {

const char* ToString(FirmwareResult r) {
  switch (r) {
    case FirmwareResult::Ok:
      return "ok";
    case FirmwareResult::CannotOpenFile:
      return "the firmware file cannot be opened";
    case FirmwareResult::DamagedFile:
      return "the firmware file is damaged";
    case FirmwareResult::NoBootloader:
      return "the bootloader did not answer";
    case FirmwareResult::DeviceGone:
      return "the device was disconnected";
    case FirmwareResult::TransferFailed:
      return "a transfer to the bootloader failed";
    case FirmwareResult::DeviceError:
      return "the bootloader reported an error";
    case FirmwareResult::VerifyMismatch:
      return "the device's memory differs from the file";
    case FirmwareResult::NotSupported:
      return "the file places data the bootloader cannot address";
  }
  return "unknown";
}

bool CBootloaderInterface::CheckFile(const std::filesystem::path& path, HexImage& image) {
  image = CheckHexFile(path);
  if (image.ok()) return true;
  if (image.damage->line == 0) return Fail(FirmwareResult::CannotOpenFile, image.damage->what);
  return Fail(FirmwareResult::DamagedFile,
              "line " + std::to_string(image.damage->line) + ": " + image.damage->what);
}

}  // namespace quorvel
