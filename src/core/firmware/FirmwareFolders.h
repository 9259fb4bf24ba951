// Where the firmware files of each device family live, and which file of a folder is the newest.
// The device catalogue names the setting of each folder; the settings layer reads it and maps it to
// a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/DeviceCatalogue.h"

namespace quorvel {

// The catalogue row of a device type whose firmware has a folder (mainFirmwareSetting, and
// frontEndFirmwareSetting with frontEndType where it has a front end), or nullptr: nothing to
// offer.
const DeviceRow* FirmwareFoldersFor(std::uint16_t deviceType);

// The families the bootloader-mode installation offers (the rows with an install button), in the
// order of the catalogue.
struct InstallFamily {
  std::uint16_t type;
  int buttonId;
  int versionTextId;
  std::string_view text;  // "PM", "VOQ", ...
  std::string_view key;   // the main firmware folder's setting
};
std::vector<InstallFamily> InstallFamilies();

// The version a firmware file name carries: the digits after the first '-' are the major number,
// those after the second '-' the minor one; the first '.' ends the name's version. 0 without a '.'.
// A number above 255 stays at 255 rather than spilling into the other byte.
std::uint16_t FirmwareVersionOfName(std::string_view name);

struct NewestFirmware {
  enum class Status {
    Found,
    NotConfigured,  // the folder setting is empty
    NoFolder,       // the folder does not exist (or is no folder)
    NoFiles,        // no "*.hex" file in it
  };
  Status status = Status::NotConfigured;
  std::filesystem::path path;
  std::uint16_t version = 0;
  bool found() const { return status == Status::Found; }
};

// The "*.hex" file (extension in any case) with the highest version in 'folder'. Of files with
// the same version the last in name order wins, so the choice does not depend on the order the
// file system lists them in. An empty folder searches nothing.
NewestFirmware FindNewestFirmware(const std::filesystem::path& folder);

// One English sentence why nothing was found, for the dialogs' status line; empty when found.
std::string NotFoundReason(const NewestFirmware& result, const std::filesystem::path& folder);

}  // namespace quorvel
