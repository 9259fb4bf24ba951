// Faults end to end: the application on a simulated device through the real link and reader
// thread, real widgets, the device's fault knobs turned while it streams, uploads or erases, and a
// disk that fills while a measurement file is written. Each case checks what the user is told,
// that what was written so far is closed and readable, and that the device works again after.
#include <sys/resource.h>

#include <QDir>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include "chart/MeasureChannel.h"
#include "doc/QuorvelDoc.h"
#include "gui/app/ChildFrame.h"
#include "gui/app/GuiTestEnv.h"
#include "gui/app/MainFrame.h"
#include "gui/app/MdiDocumentHost.h"
#include "gui/app/QuorvelApp.h"
#include "gui/app/SimAppRig.h"
#include "gui/base/CommandIds.h"
#include "gui/base/MessageBoxes.h"
#include "gui/chart/QuorvelView.h"
#include "gui/measure/UploadMeasurementDlg.h"
#include "measure/MeasurementFile.h"
#include "settings/SettingsKeys.h"
#include "sim/SimBackend.h"

using namespace quorvel;
using namespace quorvel::testing;

namespace {

constexpr int kWaitMs = 20000;

// Two messages no device sends (ids 0xEE and 0xEF, kind 0xF), one with an odd stray byte after it.
constexpr std::uint8_t kStrayMessages[] = {0x02, 0xEE, 0x00, 0xF0, 0x03, 0xEF,
                                           0x00, 0xF0, 0x34, 0x12, 0x99};

// The samples a report counts ("Total no. of samples: = N").
int ReportedSamples(const QString& report) {
  static const QRegularExpression total(QStringLiteral("Total no. of samples: = (\\d+)\r\n"));
  const auto m = total.match(report);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Files larger than 'bytes' cannot be written while it lives (EFBIG, as a full disk gives ENOSPC):
// the program's real writes fail where the disk would be full.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

}  // namespace

class FaultMatrixTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { testing::ClearSettings(); }

  // A device answers within a millisecond: the reopened window must still get the channel count
  // that its own request brings.
  void reopenedWindowBuildsItsChartOnAQuickDevice() {
    QTemporaryDir dir;
    SimApp a(SimFamily::VOQ, dir.path());
    QVERIFY(a.WaitForChart());
    for (int round = 0; round < 3; ++round) {
      a.Window()->close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QAction* reopen = a.Frame().Action(cmd::kReopenDeviceWindow);
      QTRY_VERIFY_WITH_TIMEOUT(reopen->isEnabled(), 3000);
      reopen->trigger();
      QVERIFY2(a.WaitForChart(), qPrintable(QStringLiteral("round %1").arg(round)));
      QVERIFY(a.Streaming());
    }
  }

  // Messages the tool does not know and lost packets cost only what they carried.
  void strayMessagesAndLostPacketsWhileStreamingLeaveTheChartRunning() {
    QTemporaryDir dir;
    SimApp a(SimFamily::VOQ, dir.path());
    QVERIFY(a.WaitForChart());
    QVERIFY(a.Streaming());
    a.Device([](SimDevice& d) {
      d.Faults().dropEveryNthInPacket = 7;
      d.InjectGarbage(kStrayMessages);
    });
    QVERIFY(a.Streaming());
    a.Device([](SimDevice& d) {
      d.InjectGarbage(kStrayMessages);
      d.Faults().dropEveryNthInPacket = 0;
    });
    QVERIFY(a.Streaming());
    QVERIFY(a.Window()->DeviceConnected());
    QVERIFY(a.boxes.texts.isEmpty());
  }

  // A length outside 2..32 can no longer be framed: the link takes it for a lost connection, the
  // window says so, and the next poll connects again from a clean receive ring.
  void aBadLengthWordCostsTheConnectionWhichComesBack() {
    QTemporaryDir dir;
    SimApp a(SimFamily::VOQ, dir.path());
    QVERIFY(a.WaitForChart());
    QVERIFY(a.Streaming());
    CChildFrame* window = a.Window();
    QSignalSpy titles(window, &QWidget::windowTitleChanged);
    a.Device([](SimDevice& d) {
      const std::uint8_t badLength[] = {0xFF, 0x35, 0x02, 0xF0};
      d.InjectGarbage(badLength);
    });
    QTRY_VERIFY_WITH_TIMEOUT(titles.size() >= 2, kWaitMs);
    QVERIFY(titles[0][0].toString().endsWith(QStringLiteral("(getrennt)")));
    QTRY_VERIFY_WITH_TIMEOUT(window->DeviceConnected(), kWaitMs);
    QVERIFY(
        a.Frame().statusBar()->currentMessage().endsWith(QStringLiteral("Gerät wieder verbunden")));
    QCOMPARE(a.Window(), window);
    QVERIFY(a.Streaming());
    QVERIFY(a.boxes.texts.isEmpty());
  }

  // Lost blocks are missing from the file; the records that arrived are whole (blocks of whole
  // records: a block lost from a log streamed through records leaves no way to find the next
  // record's start). The report says the upload is incomplete; should the end of the upload be
  // lost as well, Cancel or the silence closes the file and writes its report.
  void strayMessagesAndLostPacketsWhileUploadingKeepWholeRecords() {
    QTemporaryDir dir;
    SimApp a(SimFamily::VOQ, dir.path(),
             SimOptions{.flashSequences = 3, .flashSamplesPerChannel = 3000});
    QVERIFY(a.WaitForChart());
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    QSignalSpy ended(d, &CUploadMeasurementDlg::uploadEnded);
    a.Device([](SimDevice& dev) {
      dev.Faults().dropEveryNthInPacket = 9;
      dev.Faults().uploadWholeRecords = true;
      dev.InjectGarbage(kStrayMessages);
    });
    QTest::mouseClick(d->Button(upload_dlg::kUpload), Qt::LeftButton);
    auto written = [&] {
      const QStringList mts = QDir(dir.path()).entryList({"*.mts"}, QDir::Files);
      return mts.isEmpty() ? qint64(0) : QFileInfo(dir.path() + "/" + mts[0]).size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(written() > 1000, kWaitMs);
    a.Device([](SimDevice& dev) { dev.InjectGarbage(kStrayMessages); });
    // The file stops growing once the device has sent its whole log.
    qint64 last = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
          if (!ended.isEmpty()) return true;
          const qint64 now = written();
          const bool still = now == last;
          last = now;
          QTest::qWait(400);
          return still;
        },
        kWaitMs));
    QTest::qWait(500);
    if (ended.isEmpty()) {
      QPointer<CUploadMeasurementDlg> alive(d);
      QTest::mouseClick(d->Button(upload_dlg::kCancel), Qt::LeftButton);
      QTRY_VERIFY(alive.isNull());
    }
    const QStringList mts = QDir(dir.path()).entryList({"*.mts"}, QDir::Files);
    QCOMPARE(mts.size(), 1);
    const QString file = dir.path() + "/" + mts[0];
    const QString report = ReadText(QString(file).replace(".mts", ".txt"));
    QVERIFY2(report.startsWith("Error! Upload incomplete: "), qPrintable(report));
    QVERIFY2(report.contains(".\r\nDevice:\r\nType: VOQ\r\n"), qPrintable(report));
    const int samples = ReportedSamples(report);
    QVERIFY2(samples > 0 && samples < 3 * 3 * 3000, qPrintable(report));
    // Whole records only: the identification, the channel records and 2-word samples.
    QVERIFY(QFileInfo(file).size() % 2 == 0);
    QVERIFY(a.boxes.texts.isEmpty());
    a.Device([](SimDevice& dev) { dev.Faults().dropEveryNthInPacket = 0; });
    if (a.Frame().findChild<CUploadMeasurementDlg*>() != nullptr) {
      QTest::mouseClick(a.Frame().findChild<CUploadMeasurementDlg*>()->Button(upload_dlg::kCancel),
                        Qt::LeftButton);
      QTRY_VERIFY(a.Frame().findChild<CUploadMeasurementDlg*>() == nullptr);
    }
    QVERIFY(!a.View()->Paused());
    QVERIFY(a.Streaming());
  }

  // The dialog learns nothing more from the device and says the erase did not finish. Plugged in
  // again, the dialog opened anew erases the log to the end.
  void unplugWhileErasingThenEraseAgain() {
    QTemporaryDir dir;
    SimApp a(SimFamily::PalvaMotion, dir.path(),
             SimOptions{.flashSequences = 3, .flashSamplesPerChannel = 20000});
    QVERIFY(a.WaitForChart());
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    QTest::mouseClick(d->Button(upload_dlg::kDeleteFlash), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(d->Progress()->value() > 0, kWaitMs);
    a.Device([](SimDevice& dev) { dev.Unplug(); });
    QTRY_VERIFY_WITH_TIMEOUT(!a.Window()->DeviceConnected(), kWaitMs);
    QVERIFY(a.Window()->windowTitle().endsWith(QStringLiteral("(getrennt)")));
    const int stopped = d->Progress()->value();
    QVERIFY(stopped < d->Progress()->maximum());
    QCOMPARE(Status(d), QStringLiteral("Error Deleting Flash"));

    a.Device([](SimDevice& dev) { dev.PowerCycle(); });
    QTRY_VERIFY_WITH_TIMEOUT(a.Window()->DeviceConnected(), kWaitMs);
    QPointer<CUploadMeasurementDlg> alive(d);
    QTest::mouseClick(d->Button(upload_dlg::kCancel), Qt::LeftButton);
    QTRY_VERIFY(alive.isNull());
    d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    QTest::mouseClick(d->Button(upload_dlg::kDeleteFlash), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Status(d), QStringLiteral("Success Deleting Flash"), kWaitMs);
    QCOMPARE(a.Device([](SimDevice& dev) { return dev.FlashBytesUsed(); }), 0u);
    QVERIFY(a.boxes.texts.isEmpty());
  }

  // The disk fills during the upload: the file keeps the whole records written before, closed,
  // with its report, and the user is told why.
  void fullDiskWhileUploadingKeepsWhatWasWritten() {
    QTemporaryDir dir;
    SimApp a(SimFamily::VOQ, dir.path(),
             SimOptions{.flashSequences = 3, .flashSamplesPerChannel = 3000});
    QVERIFY(a.WaitForChart());
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    QSignalSpy ended(d, &CUploadMeasurementDlg::uploadEnded);
    constexpr rlim_t kRoom = 20000;
    {
      FileSizeLimit full(kRoom);
      QVERIFY(full.ok());
      QTest::mouseClick(d->Button(upload_dlg::kUpload), Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kWaitMs);
    }
    QTRY_COMPARE(Status(d), QStringLiteral("Error Uploading Flash"));
    QCOMPARE(a.boxes.texts.size(), 1);
    QVERIFY2(a.boxes.texts[0].startsWith("Error Uploading Flash: cannot write "),
             qPrintable(a.boxes.texts[0]));
    // The device was told to stop: the rest of its log has nowhere to go.
    QTRY_VERIFY_WITH_TIMEOUT(!a.Device([](SimDevice& dev) { return dev.Uploading(); }), 1000);
    const QString file = ended[0][0].toString();
    const QString reportPath = ended[0][1].toString();
    QVERIFY(QFileInfo(file).size() > 0);
    QVERIFY(QFileInfo(file).size() <= qint64(kRoom));
    const QString report = ReadText(reportPath);
    const QString cutShort =
        QStringLiteral("Error! Upload incomplete: the file could not take more of the log.\r\n");
    QVERIFY2(report.startsWith(cutShort + "Device:\r\nType: VOQ\r\n"), qPrintable(report));
    QVERIFY(ReportedSamples(report) > 0);
    // The report reader reads the closed file to its end, as the dialog's report says.
    std::string text;
    const ReportOutcome again = WriteReportFile(file.toStdString(), &text);
    QVERIFY2(again.error.empty(), again.error.c_str());
    QCOMPARE(cutShort + QString::fromStdString(text), report);

    // With room again, the next upload from a new dialog succeeds.
    QPointer<CUploadMeasurementDlg> alive(d);
    QTest::mouseClick(d->Button(upload_dlg::kCancel), Qt::LeftButton);
    QTRY_VERIFY(alive.isNull());
    d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    QTest::mouseClick(d->Button(upload_dlg::kUpload), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Status(d), QStringLiteral("Success Uploading Flash"), kWaitMs);
  }

  void fullDiskWhileSavingTheChartIsReported() {
    QTemporaryDir dir;
    SimApp a(SimFamily::VOQ, dir.path());
    QVERIFY(a.WaitForChart());
    QTRY_VERIFY_WITH_TIMEOUT(a.Stored() > 20000, kWaitMs);
    {
      FileSizeLimit full(8192);
      QVERIFY(full.ok());
      a.Frame().findChild<QAction*>(QStringLiteral("command%1").arg(cmd::kFileSave))->trigger();
      // The save writes on a worker thread: the disk stays full until it has given up.
      QTRY_COMPARE_WITH_TIMEOUT(a.boxes.texts.size(), 1, kWaitMs);
    }
    QVERIFY2(a.boxes.texts[0].startsWith("Die Messdatei konnte nicht gespeichert werden:\ncannot "
                                         "write "),
             qPrintable(a.boxes.texts[0]));
    // What fitted stays, closed; the report reader takes it up to its last whole record.
    const QStringList mts = QDir(dir.path()).entryList({"*.mts"}, QDir::Files);
    QCOMPARE(mts.size(), 1);
    const QString file = dir.path() + "/" + mts[0];
    QVERIFY(QFileInfo(file).size() > 0 && QFileInfo(file).size() <= 8192);
    std::string report;
    const ReportOutcome read = WriteReportFile(file.toStdString(), &report);
    QVERIFY2(read.error.empty(), read.error.c_str());
    QVERIFY2(QString::fromStdString(report).startsWith("Device:\r\nType: VOQ\r\n"), report.c_str());
    // The chart goes on storing.
    QVERIFY(a.Streaming());
    a.Frame().findChild<QAction*>(QStringLiteral("command%1").arg(cmd::kFileSave))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!a.View()->Saving(), kWaitMs);
    QTRY_VERIFY(
        a.Frame().statusBar()->currentMessage().startsWith(QStringLiteral("Gespeichert: ")));
    QCOMPARE(a.boxes.texts.size(), 1);
  }
};

QTEST_MAIN(FaultMatrixTest)
#include "fault_matrix_test.moc"
