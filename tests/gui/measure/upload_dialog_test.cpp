// Dialog 327 and the document's save end to end: the application on a simulated device, the real
// link with its reader thread, real widgets; quorvelctl reads the saved file back.
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include "chart/MeasureChannel.h"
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
#include "settings/SettingsKeys.h"
#include "sim/SimBackend.h"

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// An upper limit, not a delay: the QTRY macros keep the event loop turning and go on as soon as
// their condition holds. The tests use it for uploads and for the erase that succeeds.
constexpr int kUploadWaitMs = 20000;
// The device's silence that ends an upload or erase (5 s), with room for a loaded machine.
constexpr int kSilenceWaitMs = 15000;

// One poll finds the device and no further poll runs, so nothing replugs behind a test's back.
struct UploadApp : SimApp {
  // The folder passed here is where the tests look for the .mts files and their reports, unless a
  // test changes the setting afterwards. The options set how much the simulated flash log holds.
  UploadApp(SimFamily family, const QString& folder, SimOptions options = {})
      : SimApp(family, folder, options, Polling::OneTick) {}
};

// The line below the status: where the file went, or what was lost.
QString Detail(CUploadMeasurementDlg* d) {
  // The label is found by its object name, so renaming it in the dialog breaks these tests. The
  // placeholder is returned instead of dereferencing null, so a failed comparison prints what is
  // wrong.
  auto* label = d->findChild<QLabel*>(QStringLiteral("detailText"));
  return label == nullptr ? QStringLiteral("<no detail line>") : label->text();
}

// Returns bare file names sorted by name, without the folder, so callers put the path together
// again. A folder that does not exist gives an empty list, the same as an empty folder.
QStringList Files(const QString& folder, const char* pattern) {
  return QDir(folder).entryList({QString::fromLatin1(pattern)}, QDir::Files, QDir::Name);
}

// quorvelctl's output, or a null string when it is not built here.
QString Ctl(const QStringList& args, int* exitCode) {
  // Both early exits leave exitCode untouched, so a caller has to look at the returned string
  // before it relies on the code.
  const QByteArray dir = qgetenv("QUORVEL_BINARY_DIR");
  const QString program = QString::fromLocal8Bit(dir) + "/quorvelctl";
  if (dir.isEmpty() || !QFileInfo::exists(program)) return {};
  QProcess p;
  p.start(program, args);
  // Blocks for at most 30 s. The result is not looked at here; callers judge the run by the exit
  // code and the text.
  p.waitForFinished(30000);
  *exitCode = p.exitCode();
  // Standard output comes first, so a check on how the report starts still holds when something is
  // also written to standard error.
  return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// Saves a picture of the widget as screenshots/<name>.png below the binary directory. Without the
// environment variable it does nothing, and the results of mkpath and save are ignored, so a
// missing picture does not fail a test.
void Shoot(QWidget* w, const char* name) {
  const QByteArray dir = qgetenv("QUORVEL_BINARY_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(dir) + "/screenshots");
  w->grab().save(QString::fromLocal8Bit(dir) + "/screenshots/" + name + ".png");
}

}  // namespace

// QtTest runs each private slot as a test of its own. Every test declares its QTemporaryDir before
// the UploadApp; locals are destroyed in reverse order, so the application is gone before its
// folder is removed. A failed QVERIFY or QCOMPARE returns from the slot at once, and this order
// still holds.
class UploadDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void menuItemsAreThereForADeviceWindow() {
    QTemporaryDir dir;
    UploadApp a(SimFamily::VOQ, dir.path());
    QVERIFY(a.View() != nullptr);
    // Without a name findChild returns the first QMenu it meets, so this relies on the file menu
    // coming first in the menu bar.
    QMenu* file = a.Frame().menuBar()->findChild<QMenu*>();
    QVERIFY(file != nullptr);
    // Emitted by hand, so that whatever is connected to the menu's opening runs without a popup
    // that would have to be closed again.
    emit file->aboutToShow();
    // The ampersand marks the mnemonic and is part of the action's text, so moving the shortcut
    // letter changes this comparison too.
    QCOMPARE(a.Command(cmd::kUploadFromFlash)->text(),
             QStringLiteral("Von externem Flash &hochladen..."));
    QVERIFY(a.Command(cmd::kUploadFromFlash)->isEnabled());
    QCOMPARE(a.Command(cmd::kFileSave)->text(), QStringLiteral("S&peichern"));
    QVERIFY(a.Command(cmd::kFileSave)->isEnabled());
  }

  void uploadWritesTheFileAndItsReportThenCancelCloses() {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Measurements";  // made on demand
    // The application starts with "/Before" as its folder, and that folder is not created here. It
    // serves as a decoy: a file turning up there would mean the dialog kept the path it was opened
    // with.
    UploadApp a(SimFamily::VOQ, dir.path() + "/Before");
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    {
      // Chosen in "Pfade" while the dialog is open: the upload goes there.
      QSettings s(settings::kOrganization, settings::kApplication);
      // QSettings objects of one process with the same organization and application share their
      // values, so a later read sees the new folder at once.
      s.setValue(QStringLiteral("Settings/Measurements"), folder);
    }
    QCOMPARE(d->windowTitle(), QStringLiteral("Upload Measurements"));
    const std::uint32_t bytes = d->Upload().FlashBytesUsed();
    QCOMPARE(d->Text(upload_dlg::kFlashSize)->text(), QStringLiteral("0.0 MByte"));
    // The bar counts words of two bytes, not bytes: a log of 3600 bytes would give a maximum of
    // 1800.
    QCOMPARE(d->Progress()->maximum(), int(bytes / 2));
    Shoot(d, "upload_opened");

    a.Command(cmd::kUploadFromFlash)->trigger();  // nothing while the dialog is open
    // The search starts at the main frame, because the dialog is its child. A second instance
    // opened by the trigger above would raise the count to 2.
    QCOMPARE(a.Frame().findChildren<CUploadMeasurementDlg*>().size(), 1);

    QTest::mouseClick(d->Button(upload_dlg::kUpload), Qt::LeftButton);
    // Checked without waiting: the chart has to be paused by the time the click returns, before
    // the event loop runs again.
    QVERIFY(a.View()->Paused());
    QTRY_COMPARE_WITH_TIMEOUT(Status(d), QStringLiteral("Success Uploading Flash"), kUploadWaitMs);
    QCOMPARE(d->Progress()->value(), d->Progress()->maximum());
    Shoot(d, "upload_done");
    QVERIFY(a.View()->Paused());  // until Cancel

    const QStringList mts = Files(folder, "*.mts");
    QCOMPARE(mts.size(), 1);
    // Where the file went, as quorvelctl says it.
    QVERIFY2(Detail(d).contains(folder + "/" + mts[0]), qPrintable(Detail(d)));
    QVERIFY(!QDir(dir.path() + "/Before").exists());
    // The report lies beside the measurement file under the same base name. The replacement works
    // on a copy, so the list keeps the .mts name.
    const QString report = ReadText(folder + "/" + QString(mts[0]).replace(".mts", ".txt"));
    QVERIFY2(report.startsWith("Device:\r\nType: VOQ\r\n"), qPrintable(report));
    // The total is the sum over the channels: three channel lines of 600 samples, as counted
    // below, make 3 * 600 = 1800.
    QVERIFY(report.contains("Total no. of samples: = 1800\r\n"));
    QVERIFY(report.contains("No. of sequences: = 3\r\n"));
    QCOMPARE(report.count("\t noSamples = 600\t freq = 1.00\t"), 3);
    QVERIFY(report.contains("Date/Time of Sequences (GMT):\r\n01.03.2026 - 08:00:00\r\n"));
    QVERIFY(a.boxes.texts.isEmpty());

    // Cancel destroys the dialog, which leaves d dangling. The QPointer turns null at that moment,
    // so it can be asked afterwards where d cannot.
    QPointer<CUploadMeasurementDlg> alive(d);
    QTest::mouseClick(d->Button(upload_dlg::kCancel), Qt::LeftButton);
    QTRY_VERIFY(alive.isNull());
    QVERIFY(!a.View()->Paused());
    QCOMPARE(Files(folder, "*.mts").size(), 1);  // cancel after the end creates nothing
    QVERIFY(a.OpenUploadDialog() != nullptr);    // the slot is free again
  }

  void deleteFlashEndsInSuccess() {
    QTemporaryDir dir;
    UploadApp a(SimFamily::PalvaMotion, dir.path(),
                SimOptions{.flashSequences = 3, .flashSamplesPerChannel = 5000});
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    const QString size = d->Text(upload_dlg::kFlashSize)->text();
    // The log is made larger than the default here so that the size shows as something other than
    // 0.0; the amount deleted is compared with this same text at the end.
    QCOMPARE(size, QStringLiteral("0.2 MByte"));
    QTest::mouseClick(d->Button(upload_dlg::kDeleteFlash), Qt::LeftButton);
    // Read straight after the click, before the event loop runs, so the erase cannot have finished
    // yet and the running text is still there.
    QCOMPARE(Status(d), QStringLiteral("Deleting Flash..."));
    QTRY_COMPARE_WITH_TIMEOUT(Status(d), QStringLiteral("Success Deleting Flash"), kUploadWaitMs);
    QCOMPARE(d->Text(upload_dlg::kAmount)->text(), size);
    QCOMPARE(d->Progress()->value(), d->Progress()->maximum());
    Shoot(d, "upload_erased");
  }

  void cancelDuringAnUploadKeepsTheFileSoFarWithItsReport() {
    QTemporaryDir dir;
    UploadApp a(SimFamily::VOQ, dir.path(),
                SimOptions{.flashSequences = 3, .flashSamplesPerChannel = 20000});
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    QTest::mouseClick(d->Button(upload_dlg::kUpload), Qt::LeftButton);
    // Waits for the first progress, so that the cancel falls into a running transfer and there is
    // something in the file to keep.
    QTRY_VERIFY_WITH_TIMEOUT(d->Progress()->value() > 0, kUploadWaitMs);
    Shoot(d, "upload_running");
    QPointer<CUploadMeasurementDlg> alive(d);
    QTest::mouseClick(d->Button(upload_dlg::kCancel), Qt::LeftButton);
    QTRY_VERIFY(alive.isNull());
    QVERIFY(!a.View()->Paused());
    const QStringList mts = Files(dir.path(), "*.mts");
    QCOMPARE(mts.size(), 1);
    const QString report = ReadText(dir.path() + "/" + QString(mts[0]).replace(".mts", ".txt"));
    // Cut short by the user, and saying so; no broken record.
    QVERIFY2(report.startsWith("Error! Upload incomplete: cancelled before the end of the log.\r\n"
                               "Device:\r\n"),
             qPrintable(report));
    // The complete log would be 3 sequences * 20000 samples * 3 channels = 180000. Seeing that
    // total would mean the upload had reached its end before the cancel, and the test had shown
    // nothing.
    QVERIFY(!report.contains("Total no. of samples: = 180000\r\n"));
    // The device stopped: the chart's samples flow again, no further blocks come.
    const qint64 size = QFileInfo(dir.path() + "/" + mts[0]).size();
    // Keeps the event loop running for 300 ms, so blocks still under way would be handled and
    // would show up as a larger file.
    QTest::qWait(300);
    QCOMPARE(QFileInfo(dir.path() + "/" + mts[0]).size(), size);
  }

  void unplugDuringAnUploadKeepsTheFileSoFarWithItsReport() {
    QTemporaryDir dir;
    UploadApp a(SimFamily::VOQLight, dir.path(),
                SimOptions{.flashSequences = 3, .flashSamplesPerChannel = 20000});
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    // The spy has to exist before the click, since it records only signals emitted after it was
    // made.
    QSignalSpy ended(d, &CUploadMeasurementDlg::uploadEnded);
    QTest::mouseClick(d->Button(upload_dlg::kUpload), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(d->Progress()->value() > 0, kUploadWaitMs);
    a.backend.WithDevice([](SimDevice& dev) { dev.Unplug(); });
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kUploadWaitMs);
    QCOMPARE(Status(d), QStringLiteral("Error Uploading Flash"));
    Shoot(d, "upload_unplugged");
    // The signal carries the path of the measurement file first and that of its report second, so
    // the test need not search the folder.
    const QString file = ended[0][0].toString();
    const QString report = ended[0][1].toString();
    QVERIFY(QFileInfo(file).size() > 26);
    const QString text = ReadText(report);
    // Where the unplug falls inside a record, that record's words are named after the cause.
    static const QRegularExpression kFirstLines(QStringLiteral(
        "^Error! Upload incomplete: the connection to the device was lost before the end of the "
        "log(; a record under way was cut off \\(\\d+ words dropped\\))?\\.\r\n"
        "Device:\r\nType: VOQLight\r\n"));
    // The expression accepts both endings, "log." and "log; a record under way was cut off (3
    // words dropped).", because where the unplug falls differs from run to run.
    QVERIFY2(kFirstLines.match(text).hasMatch(), qPrintable(text));
    // The device is unplugged soon after the first progress, so of the three logged sequences only
    // the first has begun to arrive.
    QVERIFY(text.contains("No. of sequences: = 1\r\n"));
  }

  // The main frame holds the dialog: closing the device window leaves it and its upload running
  // to the end of the log.
  void closingTheDeviceWindowKeepsTheUploadRunning() {
    QTemporaryDir dir;
    UploadApp a(SimFamily::VOQ, dir.path(),
                SimOptions{.flashSequences = 3, .flashSamplesPerChannel = 20000});
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    QPointer<CUploadMeasurementDlg> alive(d);
    QTest::mouseClick(d->Button(upload_dlg::kUpload), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(d->Progress()->value() > 0, kUploadWaitMs);
    a.Window()->close();
    // Closing may finish only once the event loop runs, hence the wait. The dialog is checked
    // after it, when the window is really gone.
    QTRY_VERIFY(a.Window() == nullptr);
    QVERIFY(!alive.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(Status(d), QStringLiteral("Success Uploading Flash"), kUploadWaitMs);
    const QStringList mts = Files(dir.path(), "*.mts");
    QCOMPARE(mts.size(), 1);
    const QString report = ReadText(dir.path() + "/" + QString(mts[0]).replace(".mts", ".txt"));
    QVERIFY2(report.startsWith("Device:\r\nType: VOQ\r\n"), qPrintable(report));
    // The whole log arrived: 3 sequences * 20000 samples * 3 channels = 180000, so closing the
    // window lost nothing.
    QVERIFY2(report.contains("Total no. of samples: = 180000\r\n"), qPrintable(report));
    QTest::mouseClick(d->Button(upload_dlg::kCancel), Qt::LeftButton);
    QTRY_VERIFY(alive.isNull());
  }

  // With the window closed the link still goes when the device does: the upload ends with what
  // arrived, marked incomplete in the dialog and in its report.
  void anUnplugAfterTheWindowClosedEndsTheUploadAsIncomplete() {
    QTemporaryDir dir;
    UploadApp a(SimFamily::VOQ, dir.path(),
                SimOptions{.flashSequences = 3, .flashSamplesPerChannel = 20000});
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    QPointer<CUploadMeasurementDlg> alive(d);
    QSignalSpy ended(d, &CUploadMeasurementDlg::uploadEnded);
    QTest::mouseClick(d->Button(upload_dlg::kUpload), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(d->Progress()->value() > 0, kUploadWaitMs);
    a.Window()->close();
    QTRY_VERIFY(a.Window() == nullptr);
    a.Device([](SimDevice& dev) { dev.Unplug(); });
    // Uses the silence limit, as the end may come only after the 5 s in which the device says
    // nothing. The count must be exactly 1: a second end signal seen by then would fail here.
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kSilenceWaitMs);
    QVERIFY(!alive.isNull());
    QCOMPARE(Status(d), QStringLiteral("Error Uploading Flash"));
    QVERIFY2(Detail(d).startsWith("Incomplete: the connection to the device was lost"),
             qPrintable(Detail(d)));
    const QString report = ReadText(ended[0][1].toString());
    QVERIFY2(report.startsWith("Error! Upload incomplete: the connection to the device was lost"),
             qPrintable(report));
  }

  // The end of the upload is lost: after the stated silence the upload ends, says it is
  // incomplete, and so does its report.
  void aLostEndBlockEndsTheUploadAsIncomplete() {
    QTemporaryDir dir;
    UploadApp a(SimFamily::VOQ, dir.path());
    // The fault is set before the dialog opens, so it is in place when the upload starts.
    a.Device([](SimDevice& dev) { dev.Faults().uploadLosesEndBlock = true; });
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    QSignalSpy ended(d, &CUploadMeasurementDlg::uploadEnded);
    QTest::mouseClick(d->Button(upload_dlg::kUpload), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kSilenceWaitMs);
    QCOMPARE(Status(d), QStringLiteral("Error Uploading Flash"));
    QVERIFY2(Detail(d).startsWith("Incomplete: no answer from the device for 5 s"),
             qPrintable(Detail(d)));
    const QString report = ReadText(ended[0][1].toString());
    QVERIFY2(report.startsWith("Error! Upload incomplete: no answer from the device for 5 s"),
             qPrintable(report));
    // Only the end block is missing. All 1800 samples arrived and are counted, although the report
    // calls the upload incomplete.
    QVERIFY(report.contains("Total no. of samples: = 1800\r\n"));
    // The long detail is read whole: the dialog grew to the lines it wraps into.
    const auto* detail = d->findChild<QLabel*>(QStringLiteral("detailText"));
    // heightForWidth gives the height the wrapped text needs at the present width; a smaller label
    // would cut off its last lines.
    QVERIFY(detail->height() >= detail->heightForWidth(detail->width()));
    Shoot(d, "upload_incomplete");
  }

  // A record lost to a broken length byte: the upload ends as incomplete, and "Delete Flash"
  // asks first; answered No, the device keeps its log.
  void anUploadThatDroppedRecordsAsksBeforeDeleteFlash() {
    QTemporaryDir dir;
    UploadApp a(SimFamily::VOQ, dir.path());
    a.Device([](SimDevice& dev) { dev.Faults().uploadBrokenRecord = 40; });
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    // The fill level before the upload, kept to prove at the end that the log is untouched.
    const std::uint32_t logged = a.Device([](SimDevice& dev) { return dev.FlashBytesUsed(); });
    QTest::mouseClick(d->Button(upload_dlg::kUpload), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(Status(d) != QStringLiteral("Uploading Flash..."), kUploadWaitMs);
    // The status can change before the detail is there, so each has its own wait. A missing label
    // yields the placeholder from Detail, which is not empty, and the comparison below then prints
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(!Detail(d).isEmpty(), kUploadWaitMs);
    QCOMPARE(Status(d), QStringLiteral("Error Uploading Flash"));
    QVERIFY2(Detail(d).startsWith("Incomplete: 1 broken record dropped"), qPrintable(Detail(d)));
    // Sets the reply for the question that follows, so it has to stand before the click; false is
    // the No.
    a.boxes.answer = false;
    QTest::mouseClick(d->Button(upload_dlg::kDeleteFlash), Qt::LeftButton);
    QCOMPARE(a.boxes.questions.size(), 1);
    // Gives an erase started by mistake time to reach the device before its log is measured again.
    QTest::qWait(300);
    QCOMPARE(a.Device([](SimDevice& dev) { return dev.FlashBytesUsed(); }), logged);
    // An erase would have replaced this text with "Deleting Flash...", so the old status shows
    // that none was started.
    QCOMPARE(Status(d), QStringLiteral("Error Uploading Flash"));
  }

  // The device goes during an erase: the dialog says so, in its own language, and what it means.
  void anUnplugDuringEraseEndsTheErase() {
    QTemporaryDir dir;
    UploadApp a(SimFamily::PalvaMotion, dir.path(),
                SimOptions{.flashSequences = 3, .flashSamplesPerChannel = 20000});
    a.Device([](SimDevice& dev) { dev.Faults().unplugDuringErase = true; });
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    QTest::mouseClick(d->Button(upload_dlg::kDeleteFlash), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Status(d), QStringLiteral("Error Deleting Flash"), kSilenceWaitMs);
    QVERIFY2(Detail(d).contains("the flash may be partly erased"), qPrintable(Detail(d)));
    // The bar must stop short of its end, or a lost erase would look like a finished one.
    QVERIFY(d->Progress()->value() < d->Progress()->maximum());
    Shoot(d, "upload_erase_lost");
  }

  // Nothing logged: the bar stands empty, and an upload says so and writes nothing.
  void anEmptyLogWritesNothing() {
    QTemporaryDir dir;
    UploadApp a(SimFamily::BiocideSensor, dir.path(), SimOptions{.flashSequences = 0});
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    QCOMPARE(d->Text(upload_dlg::kFlashSize)->text(), QStringLiteral("0.0 MByte"));
    // With no bytes logged, half the byte count would be 0, and Qt draws a bar whose minimum and
    // maximum are both 0 as a moving busy indicator. The range must therefore stay above zero for
    // the bar to stand empty.
    QVERIFY(d->Progress()->maximum() > d->Progress()->minimum());
    QCOMPARE(d->Progress()->value(), d->Progress()->minimum());
    QTest::mouseClick(d->Button(upload_dlg::kUpload), Qt::LeftButton);
    QTRY_COMPARE(Status(d), QStringLiteral("The flash log is empty"));
    QTest::qWait(300);
    // The pattern takes in every file, so a report without a measurement file would fail here as
    // well. The pause before it lets a late write show.
    QVERIFY(Files(dir.path(), "*").isEmpty());
    QVERIFY(!a.View()->Paused());
  }

  void saveWritesTheLiveChannelsThatQuorvelctlReadsBack() {
    QTemporaryDir dir;
    UploadApp a(SimFamily::BiocideSensor, dir.path());
    CQuorvelView* view = a.View();
    QVERIFY(view != nullptr);
    // The save needs channels to write, so the test first waits for the view to be built and then
    // lets live samples come in.
    QTRY_VERIFY_WITH_TIMEOUT(view->Built(), 5000);
    QTest::qWait(1500);  // samples arrive
    a.Command(cmd::kFileSave)->trigger();
    // The save runs on after the trigger. This wait relies on Saving() being true already when
    // trigger() returns; if it were raised later, the checks below could run before the file is
    // there.
    QTRY_VERIFY_WITH_TIMEOUT(!view->Saving(), 10000);
    const QStringList mts = Files(dir.path(), "*.mts");
    QCOMPARE(mts.size(), 1);
    QVERIFY2(a.Frame().statusBar()->currentMessage().startsWith("Gespeichert: "),
             qPrintable(a.Frame().statusBar()->currentMessage()));
    QVERIFY(a.boxes.texts.isEmpty());
    const QString path = dir.path() + "/" + mts[0];

    // Starts at -1, so a code that was not set cannot pass for success.
    int code = -1;
    const QString report = Ctl({"report", path}, &code);
    // Skipped only now, so the checks on the file, the status bar and the message boxes still
    // count where the tool is not built.
    if (report.isNull()) QSKIP("quorvelctl is not built here");
    QCOMPARE(code, 0);
    QVERIFY2(report.startsWith("Device:\r\nType: Biocide Sensor\r\n"), qPrintable(report));
    // One column per channel; every channel's samples in the CSV as the report counts them.
    const QString csv = dir.path() + "/out.csv";
    Ctl({"export", path, "--csv", csv}, &code);
    QCOMPARE(code, 0);
    QStringList lines = ReadText(csv).split('\n', Qt::SkipEmptyParts);
    // The heading is taken off the list, which leaves only data lines to count. Its first column
    // is not a channel, hence the size minus one below.
    const QStringList heading = lines.takeFirst().split(',');
    // Matches one report line per channel: the ID in upper-case hex, then the sample count as the
    // second capture, which is the one collected.
    QRegularExpression counts("ID = ([0-9A-F]+)\t noSamples = (\\d+)\t");
    QList<int> reported;
    for (auto it = counts.globalMatch(report); it.hasNext();)
      reported << it.next().captured(2).toInt();
    QCOMPARE(heading.size() - 1, reported.size());
    // Two channels at least, so that a swap or a merge of columns has a chance to show.
    QVERIFY(reported.size() >= 2);
    for (int column = 1; column < heading.size(); ++column) {
      int filled = 0;
      // Adds 1 for each line with a value in this column. value() gives an empty string past the
      // end, so a shorter line counts as empty there instead of failing.
      for (const QString& line : lines) filled += !line.split(',').value(column).isEmpty();
      // The CSV columns must stand in the order of the report's channels: column 1 belongs to
      // reported[0], column 2 to reported[1].
      QCOMPARE(filled, reported[column - 1]);
    }
    int total = 0;
    for (int n : reported) total += n;
    // Without this, a save with no samples would pass, since every count would agree at zero.
    QVERIFY(total > 0);
    QVERIFY(report.contains(QStringLiteral("Total no. of samples: = %1\r\n").arg(total)));
  }

  void aFolderThatCannotBeMadeIsReported() {
    QTemporaryDir dir;
    // A plain file takes the place where a folder would be needed, so "plain/sub" cannot be
    // created, whatever rights the user running the test has.
    QFile plain(dir.path() + "/plain");
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    UploadApp a(SimFamily::VOQ, dir.path() + "/plain/sub");
    CUploadMeasurementDlg* d = a.OpenUploadDialog();
    QVERIFY(d != nullptr);
    QTest::mouseClick(d->Button(upload_dlg::kUpload), Qt::LeftButton);
    // Compared without waiting: the folder fails within the click itself, before anything is asked
    // of the device.
    QCOMPARE(Status(d), QStringLiteral("Error Uploading Flash"));
    QCOMPARE(a.boxes.texts.size(), 1);
    QVERIFY2(a.boxes.texts[0].contains("plain/sub"), qPrintable(a.boxes.texts[0]));
    // A failed start must not leave the chart paused, as no upload is running that would let it go
    // on.
    QVERIFY(!a.View()->Paused());
    a.Command(cmd::kFileSave)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!a.View()->Saving(), 10000);
    // The list of texts grows over the whole test: the first entry is from the upload, the second
    // from the save into the same folder.
    QCOMPARE(a.boxes.texts.size(), 2);
    QVERIFY(a.boxes.texts[1].startsWith("Die Messdatei konnte nicht gespeichert werden"));
  }
};

// Supplies main(), which runs the slots above. The moc include after it has to stay, because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(UploadDialogTest)
#include "upload_dialog_test.moc"
