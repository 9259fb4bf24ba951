#include "gui/firmware/FirmwareDialogCommon.h"

#include "gui/app/AppSettings.h"

namespace quorvel {

std::filesystem::path FirmwareFolderOfSetting(std::string_view key) {
  for (const FolderSetting& s : kFolderSettings) {
    if (key != s.key) continue;
    const QString folder = ReadFolder(s.folder);
    return std::filesystem::path(folder.toStdString());
  }
  return {};
}

QWidget* DialogControl(QWidget* dialog, int id) {
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    const QVariant v = w->property("controlId");
    if (v.isValid() && v.toInt() == id) return w;
  }
  return nullptr;
}

QString VersionText(const QString& name, std::uint16_t version) {
  return QStringLiteral("%1 %2").arg(name, VersionText(version));
}

QString VersionText(std::uint16_t version) {
  return QStringLiteral("%1.%2").arg(version >> 8).arg(version & 0xFF);
}

void ShowProgress(QProgressBar& bar, const UpdateProgress& progress) {
  if (bar.maximum() != progress.maximum) bar.setRange(0, progress.maximum);
  bar.setValue(progress.value);
  switch (progress.phase) {
    case 1:
      bar.setFormat(QStringLiteral("1/2 Programming  %p%"));
      break;
    case 2:
      bar.setFormat(QStringLiteral("2/2 Verifying  %p%"));
      break;
    default:
      bar.setFormat(QStringLiteral("%p%"));
      break;
  }
}

}  // namespace quorvel
