// The program's settings: each read passes its default and nothing is created; only the view style,
// the application look and the hidden toolbar buttons are written here (the folders by "Pfade",
// settings/FolderSettings.h). A write reports
// whether it reached the settings file (false e.g. for a read-only configuration folder).
#pragma once

#include <QList>
#include <QString>

#include "settings/FolderMapping.h"
#include "settings/FolderSettings.h"

namespace quorvel {

// The folder's setting, or its default; either one mapped to this system.
QString ReadFolder(Folder folder);

// A text value of "Settings" (empty when missing).
QString ReadSettingText(const char* key);

int ReadViewStyle();
[[nodiscard]] bool WriteViewStyle(int style);
int ReadApplicationLook();
[[nodiscard]] bool WriteApplicationLook(int look);
// Command numbers of the toolbar buttons the user hid.
QList<int> ReadHiddenToolbarButtons();
[[nodiscard]] bool WriteHiddenToolbarButtons(const QList<int>& commandIds);

// The file the settings live in, for messages.
QString SettingsFileName();

}  // namespace quorvel
