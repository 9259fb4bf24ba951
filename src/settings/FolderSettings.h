// The folder settings of "Settings": the firmware folders of each family and the measurement
// folder, with their Windows defaults (MapWindowsFolder turns them into this system's form). Read
// and written here for the GUI and quorvelctl alike; a missing value is never created by a read.
#pragma once

#include <QString>
#include <optional>

namespace quorvel {

enum class Folder {
  PMFirmware,
  VOQFirmware,
  VOQLightFirmware,
  VOQAtmosFirmware,
  CSFirmware,
  VOQFrontend,
  VOQLightFrontend,
  Measurements,
};

struct FolderSetting {
  Folder folder;
  const char* key;
  const char* windowsDefault;
  const char* label;  // the row's caption in "Pfade"
  bool firmware;      // holds "*.hex" files
};

inline constexpr FolderSetting kFolderSettings[] = {
    {Folder::PMFirmware, "PMFirmwarePath", R"(C:\ARVELON\Binaries\PM)", "PALVA Motion Firmware",
     true},
    {Folder::CSFirmware, "CSFirmwarePath", R"(C:\ARVELON\Binaries\CS)", "Biocide Sensor Firmware",
     true},
    {Folder::VOQFirmware, "VOQFirmwarePath", R"(C:\ARVELON\Binaries\VOQ)", "VOQ Firmware", true},
    {Folder::VOQLightFirmware, "VOQLightFirmwarePath", R"(C:\ARVELON\Binaries\VOQLight)",
     "VOQLight Firmware", true},
    {Folder::VOQAtmosFirmware, "VOQAtmosFirmwarePath", R"(C:\ARVELON\Binaries\VOQAtmos)",
     "VOQ Atmos Firmware", true},
    {Folder::VOQFrontend, "VOQFrontendPath", R"(C:\ARVELON\Binaries\VOQFE)",
     "VOQ Frontend Firmware", true},
    {Folder::VOQLightFrontend, "VOQLightFrontendPath", R"(C:\ARVELON\Binaries\VOQLightFE)",
     "VOQLight Frontend Firmware", true},
    {Folder::Measurements, "Measurements", R"(C:\ARVELON\Measurements)", "Messungen", false},
};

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
