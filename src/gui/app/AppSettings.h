// The program's settings: each read passes its default and nothing is created; only the view style,
// the application look and the hidden toolbar buttons are ever written here. A write reports
// whether it reached the settings file (false e.g. for a read-only configuration folder).
#pragma once

#include <QList>
#include <QString>

#include "settings/FolderMapping.h"

namespace quorvel {

// The folders the settings name.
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
  // The default the bootloader-mode installation passes instead, or nullptr when it reads none.
  const char* installationDefault;
};

inline constexpr FolderSetting kFolderSettings[] = {
    {Folder::PMFirmware, "PMFirmwarePath", R"(C:\ARVELON\Binaries\PM)", R"(Binaries\PM)"},
    {Folder::VOQFirmware, "VOQFirmwarePath", R"(C:\ARVELON\Binaries\VOQ)", R"(Binaries\VOQ)"},
    {Folder::VOQLightFirmware, "VOQLightFirmwarePath", R"(C:\ARVELON\Binaries\VOQLight)",
     R"(Binaries\VOQLight)"},
    {Folder::VOQAtmosFirmware, "VOQAtmosFirmwarePath", R"(C:\ARVELON\Binaries\VOQAtmos)",
     R"(Binaries\VOQAtmos)"},
    {Folder::CSFirmware, "CSFirmwarePath", R"(C:\ARVELON\Binaries\CS)", nullptr},
    {Folder::VOQFrontend, "VOQFrontendPath", R"(C:\ARVELON\Binaries\VOQFE)", nullptr},
    {Folder::VOQLightFrontend, "VOQLightFrontendPath", R"(C:\ARVELON\Binaries\VOQLightFE)",
     nullptr},
    {Folder::Measurements, "Measurements", R"(C:\ARVELON\Measurements)", nullptr},
};

enum class FolderDefault { Standard, Installation };

// MapWindowsFolder (settings/FolderMapping.h) turns each into this system's form.

// The folder's setting, or its default; either one mapped to this system.
QString ReadFolder(Folder folder, FolderDefault which = FolderDefault::Standard);
const FolderSetting& FolderSettingOf(Folder folder);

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
