// The one place where the Windows folder layout becomes this system's: "C:\ARVELON\..." lives
// under "<home>/ARVELON/...", and a relative Windows path keeps its place with '/' separators.
// Anything else (a path already in this system's form) is returned unchanged.
#pragma once

#include <QString>
#include <string>

namespace quorvel {

QString MapWindowsFolder(const QString& path, const QString& home);
QString MapWindowsFolder(const QString& path);

// The measurement folder (the setting "Measurements", settings/FolderSettings.h) as a reader uses
// it.
std::string ReadMeasurementFolder();

}  // namespace quorvel
