#include "settings/FolderSettings.h"

#include <QSettings>
#include <cstring>

#include "firmware/FirmwareFolders.h"
#include "settings/FolderMapping.h"
#include "settings/SettingsKeys.h"

namespace quorvel {

const FolderSetting& FolderSettingOf(Folder folder) {
  for (const FolderSetting& s : kFolderSettings)
    if (s.folder == folder) return s;
  return kFolderSettings[0];  // unreachable: the table names every folder
}

const FolderSetting* FolderSettingOfKey(const char* key) {
  for (const FolderSetting& s : kFolderSettings)
    if (std::strcmp(s.key, key) == 0) return &s;
  return nullptr;
}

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
  s.sync();
  return s.status() == QSettings::NoError;
}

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
