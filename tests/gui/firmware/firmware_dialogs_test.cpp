// The firmware update dialog and the bootloader-mode installation end to end: the application on
// the simulated device (the same link code as over USB), real widgets, the main frame's poll.
// Every message box grabs the dialog it belongs to; run with QUORVEL_SCREENSHOTS=DIR to keep the
// pictures (also taken during the runs).
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QtTest>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "devices/DeviceCatalogue.h"
#include "doc/DeviceInfo.h"
#include "doc/QuorvelDoc.h"
#include "gui/app/ChildFrame.h"
#include "gui/app/GuiTestEnv.h"
#include "gui/app/QuorvelApp.h"
#include "gui/base/CommandIds.h"
#include "gui/base/JobHistory.h"
#include "gui/base/MessageBoxes.h"
#include "gui/firmware/FirmwareDialogIds.h"
#include "gui/firmware/InstallFirmware.h"
#include "gui/firmware/UpdateFirmwareDlg.h"
#include "history/HistoryStore.h"
#include "settings/SettingsKeys.h"
#include "sim/SimBackend.h"
#include "support/FirmwareImages.h"

namespace quorvel::testing {
namespace {

// Real time, plus jumps the test makes: a wait of seconds (the 10 s bootloader limit) ends as
// soon as the test jumps past it.
class JumpClock final : public Clock {
 public:
  std::uint64_t NowMs() const override {
    return SteadyClock::Instance().NowMs() + offset_.load(std::memory_order_acquire);
  }
  void SleepMs(std::uint64_t ms) override {
    const std::uint64_t until = NowMs() + ms;
    while (NowMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void Jump(std::uint64_t ms) { offset_.fetch_add(ms, std::memory_order_acq_rel); }

 private:
  std::atomic<std::uint64_t> offset_{0};
};

// Records every message and question and grabs the window it belongs to.
class GrabbingBoxes final : public MessageBoxes {
 public:
  void Show(QWidget* parent, const QString& text, BoxIcon icon) override {
    texts.append(text);
    icons.append(icon);
    if (parent != nullptr) grabs.append(parent->window()->grab().toImage());
  }
  bool Ask(QWidget* parent, const QString& question) override {
    questions.append(question);
    if (parent != nullptr) grabs.append(parent->window()->grab().toImage());
    return answer;
  }
  QStringList texts;
  QList<BoxIcon> icons;
  QStringList questions;
  bool answer = false;
  QList<QImage> grabs;
};

// A firmware image at the flash base that the simulated controllers start and whose version they
// then report.
void WriteFirmware(const std::filesystem::path& path, std::uint16_t version, std::size_t bytes) {
  WriteHexImage(path, TaggedFirmware(version, bytes));
}

constexpr std::uint16_t kNewMain = 0x040A;      // 4.10
constexpr std::uint16_t kNewFrontEnd = 0x0305;  // 3.5
constexpr int kRunTimeoutMs = 40000;

}  // namespace

class FirmwareDialogsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<JumpClock> clock_;
  std::unique_ptr<SimBackend> backend_;
  std::unique_ptr<GrabbingBoxes> boxes_;
  std::unique_ptr<CQuorvelApp> app_;
  std::unique_ptr<QTemporaryDir> folders_;
  // A test's catalogue outlives the link: put back after Stop.
  std::vector<DeviceRow> rows_;
  std::optional<ScopedDeviceCatalogue> catalogue_;
  QString shotDir_;
  QString shotPrefix_;
  int shots_ = 0;

  CMainFrame& Frame() { return *app_->MainFrame(); }
  CUsbLink& Link() { return app_->Link(); }
  template <class F>
  decltype(auto) Device(F&& f) {
    return backend_->WithDevice(std::forward<F>(f));
  }

  QString Folder(const char* name) { return folders_->filePath(QLatin1String(name)); }

  void Start(SimFamily family) {
    ClearSettings();
    folders_ = std::make_unique<QTemporaryDir>();
    QDir(folders_->path()).mkpath(QStringLiteral("VOQ"));
    QDir(folders_->path()).mkpath(QStringLiteral("VOQFE"));
    QDir(folders_->path()).mkpath(QStringLiteral("PM"));
    // Older files beside the newest: the dialog must pick 4.10 over 4.3, not by name.
    WriteFirmware((Folder("VOQ") + "/voq-4-3.hex").toStdString(), 0x0403, 4096);
    WriteFirmware((Folder("VOQ") + "/voq-4-10.hex").toStdString(), kNewMain, 16384);
    WriteFirmware((Folder("VOQFE") + "/voqfe-3-5.hex").toStdString(), kNewFrontEnd, 512);
    WriteFirmware((Folder("PM") + "/pm-1-7.hex").toStdString(), 0x0107, 2048);
    QSettings s(settings::kOrganization, settings::kApplication);
    s.beginGroup(settings::kGroup);
    s.setValue("VOQFirmwarePath", Folder("VOQ"));
    s.setValue("VOQFrontendPath", Folder("VOQFE"));
    s.setValue("PMFirmwarePath", Folder("PM"));
    s.setValue("VOQLightFirmwarePath", Folder("missing"));
    s.setValue("VOQAtmosFirmwarePath", QString());  // set, but empty: not available
    s.sync();

    clock_ = std::make_unique<JumpClock>();
    backend_ = std::make_unique<SimBackend>(family, *clock_);
    boxes_ = std::make_unique<GrabbingBoxes>();
    AppOptions options;
    options.backend = backend_.get();
    options.boxes = boxes_.get();
    options.clock = clock_.get();
    options.startPolling = true;
    app_ = std::make_unique<CQuorvelApp>(std::move(options));
    QVERIFY(app_->InitInstance());
  }

  void Stop() {
    app_.reset();
    backend_.reset();
    clock_.reset();
    boxes_.reset();
  }

  // The device window of the connected device, once the poll has opened it.
  bool WaitForDeviceWindow(int timeoutMs = 8000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
      QTest::qWait(50);
      if (Link().State() == LinkState::Application && Link().CurrentDocument() != nullptr &&
          Frame().Action(cmd::kProgramDevice)->isEnabled())
        return true;
    }
    return false;
  }

  // The last record the GUI wrote, once every record handed over is written.
  static history::Record NewestRecord() {
    WaitForGuiJobRecords();
    std::string notice, error;
    auto store = history::HistoryStore::OpenLocal(history::DefaultDatabasePath(), notice, error);
    std::vector<history::Record> records;
    if (!store || !store->Query({.limit = 1}, records, error) || records.empty()) {
      qWarning("no record: %s", error.c_str());
      return {};
    }
    return records.front();
  }

  CUpdateFirmwareDlg* OpenUpdateDialog() {
    Frame().Action(cmd::kProgramDevice)->trigger();
    return qobject_cast<CUpdateFirmwareDlg*>(Frame().Dialogs().FirmwareDialog());
  }

  void Shot(QWidget* w, const QString& what) {
    if (shotDir_.isEmpty() || w == nullptr) return;
    w->grab().save(QStringLiteral("%1/%2-%3.png").arg(shotDir_, shotPrefix_, what));
  }
  void SaveBoxShots(const QString& what) {
    if (shotDir_.isEmpty()) return;
    for (int i = 0; i < boxes_->grabs.size(); ++i)
      boxes_->grabs[i].save(
          QStringLiteral("%1/%2-%3-%4.png").arg(shotDir_, shotPrefix_, what).arg(i));
  }

  QStringList barFormats_;  // the bar's texts while the status said "Erasing ..."
  // Watches a running dialog until its message: the bar never stands at its end while work goes
  // on, and the status names each phase. Returns the phases seen.
  template <class Dlg>
  QStringList WatchRun(Dlg* dlg, int boxesBefore) {
    QStringList statuses;
    QPointer<Dlg> guard(dlg);
    bool shotProgramming = false;
    QElapsedTimer t;
    t.start();
    while (boxes_->texts.size() == boxesBefore && t.elapsed() < kRunTimeoutMs) {
      QTest::qWait(10);
      if (!guard || !guard->Running()) continue;
      const QString status = guard->Text(fw_ids::kStatus)->text();
      if (statuses.isEmpty() || statuses.back() != status) statuses << status;
      QProgressBar* bar = guard->ProgressBar();
      // The erase is a step of its own on the bar, with the time so far.
      if (status.startsWith(QStringLiteral("Erasing ")) && bar->format().startsWith("1/3 Erasing"))
        barFormats_ << bar->format();
      if (bar->value() >= bar->maximum())
        qWarning("bar at its end while running: %d of %d", bar->value(), bar->maximum());
      [&] { QVERIFY(bar->value() < bar->maximum()); }();
      // Cancelling is refused while the worker runs.
      [&] { QVERIFY(!guard->Button(fw_ids::kCancel)->isEnabled()); }();
      if (!shotProgramming && bar->value() > bar->maximum() / 4) {
        Shot(guard, QStringLiteral("during-run"));
        shotProgramming = true;
      }
    }
    return statuses;
  }

 private slots:
  void initTestCase() {
    shotDir_ = qEnvironmentVariable("QUORVEL_SCREENSHOTS");
    if (!shotDir_.isEmpty()) QDir().mkpath(shotDir_);
  }
  void cleanup() {
    Stop();
    catalogue_.reset();
  }

  void updatesTheMainControllerThroughItsBootloader() {
    shotPrefix_ = QStringLiteral("update-main");
    Start(SimFamily::VOQ);
    QVERIFY(WaitForDeviceWindow());
    const std::uint16_t before = Link().CurrentDocument()->device.softwareVersion;
    // The panel asks for the front end's identity when the window opens.
    QTRY_VERIFY(Link().CurrentDocument()->frontEnd.deviceType == device_type::kVOQFrontend);
    CUpdateFirmwareDlg* dlg = OpenUpdateDialog();
    QVERIFY(dlg != nullptr);
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Update Firmware"));
    QCOMPARE(dlg->Text(fw_ids::kInstalledMain)->text(),
             QStringLiteral("VOQ %1.%2").arg(before >> 8).arg(before & 0xFF));
    QCOMPARE(dlg->Text(fw_ids::kAvailableMain)->text(), QStringLiteral("VOQ 4.10"));
    QCOMPARE(dlg->Text(fw_ids::kAvailableFrontEnd)->text(), QStringLiteral("VOQ Frontend 3.5"));
    // The technician sees which file each button would program.
    for (const auto& [name, file] : {std::pair{"mainFile", "VOQ/voq-4-10.hex"},
                                     std::pair{"frontEndFile", "VOQFE/voqfe-3-5.hex"}}) {
      auto* label = dlg->findChild<QLabel*>(QLatin1String(name));
      QVERIFY2(label != nullptr && label->isVisible(), name);
      QCOMPARE(label->text(), QDir::toNativeSeparators(folders_->filePath(QLatin1String(file))));
    }
    Shot(dlg, QStringLiteral("idle"));
    // While it is open, the command opens no second one.
    QCOMPARE(OpenUpdateDialog(), dlg);

    QCOMPARE(dlg->Text(fw_ids::kInstalledFrontEnd)->text(), QStringLiteral("VOQ Frontend 1.4"));
    dlg->Button(fw_ids::kUpdateMain)->click();
    Shot(dlg, QStringLiteral("connecting"));
    QCOMPARE(dlg->Text(fw_ids::kStatus)->text(), QStringLiteral("Connecting to Bootloader"));
    QVERIFY(!dlg->Button(fw_ids::kUpdateMain)->isEnabled());
    QVERIFY(!dlg->Button(fw_ids::kCancel)->isEnabled());
    dlg->close();  // refused during the run
    QVERIFY(dlg->isVisible());
    const QStringList statuses = WatchRun(dlg, 0);
    QCOMPARE(boxes_->texts, QStringList{QString::fromUtf8(kUpdateDoneText)});
    SaveBoxShots(QStringLiteral("done"));
    // The simulated bootloader programs 16 KiB within a timer period or two, so a phase may come
    // and go unseen (the front-end run shows both); what shows names the new version. Its mass
    // erase takes seconds: that step always shows, with the time so far on the bar.
    for (const QString& s : statuses)
      QVERIFY2(s == QStringLiteral("Connecting to Bootloader") ||
                   s == QStringLiteral("Erasing VOQ 4.10") ||
                   s == QStringLiteral("Programming VOQ 4.10") ||
                   s == QStringLiteral("Verify VOQ 4.10"),
               qPrintable(statuses.join('|')));
    QVERIFY2(statuses.contains(QStringLiteral("Erasing VOQ 4.10")), qPrintable(statuses.join('|')));
    QVERIFY2(barFormats_.contains(QStringLiteral("1/3 Erasing  1 s")),
             qPrintable(barFormats_.join('|')));
    QTRY_VERIFY(Frame().Dialogs().FirmwareDialog() == nullptr);

    QVERIFY(WaitForDeviceWindow());
    QCOMPARE(Link().CurrentDocument()->device.softwareVersion, kNewMain);
    QVERIFY(Frame().Dialogs().FirmwareDialog() == nullptr);  // no installation offered
  }

  // A Biocide Sensor has no front-end row; its folder (the default, absent here) offers nothing
  // and the status line says why.
  void deviceWithoutFolderOrFrontEndOffersNothing() {
    shotPrefix_ = QStringLiteral("update-cs");
    Start(SimFamily::BiocideSensor);
    QVERIFY(WaitForDeviceWindow());
    CUpdateFirmwareDlg* dlg = OpenUpdateDialog();
    QVERIFY(dlg != nullptr);
    QCOMPARE(dlg->Text(fw_ids::kAvailableMain)->text(), QStringLiteral("not available"));
    QVERIFY(!dlg->Button(fw_ids::kUpdateMain)->isEnabled());
    for (int id : {fw_ids::kUpdateFrontEnd, fw_ids::kInstalledFrontEnd, fw_ids::kAvailableFrontEnd,
                   fw_ids::kInstalledFrontEndCaption, fw_ids::kAvailableFrontEndCaption})
      QVERIFY(dlg->Control(id)->isHidden());
    const QString expected =
        QStringLiteral("The folder %1/ARVELON/Binaries/CS does not exist.").arg(QDir::homePath());
    if (!QFileInfo::exists(QDir::homePath() + QStringLiteral("/ARVELON/Binaries/CS")))
      QCOMPARE(dlg->Text(fw_ids::kStatus)->text(), expected);
    Shot(dlg, QStringLiteral("idle"));
    dlg->Button(fw_ids::kCancel)->click();
    QTRY_VERIFY(Frame().Dialogs().FirmwareDialog() == nullptr);
    QCOMPARE(Link().State(), LinkState::Application);  // nothing happened to the device
  }

  // Whether the dialog offers a front end is the catalogue row's word: a VOQ whose row names none
  // is offered none, though the simulated device has one.
  void theFrontEndOfferedIsTheRows() {
    rows_.assign(DeviceRows().begin(), DeviceRows().end());
    for (DeviceRow& row : rows_)
      if (row.type == device_type::kVOQ) {
        row.frontEndType = 0;
        row.frontEndFirmwareSetting = {};
      }
    catalogue_.emplace(rows_);
    Start(SimFamily::VOQ);
    QVERIFY(WaitForDeviceWindow());
    CUpdateFirmwareDlg* dlg = OpenUpdateDialog();
    QVERIFY(dlg != nullptr);
    QCOMPARE(dlg->Text(fw_ids::kAvailableMain)->text(), QStringLiteral("VOQ 4.10"));
    for (int id : {fw_ids::kUpdateFrontEnd, fw_ids::kInstalledFrontEnd, fw_ids::kAvailableFrontEnd,
                   fw_ids::kInstalledFrontEndCaption, fw_ids::kAvailableFrontEndCaption})
      QVERIFY(dlg->Control(id)->isHidden());
    dlg->Button(fw_ids::kCancel)->click();
    QTRY_VERIFY(Frame().Dialogs().FirmwareDialog() == nullptr);
  }

  void updatesTheFrontEndThroughTheBridge() {
    shotPrefix_ = QStringLiteral("update-frontend");
    Start(SimFamily::VOQ);
    QVERIFY(WaitForDeviceWindow());
    CUpdateFirmwareDlg* dlg = OpenUpdateDialog();
    QVERIFY(dlg != nullptr);
    dlg->Button(fw_ids::kUpdateFrontEnd)->click();
    // The device window is gone while the front end is programmed: the status bar says why, and
    // offers nothing that would disturb the run.
    QTRY_VERIFY(Link().CurrentDocument() == nullptr);
    QVERIFY2(Frame().ConnectionText().contains(QStringLiteral("Firmware")),
             qPrintable(Frame().ConnectionText()));
    QVERIFY(!Frame().ConnectionText().contains(QStringLiteral("neu öffnen")));
    QVERIFY(!Frame().Action(cmd::kReopenDeviceWindow)->isEnabled());
    const QStringList statuses = WatchRun(dlg, 0);
    QCOMPARE(boxes_->texts, QStringList{QString::fromUtf8(kUpdateDoneText)});
    SaveBoxShots(QStringLiteral("done"));
    // The status mirrors the worker on a 100 ms timer, so a short step (the 40 ms erase, the
    // connect on a loaded machine) may come and go between two ticks; the long ones always show,
    // and nothing shows out of order.
    const QStringList steps{
        QStringLiteral("Connecting to Bootloader"), QStringLiteral("Erasing VOQ Frontend 3.5"),
        QStringLiteral("Programming VOQ Frontend 3.5"), QStringLiteral("Verify VOQ Frontend 3.5")};
    qsizetype next = 0;
    for (const QString& s : statuses) {
      const qsizetype at = steps.indexOf(s, next);
      QVERIFY2(at >= 0, qPrintable(statuses.join(QStringLiteral(" | "))));
      next = at + 1;
    }
    QVERIFY(statuses.contains(steps[2]));
    QVERIFY(statuses.contains(steps[3]));
    QTRY_VERIFY(Frame().Dialogs().FirmwareDialog() == nullptr);
    QVERIFY(WaitForDeviceWindow());
    // Nobody takes bridge replies any more; the front end runs the new firmware.
    const auto started = Device([](SimDevice& d) { return d.Bridge()->FrontEnd().StartedAt(); });
    QCOMPARE(started.value_or(0), 0x08000000u);
    const auto tag = Device(
        [](SimDevice& d) { return sim::FirmwareVersionTag(d.Bridge()->FrontEnd().Flash()); });
    QCOMPARE(tag.value_or(0), kNewFrontEnd);
  }

  // The message keeps its own text first; the reason follows on the next line.
  void failuresAreReportedAndTheDeviceIsFoundAgain_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    // How the production record begins its reason: quorvelctl's words, whatever the dialog says.
    QTest::addColumn<QString>("recorded");
    QTest::newRow("no bootloader")
        << "noBootloader" << QString::fromUtf8(kConnectFailedText) << "bootloader"
        << "the bootloader did not appear: ";
    QTest::newRow("damaged file") << "damagedFile" << QString::fromUtf8(kProgramFailedText)
                                  << "voq-4-10.hex, line 1: "
                                  << "voq-4-10.hex, line 1: ";
    QTest::newRow("file without data")
        << "noData" << QString::fromUtf8(kProgramFailedText) << "voq-4-10.hex: no data"
        << "voq-4-10.hex: no data";
    // Data the target's flash cannot hold: refused before the device is restarted, not after.
    QTest::newRow("data outside the flash")
        << "outsideFlash" << QString::fromUtf8(kProgramFailedText)
        << "voq-4-10.hex: data at 0x20000000 lie outside the target's flash"
        << "voq-4-10.hex: data at 0x20000000 lie outside the target's flash";
    QTest::newRow("front end: data past its flash")
        << "frontEndPastFlash" << QString::fromUtf8(kProgramFailedText)
        << "voqfe-3-5.hex: data at 0x08020000 lie outside the target's flash"
        << "voqfe-3-5.hex: data at 0x08020000 lie outside the target's flash";
    QTest::newRow("unreadable file")
        << "unreadable" << QString::fromUtf8(kProgramFailedText) << "voq-4-10.hex: "
        << "voq-4-10.hex: ";
    QTest::newRow("front end silent")
        << "frontEndSilent" << QString::fromUtf8(kConnectFailedText) << "bootloader"
        << "the front end's bootloader could not be started: ";
    QTest::newRow("unplugged") << "unplug" << QString::fromUtf8(kProgramFailedText) << "device"
                               << "programming failed: ";
  }
  void failuresAreReportedAndTheDeviceIsFoundAgain() {
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    QFETCH(QString, recorded);
    shotPrefix_ = QStringLiteral("failure-") + fault;
    Start(SimFamily::VOQ);
    QVERIFY(WaitForDeviceWindow());
    CUpdateFirmwareDlg* dlg = OpenUpdateDialog();
    QVERIFY(dlg != nullptr);
    int button = fw_ids::kUpdateMain;
    if (fault == "noBootloader") {
      Device([](SimDevice& d) { d.Faults().bootloaderNeverAppears = true; });
    } else if (fault == "damagedFile") {
      std::ofstream((Folder("VOQ") + "/voq-4-10.hex").toStdString()) << ":10000000XYZ\n";
    } else if (fault == "noData") {
      // Only an extended-address record and the end: nothing to program, nothing to erase for.
      std::ofstream((Folder("VOQ") + "/voq-4-10.hex").toStdString())
          << ":020000040800F2\n:00000001FF\n";
    } else if (fault == "outsideFlash") {
      // Firmware in the flash, and a block for the RAM behind it.
      std::string text = HexText(kFlashBase, TaggedFirmware(kNewMain, 4096));
      text.resize(text.size() - EndRecord().size() - 1);
      std::ofstream((Folder("VOQ") + "/voq-4-10.hex").toStdString())
          << text << HexText(0x20000000, std::vector<std::uint8_t>(16, 0x5A));
    } else if (fault == "frontEndPastFlash") {
      // The front end's 128 KiB end at 0x0801FFFF; this block runs 8 bytes past them.
      std::ofstream((Folder("VOQFE") + "/voqfe-3-5.hex").toStdString())
          << HexText(kFlashBase + 0x20000 - 8, std::vector<std::uint8_t>(16, 0x5A));
      button = fw_ids::kUpdateFrontEnd;
    } else if (fault == "unreadable") {
      // Gone after the dialog chose it (another station's cleanup, a network folder).
      QFile::remove(Folder("VOQ") + "/voq-4-10.hex");
    } else if (fault == "frontEndSilent") {
      Device([](SimDevice& d) { d.Bridge()->FrontEnd().Faults().silent = true; });
      button = fw_ids::kUpdateFrontEnd;
    } else if (fault == "unplug") {
      Device([](SimDevice& d) { d.Bootloader().Faults().unplugAfterBlocks = 1; });
    }
    QPointer<CUpdateFirmwareDlg> guard(dlg);
    dlg->Button(button)->click();
    if (fault == "noBootloader") {
      // The 10 s limit on the stepped clock: nothing before it, the failure right after it.
      QTest::qWait(1500);
      QVERIFY(boxes_->texts.isEmpty());
      QCOMPARE(guard->Text(fw_ids::kStatus)->text(), QStringLiteral("Connecting to Bootloader"));
      Shot(guard, QStringLiteral("during-run"));
      clock_->Jump(10000);
    }
    const bool refusedFile = fault == "damagedFile" || fault == "noData" ||
                             fault == "outsideFlash" || fault == "frontEndPastFlash" ||
                             fault == "unreadable";
    if (refusedFile) {
      // Neither controller was restarted into its bootloader, and the device window stays.
      QCOMPARE(Link().State(), LinkState::Application);
      QVERIFY(Link().CurrentDocument() != nullptr);
      QVERIFY(!Device([](SimDevice& d) { return d.InBootloader(); }));
      QVERIFY(!Device([](SimDevice& d) { return d.Bridge()->FrontEnd().InBootloader(); }));
    }
    WatchRun(dlg, 0);
    QCOMPARE(boxes_->texts.size(), 1);
    const QStringList lines = boxes_->texts[0].split(u'\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], message);
    QVERIFY2(lines[1].contains(reason), qPrintable(lines[1]));
    SaveBoxShots(QStringLiteral("outcome"));
    QTRY_VERIFY(guard.isNull());
    QTRY_VERIFY(Frame().Dialogs().FirmwareDialog() == nullptr);
    // On record with where the device sat, and why in the words quorvelctl records.
    {
      const history::Record r = NewestRecord();
      QCOMPARE(r.operation, button == fw_ids::kUpdateFrontEnd ? history::Operation::FlashFrontEnd
                                                              : history::Operation::Flash);
      QCOMPARE(r.result, history::Result::Failed);
      QCOMPARE(r.port, std::string("sim-voq"));
      QCOMPARE(r.usbSerial, std::string("SIM0001"));
      QVERIFY2(QString::fromStdString(r.reason).startsWith(recorded), r.reason.c_str());
      QVERIFY2(!QString::fromStdString(r.reason).contains(message), r.reason.c_str());
    }
    if (fault == "noBootloader" || fault == "unplug") {
      // The device returns (plugged in again).
      QTest::qWait(300);
      Device([](SimDevice& d) {
        d.Faults().bootloaderNeverAppears = false;
        d.PowerCycle();
      });
    }
    if (fault == "unplug") {
      // Unplugged after the erase: the controller returns in its bootloader and is offered the
      // installation.
      CInstallFirmware* install = nullptr;
      QTRY_VERIFY_WITH_TIMEOUT(
          (install = qobject_cast<CInstallFirmware*>(Frame().Dialogs().FirmwareDialog())), 5000);
      Device([](SimDevice& d) { d.Bootloader().Faults().unplugAfterBlocks.reset(); });
      install->Button(1103)->click();
      WatchRun(install, 1);
      QCOMPARE(boxes_->texts.size(), 2);
      QCOMPARE(boxes_->texts.back(), QString::fromUtf8(kPrepareDoneText));
      // The installation names the device it found in its bootloader.
      const history::Record r = NewestRecord();
      QCOMPARE(r.result, history::Result::Ok);
      QCOMPARE(r.port, std::string("sim-voq"));
      QCOMPARE(r.usbSerial, std::string("SIM0001"));
    }
    QVERIFY(WaitForDeviceWindow());
    QCOMPARE(boxes_->texts.size(), fault == "unplug" ? 2 : 1);
  }

  // The file is read once, when "Update" is pressed: one rewritten while the device restarts
  // into its bootloader does not get programmed in place of the one that was checked.
  void programsTheImageItCheckedNotTheFileAsItIsLater() {
    Start(SimFamily::VOQ);
    QVERIFY(WaitForDeviceWindow());
    CUpdateFirmwareDlg* dlg = OpenUpdateDialog();
    QVERIFY(dlg != nullptr);
    dlg->Button(fw_ids::kUpdateMain)->click();
    // The bootloader is reached through the poll, which needs the event loop: not yet.
    WriteFirmware((Folder("VOQ") + "/voq-4-10.hex").toStdString(), 0x0403, 4096);
    WatchRun(dlg, 0);
    QCOMPARE(boxes_->texts, QStringList{QString::fromUtf8(kUpdateDoneText)});
    QVERIFY(WaitForDeviceWindow());
    QCOMPARE(Device([](SimDevice& d) { return d.SoftwareVersion(); }), kNewMain);
  }

  // A verification failure leaves the controller in its bootloader: once the update dialog has
  // gone the poll offers the installation, and installing through it brings the device back.
  void verifyFailureLeadsToTheInstallation() {
    shotPrefix_ = QStringLiteral("verify-failure");
    Start(SimFamily::VOQ);
    QVERIFY(WaitForDeviceWindow());
    CUpdateFirmwareDlg* dlg = OpenUpdateDialog();
    QVERIFY(dlg != nullptr);
    Device([](SimDevice& d) { d.Bootloader().Faults().programErrorAt = 0x08000401; });
    dlg->Button(fw_ids::kUpdateMain)->click();
    WatchRun(dlg, 0);
    // The bootloader's errPROG ends the programming there; the device's own status is the reason.
    QCOMPARE(boxes_->texts.size(), 1);
    QCOMPARE(boxes_->texts[0].section(u'\n', 0, 0), QString::fromUtf8(kProgramFailedText));
    QVERIFY2(boxes_->texts[0].contains(QStringLiteral("errPROG")), qPrintable(boxes_->texts[0]));
    SaveBoxShots(QStringLiteral("outcome"));

    CInstallFirmware* install = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (install = qobject_cast<CInstallFirmware*>(Frame().Dialogs().FirmwareDialog())), 5000);
    QCOMPARE(Link().State(), LinkState::Bootloader);
    QCOMPARE(install->windowTitle(), QStringLiteral("Vorbereitungl Firmware"));
    QCOMPARE(install->Text(1105)->text(), QStringLiteral("Version 4.10"));
    QCOMPARE(install->Text(1110)->text(), QStringLiteral("Version 1.7"));
    QCOMPARE(install->Text(1106)->text(), QStringLiteral("not available"));  // missing folder
    QCOMPARE(install->Text(1111)->text(), QStringLiteral("not available"));  // empty setting
    QVERIFY(!install->Button(1104)->isEnabled());
    QVERIFY(!install->Button(1109)->isEnabled());
    QVERIFY(install->Button(1103)->isEnabled());
    Shot(install, QStringLiteral("install-idle"));

    Device([](SimDevice& d) { d.Bootloader().Faults().programErrorAt.reset(); });
    install->Button(1103)->click();
    Shot(install, QStringLiteral("install-running"));
    QVERIFY(!install->Button(fw_ids::kCancel)->isEnabled());
    const QStringList statuses = WatchRun(install, 1);
    QCOMPARE(boxes_->texts.size(), 2);
    QCOMPARE(boxes_->texts.back(), QString::fromUtf8(kPrepareDoneText));
    shotPrefix_ = QStringLiteral("install");
    SaveBoxShots(QStringLiteral("done"));
    QVERIFY2(statuses.value(0) == QStringLiteral("Vorbereitung VOQ 4.10"),
             qPrintable(statuses.join('|')));
    for (const QString& s : statuses)
      QVERIFY2(s == QStringLiteral("Vorbereitung VOQ 4.10") ||
                   s == QStringLiteral("Verifikation VOQ 4.10"),
               qPrintable(statuses.join('|')));

    QTRY_VERIFY(Frame().Dialogs().FirmwareDialog() == nullptr);
    QVERIFY(WaitForDeviceWindow());
    QCOMPARE(Link().CurrentDocument()->device.softwareVersion, kNewMain);
  }

  // A device found in its bootloader while the update dialog is open gets no installation until
  // that dialog has gone; "Abbrechen" then leaves the link in bootloader mode for good.
  void installationWaitsForTheUpdateDialogAndAbbrechenKeepsBootloaderMode() {
    shotPrefix_ = QStringLiteral("install-wait");
    Start(SimFamily::VOQ);
    QVERIFY(WaitForDeviceWindow());
    CUpdateFirmwareDlg* dlg = OpenUpdateDialog();
    QVERIFY(dlg != nullptr);
    Device([](SimDevice& d) { d.EnterBootloader(); });  // restarted by someone else
    QTRY_COMPARE_WITH_TIMEOUT(Link().State(), LinkState::Bootloader, 5000);
    QTest::qWait(1500);
    QCOMPARE(Frame().Dialogs().FirmwareDialog(), static_cast<QWidget*>(dlg));

    dlg->Button(fw_ids::kCancel)->click();
    CInstallFirmware* install = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (install = qobject_cast<CInstallFirmware*>(Frame().Dialogs().FirmwareDialog())), 5000);
    install->Button(fw_ids::kCancel)->click();
    QTRY_VERIFY(Frame().Dialogs().FirmwareDialog() == nullptr);
    QTest::qWait(2500);  // two polls
    QCOMPARE(Link().State(), LinkState::Bootloader);
    QVERIFY(Frame().Dialogs().FirmwareDialog() == nullptr);
    QVERIFY(boxes_->texts.isEmpty());
  }

  // Closing the main window while a run waits for the bootloader asks; the run goes on either
  // way, and with "Ja" the program closes once it has ended.
  void closingTheMainWindowDuringARunWaitsForItsEnd() {
    shotPrefix_ = QStringLiteral("close-during-run");
    Start(SimFamily::VOQ);
    QVERIFY(WaitForDeviceWindow());
    CUpdateFirmwareDlg* dlg = OpenUpdateDialog();
    QVERIFY(dlg != nullptr);
    dlg->Button(fw_ids::kUpdateMain)->click();
    QTest::qWait(500);
    boxes_->answer = false;
    Frame().close();
    QCOMPARE(boxes_->questions.size(), 1);
    QVERIFY(Frame().isVisible());
    boxes_->answer = true;
    Frame().close();
    QCOMPARE(boxes_->questions.size(), 2);
    SaveBoxShots(QStringLiteral("question"));
    QVERIFY(Frame().isVisible());  // still polling, so the run finds its bootloader
    QCOMPARE(Frame().findChild<QLabel*>(QStringLiteral("connectionLabel"))->text(),
             Frame().ConnectionText());
    QTest::qWait(50);  // the status bar lays out the new text
    Shot(&Frame(), QStringLiteral("status-bar"));
    WatchRun(dlg, 0);
    QCOMPARE(boxes_->texts, QStringList{QString::fromUtf8(kUpdateDoneText)});
    QTRY_VERIFY(!Frame().isVisible());
    QCOMPARE(Device([](SimDevice& d) { return d.SoftwareVersion(); }), kNewMain);
  }

  // The program ending by other means (the event loop quit, then the application object goes)
  // lets a run that waits for its bootloader finish instead of stranding the device there.
  void endingTheProgramDuringARunLetsItFinish() {
    Start(SimFamily::VOQ);
    QVERIFY(WaitForDeviceWindow());
    CUpdateFirmwareDlg* dlg = OpenUpdateDialog();
    QVERIFY(dlg != nullptr);
    dlg->Button(fw_ids::kUpdateMain)->click();
    QTest::qWait(300);
    QElapsedTimer t;
    t.start();
    app_.reset();
    QVERIFY2(t.elapsed() < 9000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(boxes_->texts.value(0), QString::fromUtf8(kUpdateDoneText));
    QVERIFY(!Device([](SimDevice& d) { return d.InBootloader(); }));
    QCOMPARE(Device([](SimDevice& d) { return d.SoftwareVersion(); }), kNewMain);
  }

  // After "Abbrechen" the installation is offered again by the "Datei" command and by a click on
  // the status text, as long as the device waits in its bootloader.
  void installationCanBeOpenedAgainAfterAbbrechen() {
    shotPrefix_ = QStringLiteral("install-again");
    Start(SimFamily::VOQ);
    QVERIFY(WaitForDeviceWindow());
    QAction* install = Frame().Action(cmd::kInstallFirmware);
    QVERIFY(install != nullptr);
    QVERIFY(!install->isEnabled());
    Device([](SimDevice& d) { d.EnterBootloader(); });
    const auto installDialog = [this] {
      return qobject_cast<CInstallFirmware*>(Frame().Dialogs().FirmwareDialog());
    };
    QTRY_VERIFY_WITH_TIMEOUT(installDialog() != nullptr, 5000);
    installDialog()->Button(fw_ids::kCancel)->click();
    QTRY_VERIFY(Frame().Dialogs().FirmwareDialog() == nullptr);
    QTest::qWait(1200);  // a poll
    QVERIFY(Frame().Dialogs().FirmwareDialog() == nullptr);
    QVERIFY(install->isEnabled());
    install->trigger();
    QVERIFY(installDialog() != nullptr);
    QVERIFY(installDialog()->isVisible());
    // A file without data is refused with its reason, and the installation is offered again.
    const std::string voq = (Folder("VOQ") + "/voq-4-10.hex").toStdString();
    std::ofstream(voq) << ":00000001FF\n";
    installDialog()->Button(1103)->click();
    WatchRun(installDialog(), 0);
    QCOMPARE(boxes_->texts, QStringList{QString::fromUtf8(kPrepareFailedText) +
                                        QStringLiteral("\nvoq-4-10.hex: no data to program")});
    SaveBoxShots(QStringLiteral("refused"));
    WriteFirmware(voq, kNewMain, 16384);
    QTRY_VERIFY_WITH_TIMEOUT(installDialog() != nullptr, 5000);
    installDialog()->Button(fw_ids::kCancel)->click();
    QTRY_VERIFY(Frame().Dialogs().FirmwareDialog() == nullptr);

    auto* label = Frame().findChild<QLabel*>(QStringLiteral("connectionLabel"));
    QCOMPARE(label->text(), QStringLiteral("Gerät im Bootloader-Modus"));
    Shot(&Frame(), QStringLiteral("status-bar"));
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(installDialog() != nullptr);
    installDialog()->Button(1103)->click();
    WatchRun(installDialog(), 1);
    QCOMPARE(boxes_->texts.size(), 2);
    QCOMPARE(boxes_->texts.back(), QString::fromUtf8(kPrepareDoneText));
    QVERIFY(WaitForDeviceWindow());
    QVERIFY(!install->isEnabled());
  }

  // Older firmware than the device runs is programmed only when the technician confirms it.
  void asksBeforeADowngrade() {
    shotPrefix_ = QStringLiteral("downgrade");
    Start(SimFamily::VOQ);
    QDir(Folder("VOQ")).removeRecursively();
    QDir().mkpath(Folder("VOQ"));
    WriteFirmware((Folder("VOQ") + "/voq-0-1.hex").toStdString(), 0x0001, 2048);
    QVERIFY(WaitForDeviceWindow());
    QVERIFY(Link().CurrentDocument()->device.softwareVersion > 0x0001);
    CUpdateFirmwareDlg* dlg = OpenUpdateDialog();
    QVERIFY(dlg != nullptr);
    boxes_->answer = false;
    dlg->Button(fw_ids::kUpdateMain)->click();
    QCOMPARE(boxes_->questions.size(), 1);
    QVERIFY2(boxes_->questions[0].contains(QStringLiteral("0.1")),
             qPrintable(boxes_->questions[0]));
    SaveBoxShots(QStringLiteral("question"));
    QTest::qWait(1500);
    QVERIFY(!dlg->Running());
    QVERIFY(dlg->Button(fw_ids::kUpdateMain)->isEnabled());
    QCOMPARE(Link().State(), LinkState::Application);

    boxes_->answer = true;
    dlg->Button(fw_ids::kUpdateMain)->click();
    QVERIFY(dlg->Running());
    WatchRun(dlg, 0);
    QCOMPARE(boxes_->texts, QStringList{QString::fromUtf8(kUpdateDoneText)});
    QVERIFY(WaitForDeviceWindow());
    QCOMPARE(Link().CurrentDocument()->device.softwareVersion, std::uint16_t(0x0001));
  }

  // A file whose name promises another version than the image carries: the restarted controller
  // reports the image's, and the dialog warns.
  void warnsWhenTheRestartedDeviceReportsAnotherVersion_data() {
    QTest::addColumn<bool>("frontEnd");
    QTest::newRow("main controller") << false;
    QTest::newRow("front end") << true;
  }
  void warnsWhenTheRestartedDeviceReportsAnotherVersion() {
    QFETCH(bool, frontEnd);
    shotPrefix_ = frontEnd ? QStringLiteral("mismatch-frontend") : QStringLiteral("mismatch-main");
    Start(SimFamily::VOQ);
    if (frontEnd)
      WriteFirmware((Folder("VOQFE") + "/voqfe-3-5.hex").toStdString(), 0x0302, 512);
    else
      WriteFirmware((Folder("VOQ") + "/voq-4-10.hex").toStdString(), 0x0403, 4096);
    QVERIFY(WaitForDeviceWindow());
    CUpdateFirmwareDlg* dlg = OpenUpdateDialog();
    QVERIFY(dlg != nullptr);
    QPointer<CUpdateFirmwareDlg> guard(dlg);
    dlg->Button(frontEnd ? fw_ids::kUpdateFrontEnd : fw_ids::kUpdateMain)->click();
    WatchRun(dlg, 0);
    QCOMPARE(boxes_->texts.size(), 1);
    const QString text = boxes_->texts[0];
    QVERIFY2(text.startsWith(QString::fromUtf8(kUpdateDoneText) + u'\n'), qPrintable(text));
    QVERIFY2(text.contains(frontEnd ? QStringLiteral("3.2") : QStringLiteral("4.3")) &&
                 text.contains(frontEnd ? QStringLiteral("3.5") : QStringLiteral("4.10")),
             qPrintable(text));
    QCOMPARE(boxes_->icons.value(0), BoxIcon::Warning);
    SaveBoxShots(QStringLiteral("outcome"));
    QTRY_VERIFY(guard.isNull());
    QVERIFY(Frame().Dialogs().FirmwareDialog() == nullptr);
    // The record says it as quorvelctl does, whatever language the dialog speaks.
    const history::Record r = NewestRecord();
    QCOMPARE(r.result, history::Result::Failed);
    QCOMPARE(r.reason, frontEnd
                           ? std::string("programmed and verified, but the front end reports "
                                         "SW Version 3.2 where the file name says 3.5")
                           : std::string("programmed and verified, but the main controller "
                                         "reports SW Version 4.3 where the file name says 4.10"));
  }
};

}  // namespace quorvel::testing

QTEST_MAIN(quorvel::testing::FirmwareDialogsTest)
#include "firmware_dialogs_test.moc"
