// The folder settings of "Settings": the firmware folders the device catalogue names and the
// measurement folder, with their Windows defaults (MapWindowsFolder turns them into this system's
// form). Read and written here for the GUI and quorvelctl alike; a missing value is never created
// by a read.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>

#include "devices/DeviceCatalogue.h"

namespace quorvel {

// A firmware folder goes by the type code of the first catalogue row that names its setting, as
// its main folder or its front end's.
constexpr int FirmwareFolderId(std::uint16_t type, bool frontEnd) {
  return 1 + 2 * type + (frontEnd ? 1 : 0);
}

enum class Folder : int {
  Measurements = 0,
  // Every family's folders have an id (FirmwareFolderId); these are names for those picked by hand.
  PMFirmware = FirmwareFolderId(device_type::kPalvaMotion, false),
  CSFirmware = FirmwareFolderId(device_type::kBiocideSensor, false),
  VOQFirmware = FirmwareFolderId(device_type::kVOQ, false),
  VOQLightFirmware = FirmwareFolderId(device_type::kVOQLight, false),
  VOQAtmosFirmware = FirmwareFolderId(device_type::kVOQAtmos, false),
  VOQFrontend = FirmwareFolderId(device_type::kVOQ, true),
  VOQLightFrontend = FirmwareFolderId(device_type::kVOQLight, true),
};

struct FolderSetting {
  Folder folder;
  const char* key;
  const char* windowsDefault;
  const char* label;  // the row's caption in "Pfade"
  bool firmware;      // holds "*.hex" files
};

// Every folder setting, as "Pfade" lists them: the main firmware folders of the catalogue's rows in
// their order, then their front ends' folders, then the measurements. Made from the catalogue in
// force at the first call.
std::span<const FolderSetting> FolderSettings();
inline const std::span<const FolderSetting> kFolderSettings = FolderSettings();

const FolderSetting& FolderSettingOf(Folder folder);
// The row of a setting's key, or nullptr.
const FolderSetting* FolderSettingOfKey(const char* key);

// The text stored for the setting (unmapped), or nothing when it is missing.
std::optional<QString> StoredFolder(const FolderSetting& setting);
// The standard default in this system's form.
QString DefaultFolder(const FolderSetting& setting);
// What a reader uses: the stored text, else the default; mapped to this system.
QString EffectiveFolder(const FolderSetting& setting);

// Store 'folder', or remove the setting (back to its default) when nothing is given. False when
// the settings file could not be written.
[[nodiscard]] bool WriteFolder(const FolderSetting& setting, const std::optional<QString>& folder);

enum class FolderState {
  Present,
  Missing,     // empty, no such folder, or not a folder
  NoFirmware,  // a firmware folder without any "*.hex" file
};
FolderState CheckFolder(const FolderSetting& setting, const QString& folder);
// "nicht vorhanden" / "keine Firmware"; empty when present.
QString FolderStateText(FolderState state);

}  // namespace quorvel
