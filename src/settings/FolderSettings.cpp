/*
 * Builds one table of folder settings from the device catalogue, and finds, reads, writes and
 * checks folders through its rows. The table does not change once built, so the rows, pointers and
 * spans handed out stay valid. Reading takes the stored text or else the default and maps it on
 * the way out; writing stores the text as given, unmapped.
 */
#include "settings/FolderSettings.h"

#include <QSettings>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "firmware/FirmwareFolders.h"
#include "settings/FolderMapping.h"
#include "settings/SettingsKeys.h"

namespace quorvel {

namespace {

constexpr char kBinaries[] = R"(C:\ARVELON\Binaries\)";

struct FolderTable {
  std::deque<std::string> texts;  // what the settings point at; a deque never moves them
  std::vector<FolderSetting> settings;

  const char* Keep(std::string text) { return texts.emplace_back(std::move(text)).c_str(); }
  // Adds a row's main or front end folder unless the row names no setting for it. The first row to
  // name a key decides its id, folder and label.
  void AddFirmware(const DeviceRow& row, bool frontEnd) {
    const std::string_view key = frontEnd ? row.frontEndFirmwareSetting : row.mainFirmwareSetting;
    if (key.empty()) return;
    for (const FolderSetting& s : settings)
      if (key == s.key) return;  // a front end two families share
    const std::string_view folder = frontEnd ? row.frontEndFirmwareFolder : row.mainFirmwareFolder;
    std::string name(row.name);
    if (frontEnd) {
      // The label prefers the front end's own catalogue name; without such a row it is built from
      // the device, as in "X Frontend Firmware".
      const DeviceRow* frontEndRow = FindDeviceRow(row.frontEndType);
      name = frontEndRow != nullptr ? std::string(frontEndRow->name) : name + " Frontend";
    }
    // The id keeps main and front end apart and leaves 0 to the measurements: type 3 gives 7 for
    // main and 8 for the front end.
    settings.push_back({Folder(FirmwareFolderId(row.type, frontEnd)), Keep(std::string(key)),
                        Keep(kBinaries + std::string(folder)), Keep(name + " Firmware"), true});
  }
};

// A local static is built at the first call, so kFolderSettings can already use it while globals
// are being initialised.
const FolderTable& Folders() {
  static const FolderTable table = [] {
    FolderTable t;
    // Two passes put all main folders before the front ends, and a key used as both stays a main
    // folder.
    for (const DeviceRow& row : DeviceRows()) t.AddFirmware(row, false);
    for (const DeviceRow& row : DeviceRows()) t.AddFirmware(row, true);
    t.settings.push_back(
        {Folder::Measurements, "Measurements", R"(C:\ARVELON\Measurements)", "Messungen", false});
    return t;
  }();
  return table;
}

}  // namespace

std::span<const FolderSetting> FolderSettings() {
  return Folders().settings;
}

const FolderSetting& FolderSettingOf(Folder folder) {
  for (const FolderSetting& s : FolderSettings())
    if (s.folder == folder) return s;
  return FolderSettings().front();  // unreachable for the folders the table names
}

const FolderSetting* FolderSettingOfKey(const char* key) {
  for (const FolderSetting& s : FolderSettings())
    if (std::strcmp(s.key, key) == 0) return &s;
  return nullptr;
}

// A stored empty text is not the same as a missing value: it comes back as "", and EffectiveFolder
// then does not fall back to the default.
std::optional<QString> StoredFolder(const FolderSetting& setting) {
  QSettings s(settings::kOrganization, settings::kApplication);
  s.beginGroup(settings::kGroup);
  const QVariant value = s.value(QLatin1String(setting.key));
  if (!value.isValid()) return std::nullopt;
  return value.toString();
}

QString DefaultFolder(const FolderSetting& setting) {
  return MapWindowsFolder(QString::fromLatin1(setting.windowsDefault));
}

QString EffectiveFolder(const FolderSetting& setting) {
  const std::optional<QString> stored = StoredFolder(setting);
  return stored ? MapWindowsFolder(*stored) : DefaultFolder(setting);
}

bool WriteFolder(const FolderSetting& setting, const std::optional<QString>& folder) {
  QSettings s(settings::kOrganization, settings::kApplication);
  s.beginGroup(settings::kGroup);
  if (folder)
    s.setValue(QLatin1String(setting.key), *folder);
  else
    s.remove(QLatin1String(setting.key));
  s.endGroup();
  // The sync forces the write now, so that the status below tells whether it succeeded.
  s.sync();
  return s.status() == QSettings::NoError;
}

// The firmware search doubles as the test for existence: NoFiles means the folder is there, which
// is enough for the measurement folder.
FolderState CheckFolder(const FolderSetting& setting, const QString& folder) {
  const std::filesystem::path path(folder.toStdString());
  const NewestFirmware found = FindNewestFirmware(path);
  switch (found.status) {
    case NewestFirmware::Status::NotConfigured:
    case NewestFirmware::Status::NoFolder:
      return FolderState::Missing;
    case NewestFirmware::Status::NoFiles:
      return setting.firmware ? FolderState::NoFirmware : FolderState::Present;
    case NewestFirmware::Status::Found:
      return FolderState::Present;
  }
  return FolderState::Missing;
}

QString FolderStateText(FolderState state) {
  switch (state) {
    case FolderState::Present:
      return {};
    case FolderState::Missing:
      return QStringLiteral("nicht vorhanden");
    case FolderState::NoFirmware:
      return QStringLiteral("keine Firmware");
  }
  return {};
}

}  // namespace quorvel
