#include "gui/base/JobHistory.h"

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QSettings>
#include <QStatusBar>
#include <QThreadPool>
#include <filesystem>
#include <iostream>

#include "firmware/HexFile.h"
#include "history/HistoryLog.h"
#include "history/HistoryStore.h"
#include "history/JobFacts.h"
#include "link/UsbLink.h"
#include "settings/SettingsKeys.h"

namespace quorvel {
namespace {

constexpr int kNoticeMs = 15000;

// One thread, so the records reach the databases in the order the jobs ended.
QThreadPool& Writer() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool(qApp);  // goes with the application, after waiting for its work
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}

void Tell(const QString& text) {
  std::cerr << "quorvel: history: " << text.toStdString() << "\n";
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* main = qobject_cast<QMainWindow*>(w)) {
      main->statusBar()->showMessage(QStringLiteral("Verlauf: ") + text, kNoticeMs);
      return;
    }
  }
}

}  // namespace

UsbPlace PlaceOf(const CUsbLink& link) {
  return {.port = link.PortPath(), .usbSerial = link.UsbSerial()};
}

void RecordGuiJob(const GuiJob& job) {
  history::Record r;
  r.operation = job.operation;
  r.port = job.place.port;
  r.usbSerial = job.place.usbSerial;
  history::TakeDevice(r, job.device);
  r.versionBefore = history::VersionText(job.versionBefore);
  r.versionAfter = history::VersionText(job.versionAfter);
  if (job.operation == history::Operation::Flash ||
      job.operation == history::Operation::FlashFrontEnd) {
    r.target = job.operation == history::Operation::Flash ? "main" : "frontend";
    // The file as programmed: its data's size and CRC-32 (a refused file has none to give).
    if (!job.file.empty() && job.image) history::TakeImage(r, job.file, *job.image);
  }
  if (r.filePath.empty()) r.filePath = job.file;
  r.result = job.result;
  r.reason = job.reason;
  r.durationMs = std::uint64_t(std::max<std::int64_t>(job.elapsedMs, 0));
  // The time is the job's end, taken here rather than when the writer gets to it.
  history::Stamp(r);
  QSettings s(QLatin1String(settings::kOrganization), QLatin1String(settings::kApplication));
  s.beginGroup(QLatin1String(settings::kGroup));
  const std::string line =
      s.value(QLatin1String(settings::kHistoryDatabase)).toString().trimmed().toStdString();
  Writer().start([r, line] {
    const std::string notice = history::RecordJob(r, {.lineUrl = line});
    if (notice.empty()) return;
    QMetaObject::invokeMethod(
        qApp, [text = QString::fromStdString(notice)] { Tell(text); }, Qt::QueuedConnection);
  });
}

void WaitForGuiJobRecords() {
  Writer().waitForDone();
}

}  // namespace quorvel
