// What a record takes from the program's own types: the identification of the device and the
// firmware image. The CLI and the GUI fill a record through these, so both write the same form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "doc/DeviceInfo.h"
#include "firmware/HexFile.h"
#include "history/HistoryRecord.h"

namespace quorvel::history {

// Family, type, serial number and controller id of an identified device; a field the device has
// not reported stays empty.
void TakeDevice(Record& record, const DeviceInfo& device);
// "1.5", or "" for a version not reported.
std::string VersionText(std::optional<std::uint16_t> version);
// The file's path, data size and CRC-32.
void TakeImage(Record& record, const std::string& path, const HexImage& image);

}  // namespace quorvel::history
