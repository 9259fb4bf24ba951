// A device window's life on a simulated device through the real link and reader thread: what it
// shows when it is opened again, what its saved measurement records, and what happens to an
// unsaved live recording when the window or the program closes.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPointer>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <cstdint>
#include <filesystem>

#include "gui/app/AppFixture.h"
#include "gui/app/GuiTestEnv.h"
#include "gui/app/SimAppRig.h"
#include "gui/panels/ControlPanelBase.h"
#include "journal/SessionJournal.h"
#include "link/LinkControlIds.h"
#include "panels/PanelCommon.h"
#include "sim/SimTables.h"

using namespace quorvel;
using namespace quorvel::testing;

namespace {

constexpr int kWaitMs = 20000;

QString PanelText(SimApp& a, int controlId) {
  auto* panel = dynamic_cast<ControlPanelBase*>(a.Window()->PanelPane());
  auto* label = panel == nullptr ? nullptr : qobject_cast<QLabel*>(panel->Control(controlId));
  return label == nullptr ? QString() : label->text();
}

QString TextOf(QWidget* w) {
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  return {};
}

QString DeviceControllerId(SimFamily family) {
  return QString::fromStdString(FormatControllerId(FamilyDefinition(family).controllerId));
}

// The measurement files in 'folder', oldest name first.
QStringList MeasurementFiles(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("*.mts")}, QDir::Files, QDir::Name);
}

QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits until the window that replaced 'old' has built its chart.
bool WaitForNewWindow(SimApp& a, const CChildFrame* old) {
  return QTest::qWaitFor([&] { return a.Window() != nullptr && a.Window() != old; }, kWaitMs) &&
         a.WaitForChart();
}

}  // namespace

class DeviceWindowLifecycleTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { testing::ClearSettings(); }

  // A device that never reports its controller id: the file cannot name it, and the user is told.
  void aSaveWithoutTheDevicesControllerIdSaysSo() {
    QTemporaryDir dir;
    {
      QSettings s(settings::kOrganization, settings::kApplication);
      s.setValue(QStringLiteral("Settings/Measurements"), dir.path());
    }
    AppFixture f;
    auto device = f.Connect(3);
    QCOMPARE(f.Windows().size(), std::size_t{1});
    QAction* save = f.Frame().Action(cmd::kFileSave);
    QTRY_VERIFY(save->isEnabled());
    save->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(MeasurementFiles(dir.path()).size(), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!f.boxes.texts.isEmpty(), kWaitMs);
    QVERIFY2(f.boxes.texts.last().contains(QStringLiteral("Controller-ID nicht gemeldet")),
             qPrintable(f.boxes.texts.last()));
    QCOMPARE(f.boxes.lastIcon, BoxIcon::Information);
  }

  // A device answers at once: the answers to a reopened window's first requests must reach it.
  void everyReopenShowsTheDevicesControllerIdAndFrontEnd() {
    QTemporaryDir dir;
    SimApp a(SimFamily::VOQ, dir.path());
    QVERIFY(a.WaitForChart());
    const QString id = DeviceControllerId(SimFamily::VOQ);
    QTRY_COMPARE_WITH_TIMEOUT(PanelText(a, ctl::kControllerId), id, kWaitMs);
    for (int round = 0; round < 6; ++round) {
      const CChildFrame* old = a.Window();
      QAction* reopen = a.Frame().Action(cmd::kReopenDeviceWindow);
      QTRY_VERIFY_WITH_TIMEOUT(reopen->isEnabled(), 3000);
      reopen->trigger();
      QVERIFY2(WaitForNewWindow(a, old), qPrintable(QStringLiteral("round %1").arg(round)));
      QTRY_COMPARE_WITH_TIMEOUT(PanelText(a, ctl::kControllerId), id, 3000);
      QTRY_COMPARE_WITH_TIMEOUT(PanelText(a, ctl::kFrontEndType), QStringLiteral("VOQ Frontend"),
                                3000);
      QVERIFY(PanelText(a, ctl::kFrontEndVersions) != QStringLiteral("255.255"));
    }
  }

  // The file of a reopened window carries the device's controller id, not the unset one.
  void measurementSavedAfterAReopenRecordsTheDevicesControllerId() {
    QTemporaryDir dir;
    SimApp a(SimFamily::VOQ, dir.path());
    QVERIFY(a.WaitForChart());
    const CChildFrame* old = a.Window();
    a.Frame().Action(cmd::kReopenDeviceWindow)->trigger();
    QVERIFY(WaitForNewWindow(a, old));
    QVERIFY(a.Streaming());
    a.Command(cmd::kFileSave)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(MeasurementFiles(dir.path()).size(), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!a.View()->Saving(), kWaitMs);
    const QByteArray file = ReadBytes(dir.filePath(MeasurementFiles(dir.path())[0]));
    QVERIFY(file.size() >= 26);
    // Identification record: 2 header words, then type, SW, HW, serial (4), controller id (12).
    const auto& expected = FamilyDefinition(SimFamily::VOQ).controllerId;
    QCOMPARE(file.mid(14, 12),
             QByteArray(reinterpret_cast<const char*>(expected.data()), expected.size()));
  }

  // The panel of a reopened window shows the device's calibration, so Calibrate after one changed
  // field sends the device's other coefficients back, not zeros.
  void calibrateAfterAReopenKeepsTheOtherCoefficients() {
    QTemporaryDir dir;
    {
      QSettings s(settings::kOrganization, settings::kApplication);
      s.setValue(QStringLiteral("Settings/ViewStyle"), 0);  // development: the calibration fields
    }
    SimApp a(SimFamily::VOQ, dir.path());
    QVERIFY(a.WaitForChart());
    // The device's calibration: a = 1, b = 0.5, c = 3 raw, d = 0x12345678.
    const std::uint16_t record[] = {60,     100,    10, 1, 0,      53674, 0,
                                    0xAE14, 0x0547, 3,  0, 0x5678, 0x1234};
    const DeviceMessage calibration(0x39, MessageKind::Write, 0, record);
    const auto bytes = calibration.bytes();
    a.Device([&](SimDevice& d) {
      d.InterruptOut(std::span(bytes).first(2 * static_cast<std::size_t>(calibration.length())));
    });
    const CChildFrame* old = a.Window();
    a.Frame().Action(cmd::kReopenDeviceWindow)->trigger();
    QVERIFY(WaitForNewWindow(a, old));
    a.Frame().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&a.Frame()));
    auto* panel = dynamic_cast<ControlPanelBase*>(a.Window()->PanelPane());
    QVERIFY(panel != nullptr);
    auto* c = qobject_cast<QLineEdit*>(panel->Control(1092));
    QVERIFY(c != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(TextOf(panel->Control(1090)), QStringLiteral("1.000000"), 3000);
    c->setFocus();
    c->selectAll();
    QTest::keyClicks(c, QStringLiteral("0.001"));
    QTest::mouseClick(panel->Control(1075), Qt::LeftButton);  // "Calibrate"
    QTRY_COMPARE_WITH_TIMEOUT(a.Device([](SimDevice& d) { return d.StoredRecordWord(0x39, 9); }),
                              std::uint16_t{0x4457}, 3000);
    const auto words = a.Device([](SimDevice& d) {
      std::array<std::uint16_t, 13> w{};
      for (int i = 0; i < 13; ++i) w[static_cast<std::size_t>(i)] = d.StoredRecordWord(0x39, i);
      return w;
    });
    QCOMPARE(words, (std::array<std::uint16_t, 13>{60, 100, 10, 1, 0, 53674, 0, 0xAE14, 0x0547,
                                                   0x4457, 0x22DB, 0x5678, 0x1234}));
    QCOMPARE(a.boxes.texts.value(0),
             QStringLiteral("Calibration sent: a = 1.000000, b = 0.500000, c = 0.001000"));
  }

  // Closing a window that recorded since its last save asks; the journal goes only with an answer
  // that lets the recording go.
  void closingAWindowWithAnUnsavedRecordingAsks_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("files");
    QTest::newRow("save") << static_cast<int>(SaveAnswer::Save) << true << 1;
    QTest::newRow("discard") << static_cast<int>(SaveAnswer::Discard) << true << 0;
    QTest::newRow("cancel") << static_cast<int>(SaveAnswer::Cancel) << false << 0;
  }
  void closingAWindowWithAnUnsavedRecordingAsks() {
    QFETCH(int, answer);
    QFETCH(bool, closes);
    QFETCH(int, files);
    QTemporaryDir dir;
    SimApp a(SimFamily::VOQ, dir.path());
    QVERIFY(a.WaitForChart());
    QVERIFY(a.Streaming());
    QVERIFY(a.View()->Journal() != nullptr);
    const std::filesystem::path journal = a.View()->Journal()->Folder();
    QPointer<CChildFrame> window = a.Window();
    a.boxes.saveAnswer = static_cast<SaveAnswer>(answer);
    window->close();
    QCOMPARE(a.boxes.saveQuestions.size(), 1);
    QVERIFY2(a.boxes.saveQuestions[0].contains(QStringLiteral("nicht gespeichert")),
             qPrintable(a.boxes.saveQuestions[0]));
    QTRY_COMPARE_WITH_TIMEOUT(window.isNull(), closes, kWaitMs);
    QCOMPARE(MeasurementFiles(dir.path()).size(), files);
    QTRY_COMPARE_WITH_TIMEOUT(std::filesystem::exists(journal), !closes, kWaitMs);
    QCOMPARE(a.boxes.saveQuestions.size(), 1);  // a save then closes without asking again
    if (!closes) {
      QVERIFY(window->DeviceConnected());
      QVERIFY(a.Streaming());  // kept as it was
    }
  }

  // Quitting asks as well; cancelled, the program and the window stay, and asking again after a
  // save ends it.
  void quittingAsksAndAnAnsweredSaveEndsTheProgramOnceWritten() {
    QTemporaryDir dir;
    SimApp a(SimFamily::VOQ, dir.path());
    QVERIFY(a.WaitForChart());
    QVERIFY(a.Streaming());
    a.Frame().show();
    a.boxes.saveAnswer = SaveAnswer::Cancel;
    QVERIFY(!a.Frame().close());
    QVERIFY(a.Frame().isVisible());
    QVERIFY(a.Window() != nullptr);
    a.boxes.saveAnswer = SaveAnswer::Save;
    QVERIFY(!a.Frame().close());  // the save runs first
    QTRY_VERIFY_WITH_TIMEOUT(!a.Frame().isVisible(), kWaitMs);
    QCOMPARE(a.boxes.saveQuestions.size(), 2);
    QCOMPARE(MeasurementFiles(dir.path()).size(), 1);
  }

  // Nothing recorded since the last save: the window closes without a question.
  void aSavedRecordingClosesWithoutAQuestion() {
    QTemporaryDir dir;
    SimApp a(SimFamily::VOQ, dir.path());
    QVERIFY(a.WaitForChart());
    QVERIFY(a.Streaming());
    a.Device([](SimDevice& d) { d.Unplug(); });  // no sample arrives after the save
    QTRY_VERIFY_WITH_TIMEOUT(!a.Window()->DeviceConnected(), kWaitMs);
    a.Command(cmd::kFileSave)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(MeasurementFiles(dir.path()).size(), 1, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!a.View()->Saving(), kWaitMs);
    QPointer<CChildFrame> window = a.Window();
    a.boxes.saveAnswer = SaveAnswer::Cancel;
    window->close();
    QVERIFY(a.boxes.saveQuestions.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), kWaitMs);
  }
};

QTEST_MAIN(DeviceWindowLifecycleTest)
#include "device_window_lifecycle_test.moc"
