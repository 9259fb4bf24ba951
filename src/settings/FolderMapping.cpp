/*
 * Turns Windows folder texts into paths below the given home folder. The two readers go through
 * EffectiveFolder, so what they return has already been mapped.
 */
#include "settings/FolderMapping.h"

#include <QDir>

#include "settings/FolderSettings.h"

namespace quorvel {
namespace {

constexpr char kWindowsRoot[] = R"(C:\ARVELON)";
constexpr char kLinuxRoot[] = "ARVELON";

}  // namespace

QString MapWindowsFolder(const QString& path, const QString& home) {
  const QString root = QString::fromLatin1(kWindowsRoot);
  // The character after the root must be a separator or the end, so a sibling folder whose name
  // merely begins like the root is not moved under home.
  const bool underRoot =
      path.startsWith(root, Qt::CaseInsensitive) &&
      (path.size() == root.size() || path[root.size()] == u'\\' || path[root.size()] == u'/');
  if (underRoot) {
    QString rest = path.mid(root.size());
    rest.replace(u'\\', u'/');
    return QDir::cleanPath(home + u'/' + QLatin1String(kLinuxRoot) + rest);
  }
  // A path that has '/' or a drive letter keeps its form: "a\b" becomes "a/b", while "D:\a" stays.
  const bool windowsRelative =
      path.contains(u'\\') && !path.contains(u'/') && !(path.size() >= 2 && path[1] == u':');
  if (windowsRelative) {
    QString mapped = path;
    mapped.replace(u'\\', u'/');
    return mapped;
  }
  return path;
}

QString MapWindowsFolder(const QString& path) {
  return MapWindowsFolder(path, QDir::homePath());
}

std::string ReadMeasurementFolder() {
  return EffectiveFolder(FolderSettingOf(Folder::Measurements)).toStdString();
}

std::string ReadFirmwareFolder(std::string_view key) {
  const FolderSetting* setting = FolderSettingOfKey(std::string(key).c_str());
  if (setting == nullptr || !setting->firmware) return {};
  return EffectiveFolder(*setting).toStdString();
}

}  // namespace quorvel
