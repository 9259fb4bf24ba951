// Command numbers of the menus and the toolbar. The numbers are those of the original resources,
// so every module refers to a command by the same number.
#pragma once

namespace quorvel::cmd {

// View styles, popup "Anwendungsdarstellung".
inline constexpr int kViewStyleDevelopment = 32776;
inline constexpr int kViewStyleService = 32777;
inline constexpr int kViewStyleProduction = 32778;
inline constexpr int kViewStylePresentation = 32779;
inline constexpr int kPaths = 32781;  // "Pfade": the folder settings

// Device window commands, menu "&Datei" (handled by the chart view).
inline constexpr int kProgramDevice = 32773;         // "Gerät programmieren..."
inline constexpr int kSaveSettingsInDevice = 32775;  // "Einstellungen im Gerät speichern..."
inline constexpr int kUploadFromFlash = 32784;       // "Von externem Flash &hochladen..."
inline constexpr int kFileSave = 57603;              // "S&peichern" (the document's save)
inline constexpr int kFileOpen = 57601;              // "Ö&ffnen...": a measurement file
inline constexpr int kFileClose = 57602;
inline constexpr int kAppExit = 57665;

// Frame furniture.
inline constexpr int kCustomizeToolbar = 126;
inline constexpr int kWindowManager = 131;  // "&Fenster..."
// Opens the connected device's window again (the device is asked to identify itself again).
inline constexpr int kReopenDeviceWindow = 32800;
// "Firmware installieren...": the bootloader-mode installation for a device waiting in its
// bootloader (after its dialog was closed, nothing else would offer it again).
inline constexpr int kInstallFirmware = 32801;
// "&Verlauf...": the production record of every flash, upload, erase and save.
inline constexpr int kHistoryWindow = 32802;
inline constexpr int kViewToolbar = 59392;
inline constexpr int kViewStatusBar = 59393;
inline constexpr int kAppAbout = 57664;

// Application looks.
inline constexpr int kFirstLook = 205;
inline constexpr int kLastLook = 219;

// Resource and dialog numbers the shell uses.
inline constexpr int kMainMenu = 128;
inline constexpr int kDocumentMenu = 130;
inline constexpr int kStatusBarId = 59393;
inline constexpr int kServicePasswordDialog = 320;
inline constexpr int kServicePasswordEdit = 1098;
inline constexpr int kAboutDialog = 100;
inline constexpr int kPollTimerMs = 1000;

}  // namespace quorvel::cmd
