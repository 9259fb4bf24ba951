/*
 * Checks a firmware file before any device traffic and shows a running update in a progress bar.
 * CheckFirmwareFile reads the hex file once, lets FileRefusal judge it, then tests it against the
 * flash ranges, and hands out an image only when nothing was refused. FirmwareRunWatcher polls a
 * run from a Qt timer: Watch arms it, each state change goes to one callback, and a final state
 * ends the watch and goes to the other. The remaining helpers turn settings, versions and
 * programmer results into paths and text.
 */
#include "gui/firmware/FirmwareDialogCommon.h"

#include "firmware/Dfu.h"
#include "gui/base/AppSettings.h"
#include "gui/firmware/FirmwareDialogIds.h"

namespace quorvel {

std::filesystem::path FirmwareFolderOfSetting(std::string_view key) {
  for (const FolderSetting& s : kFolderSettings) {
    if (key != s.key) continue;
    const QString folder = ReadFolder(s.folder);
    return std::filesystem::path(folder.toStdString());
  }
  // An unknown key gives the same empty path as an empty setting.
  return {};
}

QWidget* DialogControl(QWidget* dialog, int id) {
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    const QVariant v = w->property("controlId");
    // An invalid QVariant converts to 0, so without isValid() a widget lacking the property would
    // match id 0.
    if (v.isValid() && v.toInt() == id) return w;
  }
  return nullptr;
}

QString VersionText(const QString& name, std::uint16_t version) {
  return QStringLiteral("%1 %2").arg(name, VersionText(version));
}

// Both bytes print as decimal without padding: 0x010A gives "1.10".
QString VersionText(std::uint16_t version) {
  return QStringLiteral("%1.%2").arg(version >> 8).arg(version & 0xFF);
}

QString FileRefusal(const std::filesystem::path& path, const HexImage& image) {
  const QString name = QString::fromStdString(path.filename().string());
  if (!image.ok()) {
    const QString what = QString::fromStdString(image.damage->what);
    if (image.damage->line == 0) return name + QStringLiteral(": ") + what;
    return QStringLiteral("%1, line %2: %3").arg(name).arg(image.damage->line).arg(what);
  }
  // Programming it would erase the device and leave it without firmware.
  if (image.dataBytes() == 0) return name + QStringLiteral(": no data to program");
  return {};
}

CheckedFirmware CheckFirmwareFile(const std::filesystem::path& path,
                                  const std::vector<FlashRange>& flash) {
  // 16-bit addresses go where the bootloaders place them: the start of their flash.
  HexImage image = CheckHexFile(path, flash.empty() ? DfuFlashBase : flash.front().start);
  CheckedFirmware checked;
  checked.refusal = FileRefusal(path, image);
  // An empty 'flash' means the layout is unknown, and the fit is then not tested.
  if (checked.refusal.isEmpty() && !flash.empty()) {
    if (auto problem = FitProblem(image, flash))
      checked.refusal = QString::fromStdString(path.filename().string()) + QStringLiteral(": ") +
                        QString::fromStdString(*problem);
  }
  checked.lines = int(image.lines);
  // Moved out last, because the checks above still read the image.
  if (checked.refusal.isEmpty()) checked.image = std::make_shared<const HexImage>(std::move(image));
  return checked;
}

QString ProgrammerReason(const CBootloaderInterface& programmer) {
  if (programmer.LastResult() == FirmwareResult::Ok) return {};
  if (programmer.LastDetail().empty()) return QString::fromUtf8(ToString(programmer.LastResult()));
  return QString::fromStdString(programmer.LastDetail());
}

QString WithReason(const char* text, const QString& reason) {
  const QString message = QString::fromUtf8(text);
  return reason.isEmpty() ? message : message + u'\n' + reason;
}

void ShowProgress(QProgressBar& bar, const UpdateProgress& progress) {
  // QProgressBar ignores a value outside its range, so a new maximum has to be set before the
  // value.
  if (bar.maximum() != progress.maximum) bar.setRange(0, progress.maximum);
  bar.setValue(progress.value);
  // Phase numbers do not follow the order shown: 3 is step one, 1 is step two, 2 is step three.
  switch (progress.phase) {
    case 3:
      // The erase has no measure of its own: the time so far shows it is under way.
      bar.setFormat(QStringLiteral("1/3 Erasing  %1 s").arg(progress.erasingMs / 1000));
      break;
    case 1:
      bar.setFormat(QStringLiteral("2/3 Programming  %p%"));
      break;
    case 2:
      bar.setFormat(QStringLiteral("3/3 Verifying  %p%"));
      break;
    default:
      bar.setFormat(QStringLiteral("%p%"));
      break;
  }
}

FirmwareRunWatcher::FirmwareRunWatcher(QProgressBar& bar, StateCall showState, StateCall finish)
    : bar_(bar), showState_(std::move(showState)), finish_(std::move(finish)) {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
}

void FirmwareRunWatcher::Watch(CFirmwareUpdateRun& run, UpdateState shown) {
  run_ = &run;
  // Keeps the first tick from reporting a state the dialog already shows.
  shown_ = shown;
  ShowProgress(bar_, run.Progress());
  timer_.start(fw_ids::kUpdateTimerMs);
}

void FirmwareRunWatcher::Stop() {
  timer_.stop();
  run_ = nullptr;
}

void FirmwareRunWatcher::Tick() {
  if (run_ == nullptr || !timer_.isActive()) return;
  const UpdateState state = run_->State();
  if (IsFinal(state)) {
    // Stopping comes first because finish_ may destroy the run, as CInstallFirmware::Finish does;
    // no later tick may reach the old pointer.
    Stop();
    finish_(state);
    return;
  }
  // States that come and go between two ticks are not reported.
  if (state != shown_) {
    shown_ = state;
    showState_(state);
  }
  ShowProgress(bar_, run_->Progress());
}

}  // namespace quorvel
