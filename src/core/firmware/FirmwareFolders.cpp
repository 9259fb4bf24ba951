/*
 * Picks the newest firmware file out of a folder and answers catalogue questions about which
 * device types have such a folder. The lookups pass on a device row only when its main firmware
 * setting is filled in. FindNewestFirmware gathers the .hex names, sorts them and keeps the one
 * whose name gives the highest version. Its status tells why there is no path, and NotFoundReason
 * turns that status into a sentence.
 */
#include "firmware/FirmwareFolders.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "doc/DeviceInfo.h"

namespace quorvel {
namespace {

// The largest value one byte of the 16-bit version can hold.
constexpr unsigned kMaxPart = 255;

// Lowers only ASCII letters, so the answer does not depend on the locale. A bare ".hex" passes
// too.
bool IsHexName(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return ext == ".hex";
}

}  // namespace

const DeviceRow* FirmwareFoldersFor(std::uint16_t deviceType) {
  const DeviceRow* row = FindDeviceRow(deviceType);
  return row != nullptr && !row->mainFirmwareSetting.empty() ? row : nullptr;
}

std::vector<InstallFamily> InstallFamilies() {
  std::vector<InstallFamily> families;
  for (const DeviceRow& row : DeviceRows())
    if (row.install.buttonId != 0 && !row.mainFirmwareSetting.empty())
      families.push_back({row.type, row.install.buttonId, row.install.versionTextId,
                          row.install.text, row.mainFirmwareSetting});
  return families;
}

// For "AB-2-14.hex" the major number is 2 and the minor 14, which gives 2 * 256 + 14 = 526. Digits
// before the first '-' are skipped, since phase is still 0 there.
std::uint16_t FirmwareVersionOfName(std::string_view name) {
  unsigned major = 0, minor = 0;
  int phase = 0;
  for (char c : name) {
    if (c == '.') return static_cast<std::uint16_t>(major * 256 + minor);
    if (c == '-') {
      if (phase == 0) {
        major = 0;
        phase = 1;
      } else if (phase == 1) {
        minor = 0;
        phase = 2;
      }
    } else if (c >= '0' && c <= '9' && phase > 0) {
      unsigned& part = phase == 1 ? major : minor;
      // The cap applies after each digit: "300" goes 3, 30, 255, and further digits leave it at
      // 255, so the product cannot overflow.
      part = std::min(kMaxPart, part * 10 + static_cast<unsigned>(c - '0'));
    }
  }
  return 0;
}

NewestFirmware FindNewestFirmware(const std::filesystem::path& folder) {
  NewestFirmware result;
  if (folder.empty()) return result;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    result.status = NewestFirmware::Status::NoFolder;
    return result;
  }
  std::vector<std::string> names;
  // The error_code forms do not throw; a listing that fails midway ends the loop, and the names
  // gathered so far still count.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    std::string name = it->path().filename().string();
    if (IsHexName(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  result.status = NewestFirmware::Status::NoFiles;
  for (const std::string& name : names) {
    const std::uint16_t version = FirmwareVersionOfName(name);
    // Only a lower version is passed over, so an equal one replaces the earlier find.
    if (result.status == NewestFirmware::Status::Found && version < result.version) continue;
    result.status = NewestFirmware::Status::Found;
    result.version = version;
    result.path = folder / name;
  }
  return result;
}

std::string NotFoundReason(const NewestFirmware& result, const std::filesystem::path& folder) {
  switch (result.status) {
    case NewestFirmware::Status::Found:
      return {};
    case NewestFirmware::Status::NotConfigured:
      return "No firmware folder is set.";
    case NewestFirmware::Status::NoFolder:
      return "The folder " + folder.string() + " does not exist.";
    case NewestFirmware::Status::NoFiles:
      return "The folder " + folder.string() + " holds no .hex file.";
  }
  return {};
}

}  // namespace quorvel
