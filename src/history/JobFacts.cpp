/*
 * Copies device and image facts into a history record, taking a device value that still equals the
 * one in a default-constructed DeviceInfo as not reported.
 */
#include "history/JobFacts.h"

#include "devices/DeviceCatalogue.h"
#include "panels/PanelCommon.h"

namespace quorvel::history {

// Skipped fields are not cleared: they keep what the record held before the call.
void TakeDevice(Record& record, const DeviceInfo& device) {
  const DeviceInfo unanswered;
  // Family and type both hang on deviceType, so they are set or skipped together.
  if (device.deviceType != unanswered.deviceType) {
    record.family = std::string(DeviceTypeName(device.deviceType));
    record.type = Decimal(device.deviceType);
  }
  if (device.serialNumber != unanswered.serialNumber)
    record.deviceSerial = Decimal(device.serialNumber);
  if (device.controllerId != unanswered.controllerId)
    record.controllerId = FormatControllerId(device.controllerId);
}

std::string VersionText(std::optional<std::uint16_t> version) {
  const DeviceInfo unanswered;
  if (!version || *version == unanswered.softwareVersion) return "";
  return FormatVersion(*version);
}

void TakeImage(Record& record, const std::string& path, const HexImage& image) {
  record.filePath = path;
  record.fileSize = image.dataBytes();
  record.fileCrc32 = image.crc32;
}

}  // namespace quorvel::history
