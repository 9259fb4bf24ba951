// The GUI's side of the production record. A finished job is written off the user-interface
// thread (a line database may take seconds to answer), one record after the other; what the user
// must be told (a record not written or not yet sent) goes to the main window's status bar and to
// standard error. A job never fails for its record.
#pragma once

#include <QElapsedTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "doc/DeviceInfo.h"
#include "firmware/HexFile.h"
#include "history/HistoryRecord.h"

namespace quorvel {

class CUsbLink;

// Where a device sat: its USB port path and its USB serial number string.
struct UsbPlace {
  std::string port{};
  std::string usbSerial{};
};
// The device the link opened last. UI thread.
UsbPlace PlaceOf(const CUsbLink& link);

// What a dialog knows of its job when it ends.
struct GuiJob {
  history::Operation operation = history::Operation::Flash;
  DeviceInfo device{};  // as identified when the job began
  UsbPlace place{};     // where it sat then
  std::string file{};   // the firmware file, or the measurement file written
  // The firmware as the run read it (its size and CRC-32 go into the record); null when refused.
  std::shared_ptr<const HexImage> image{};
  std::optional<std::uint16_t> versionBefore{}, versionAfter{};
  history::Result result = history::Result::Failed;
  std::string reason{};
  std::int64_t elapsedMs = 0;
};

void RecordGuiJob(const GuiJob& job);
// Waits until every record handed over is written (tests; the program's end waits by itself).
void WaitForGuiJobRecords();

}  // namespace quorvel
