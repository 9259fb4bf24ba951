/*
 * Reads and writes the program's settings through two helpers that open a QSettings object for
 * each call, so no state is kept here between calls. The typed functions choose group, key and
 * default, and turn unreadable numbers into something usable.
 */
#include "gui/base/AppSettings.h"

#include <QDir>
#include <QSettings>
#include <QStringList>

#include "settings/SettingsKeys.h"

namespace quorvel {
namespace {

QVariant Read(const char* group, const char* key, const QVariant& fallback) {
  QSettings s(settings::kOrganization, settings::kApplication);
  s.beginGroup(group);
  return s.value(key, fallback);
}

bool Write(const char* group, const char* key, const QVariant& value) {
  QSettings s(settings::kOrganization, settings::kApplication);
  s.beginGroup(group);
  s.setValue(key, value);
  s.endGroup();
  // setValue only changes the value in memory. Without sync, the status would be taken before the
  // file is written, and a read-only folder would go unnoticed.
  s.sync();
  return s.status() == QSettings::NoError;
}

}  // namespace

QString ReadFolder(Folder folder) {
  const FolderSetting& s = FolderSettingOf(folder);
  return MapWindowsFolder(
      Read(settings::kGroup, s.key, QString::fromLatin1(s.windowsDefault)).toString());
}

QString ReadSettingText(const char* key) {
  return Read(settings::kGroup, key, QString()).toString();
}

int ReadViewStyle() {
  bool ok = false;
  const int style =
      Read(settings::kGroup, settings::kViewStyle, settings::kDefaultViewStyle).toInt(&ok);
  // Covers a stored value that is not a number; a missing one already came back as the default.
  // Any number is returned as it is.
  return ok ? style : settings::kDefaultViewStyle;
}

bool WriteViewStyle(int style) {
  return Write(settings::kGroup, settings::kViewStyle, style);
}

int ReadApplicationLook() {
  bool ok = false;
  const int look =
      Read(settings::kWorkspaceGroup, settings::kApplicationLook, settings::kDefaultApplicationLook)
          .toInt(&ok);
  return ok ? look : settings::kDefaultApplicationLook;
}

bool WriteApplicationLook(int look) {
  return Write(settings::kWorkspaceGroup, settings::kApplicationLook, look);
}

QList<int> ReadHiddenToolbarButtons() {
  QList<int> ids;
  const QStringList stored =
      Read(settings::kWorkspaceGroup, settings::kHiddenToolbarButtons, QStringList())
          .toStringList();
  for (const QString& text : stored) {
    bool ok = false;
    const int id = text.toInt(&ok);
    // Entries that are not numbers are dropped one by one: "126", "x", "131" gives 126 and 131.
    if (ok) ids << id;
  }
  return ids;
}

bool WriteHiddenToolbarButtons(const QList<int>& commandIds) {
  QStringList texts;
  // Stored as a list of texts, the form ReadHiddenToolbarButtons parses.
  for (int id : commandIds) texts << QString::number(id);
  return Write(settings::kWorkspaceGroup, settings::kHiddenToolbarButtons, texts);
}

QString SettingsFileName() {
  return QSettings(settings::kOrganization, settings::kApplication).fileName();
}

}  // namespace quorvel
