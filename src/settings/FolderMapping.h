// The one place where the Windows folder layout becomes this system's: "C:\ARVELON\..." lives
// under "<home>/ARVELON/...", and a relative Windows path keeps its place with '/' separators.
// Anything else (a path already in this system's form) is returned unchanged.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace quorvel {

QString MapWindowsFolder(const QString& path, const QString& home);
QString MapWindowsFolder(const QString& path);

// The measurement folder (the setting "Measurements", settings/FolderSettings.h) as a reader uses
// it.
std::string ReadMeasurementFolder();
// The folder a firmware setting ("VOQFirmwarePath", ...) names as a reader uses it; "" for an
// unknown key or an empty setting.
std::string ReadFirmwareFolder(std::string_view key);

}  // namespace quorvel
