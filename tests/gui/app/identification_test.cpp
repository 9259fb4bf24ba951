/*
 * Connects scripted devices of different types to the whole application and follows what an
 * identification sets off: the link takes a document, the frame opens a window for it, and the
 * titles and the status bar label name the device. The cases then take the window or the device
 * away, by closing, releasing or unplugging, and check that link, frame and window area agree
 * afterwards. The frame learns of a closed link only in PollTick(), so a case calls that before it
 * looks at Connected() or the label. Closed windows are deleted later through the event queue,
 * which a case has to run before it counts the sub-windows.
 */
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusBar>
#include <QtTest>

#include "doc/ChemSensorDoc.h"
#include "doc/PalvaMotionDoc.h"
#include "doc/VOQDoc.h"
#include "gui/app/AppFixture.h"
#include "gui/app/GuiTestEnv.h"
#include "gui/app/WindowManagerDlg.h"
#include "gui/base/CommandIds.h"

using namespace quorvel;
using quorvel::testing::AppFixture;

namespace {

// Carries out the deletions that closing has posted, for all objects. Without it a closed window
// can still be in subWindowList(), because deferred deletions otherwise wait until control is back
// in the event loop.
void DropClosedWindows() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Finds the label by its object name; renaming it in the frame would make findChild() return null
// here.
QString ConnectionLabel(CMainFrame& frame) {
  return frame.findChild<QLabel*>(QStringLiteral("connectionLabel"))->text();
}

}  // namespace

class IdentificationTest : public QObject {
  Q_OBJECT

 private slots:
  // Clears what an earlier case stored. With nothing stored the application starts in the service
  // style, which the dialog numbers below assume.
  void init() { testing::ClearSettings(); }

  void eachFamilyOpensOneWindowOfItsFrame_data() {
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<QString>("frameClass");
    QTest::addColumn<QString>("documentClass");
    QTest::addColumn<int>("dialog");  // service style
    QTest::addColumn<QString>("status");
    QTest::newRow("PALVA Motion") << 1 << "quorvel::CPMChildFrame"
                                  << "PM" << 318 << "Verbunden: PALVA Motion";
    QTest::newRow("Biocide Sensor") << 2 << "quorvel::CCSChildFrame"
                                    << "CS" << 326 << "Verbunden: Biocide Sensor";
    QTest::newRow("VOQ") << 3 << "quorvel::CVOQChildFrame"
                         << "VOQ" << 328 << "Verbunden: VOQ";
    QTest::newRow("VOQLight") << 5 << "quorvel::CVOQChildFrame"
                              << "VOQ" << 329 << "Verbunden: VOQLight";
    // A type without a name of its own still gets a VOQ window, with the same panel as VOQLight,
    // and is called "Unknown" in the label and in the titles.
    QTest::newRow("type 7") << 7 << "quorvel::CVOQChildFrame"
                            << "VOQ" << 329 << "Verbunden: Unknown";
    QTest::newRow("VOQ Atmos") << 8 << "quorvel::CVOQChildFrame"
                               << "VOQ" << 328 << "Verbunden: VOQ Atmos";
  }
  void eachFamilyOpensOneWindowOfItsFrame() {
    QFETCH(int, deviceType);
    QFETCH(QString, frameClass);
    QFETCH(QString, documentClass);
    QFETCH(int, dialog);
    QFETCH(QString, status);
    AppFixture f;
    auto device = f.Connect(static_cast<std::uint16_t>(deviceType));
    QVERIFY(f.Frame().Connected());
    QCOMPARE(f.Windows().size(), std::size_t{1});
    CChildFrame* window = f.Windows()[0];
    QCOMPARE(QString::fromLatin1(window->metaObject()->className()), frameClass);
    // The document belongs to the window and is used again after the second identification, which
    // must change this same object. Any class name in the table other than "PM" and "CS" is tested
    // as the VOQ document.
    CQuorvelDoc& doc = window->Document();
    const bool rightDocument =
        documentClass == "PM"   ? dynamic_cast<CPalvaMotionDoc*>(&doc) != nullptr
        : documentClass == "CS" ? dynamic_cast<CChemSensorDoc*>(&doc) != nullptr
                                : dynamic_cast<CVOQDoc*>(&doc) != nullptr;
    QVERIFY(rightDocument);
    QCOMPARE(f.Link().CurrentDocument(), &doc);
    QCOMPARE(doc.device.deviceType, deviceType);
    QCOMPARE(window->PanelDialogId(), dialog);
    QVERIFY(window->isMaximized());
    QCOMPARE(f.Frame().MdiArea()->activeSubWindow(), window);
    // Named after the device, so that windows can be told apart: the identification's serial
    // number is 0x00125678.
    const QString name = status.mid(QStringLiteral("Verbunden: ").size());
    // The titles give the serial number in decimal: 0x00125678 is 1201784.
    QCOMPARE(window->windowTitle(), name + QStringLiteral(" 1201784"));
    QCOMPARE(f.Frame().windowTitle(), name + QStringLiteral(" 1201784 - Quorvel"));
    QCOMPARE(ConnectionLabel(f.Frame()), status);

    // A second identification while identified opens no second window, whatever it says.
    device->QueueMessage(testing::Identification(deviceType == 2 ? 3 : 2));
    // The changed type shows that the message has been handled; counting windows before that would
    // prove nothing.
    QTRY_COMPARE(doc.device.deviceType, deviceType == 2 ? 3 : 2);
    QCOMPARE(f.Windows().size(), std::size_t{1});
    QCOMPARE(f.Frame().MdiArea()->subWindowList().size(), 1);
  }

  // Being connected does not imply a window: the link is up, yet there is no document and the
  // session keeps panel 310, the one it has at start-up.
  void frontEndIdentificationOpensNothing() {
    AppFixture f;
    f.Connect(4);
    QVERIFY(f.Frame().Connected());
    QVERIFY(f.Windows().empty());
    QCOMPARE(f.app->Session().panelDialogId, 310);
    QVERIFY(f.Link().CurrentDocument() == nullptr);
  }

  void closingTheWindowMakesTheLinkForgetTheDocument() {
    AppFixture f;
    auto device = f.Connect(1);
    QCOMPARE(f.Windows().size(), std::size_t{1});
    f.Frame().MdiArea()->activeSubWindow()->close();  // the tab's close button does this
    // Checked before the deferred deletion runs: the link must let go of the document when the
    // window closes, not only when it is destroyed.
    QVERIFY(f.Link().CurrentDocument() == nullptr);
    QVERIFY(f.Windows().empty());
    DropClosedWindows();
    QVERIFY(f.Frame().MdiArea()->subWindowList().isEmpty());
    // Messages that need a document are dropped from now on.
    const DeviceMessage power(0x2C, MessageKind::Value, 40);
    QVERIFY(!f.Link().Dispatch(power.words().data()));
  }

  // A closed device window comes back from the "Fenster" menu: the device is asked who it is.
  void closedDeviceWindowOpensAgainFromTheWindowMenu() {
    AppFixture f;
    auto device = f.Connect(3);
    QAction* reopen = f.Frame().Action(cmd::kReopenDeviceWindow);
    QVERIFY(reopen->isEnabled());
    f.Frame().MdiArea()->activeSubWindow()->close();
    DropClosedWindows();
    // The label is brought up to date by the tick; the device itself is still connected.
    f.Frame().PollTick();
    QVERIFY(ConnectionLabel(f.Frame()).startsWith(QStringLiteral("Verbunden, kein Gerätefenster")));

    // Empties the record of writes, so that the single one counted below is the request sent by
    // the menu item.
    device->ClearWrites();
    reopen->trigger();
    QCOMPARE(device->Writes().size(), std::size_t{1});
    QCOMPARE(device->Writes()[0], (std::vector<std::uint8_t>{0x02, 0x01, 0x00, 0x10}));
    // The window does not open in trigger() but when the device's answer has come in, hence the
    // wait.
    QTRY_COMPARE(f.Windows().size(), std::size_t{1});
    QCOMPARE(f.Link().CurrentDocument(), &f.Windows()[0]->Document());
    QCOMPARE(f.Windows()[0]->windowTitle(), QStringLiteral("VOQ 1201784"));
    QCOMPARE(ConnectionLabel(f.Frame()), QStringLiteral("Verbunden: VOQ"));

    // Without a connected device there is nothing to open.
    f.Link().ReleaseDevice(search_mode::kApplication);
    f.Frame().PollTick();
    QVERIFY(!reopen->isEnabled());
  }

  void savingSettingsInTheDeviceIsConfirmedInTheStatusBar() {
    AppFixture f;
    auto device = f.Connect(3);
    device->ClearWrites();
    f.Frame().Action(cmd::kSaveSettingsInDevice)->trigger();
    QCOMPARE(device->Writes().size(), std::size_t{1});
    // The message reports what was sent; it does not wait for an answer from the device.
    QCOMPARE(f.Frame().statusBar()->currentMessage(),
             QStringLiteral("Einstellungen im Gerät speichern: 0502 3000 gesendet"));
  }

  void windowManagerClosesAndActivates() {
    AppFixture f;
    f.Connect(3);
    CWindowManagerDlg dlg(*f.Frame().MdiArea());
    QCOMPARE(dlg.WindowCount(), 1);
    dlg.SelectRow(0);
    dlg.CloseSelected();
    // No deferred deletion is run by the case here, so the dialog's count must already leave out
    // the closed window.
    QCOMPARE(dlg.WindowCount(), 0);
    QVERIFY(f.Link().CurrentDocument() == nullptr);
  }

  // A release gives the device up on purpose and closes its window at once, unlike a lost device,
  // whose window stays open in the next case.
  void releasingTheDeviceClosesItsWindow() {
    AppFixture f;
    f.Connect(2);
    f.Link().ReleaseDevice(search_mode::kApplication);
    QVERIFY(f.Windows().empty());
    DropClosedWindows();
    QVERIFY(f.Frame().MdiArea()->subWindowList().isEmpty());
  }

  void lostDeviceKeepsItsWindowUntilItReturns() {
    AppFixture f;
    auto device = f.Connect(3);
    CChildFrame* window = f.Windows()[0];
    device->Unplug();
    // Unplug() breaks the open connection; removing the device from the backend as well keeps the
    // polls below from finding it again.
    f.backend.Remove(UsbInterface::Application);
    // The window marks itself as disconnected without a tick, while the frame still has to notice
    // in PollTick().
    QTRY_COMPARE(window->windowTitle(), QStringLiteral("VOQ 1201784 (getrennt)"));
    QVERIFY(!window->DeviceConnected());
    QCOMPARE(f.Frame().windowTitle(), QStringLiteral("VOQ 1201784 (getrennt) - Quorvel"));
    f.Frame().PollTick();  // notices the closed link
    QVERIFY(!f.Frame().Connected());
    QVERIFY(
        ConnectionLabel(f.Frame()).startsWith(QStringLiteral("Verbindung zum Gerät unterbrochen")));
    f.Frame().PollTick();  // nothing there yet
    QVERIFY(!f.Frame().Connected());

    f.Connect(3);  // plugged in again
    QVERIFY(f.Frame().Connected());
    QCOMPARE(f.Windows().size(), std::size_t{1});
    // The same window object as before takes the device back, so whatever it held stays with it; a
    // new window with the same title would fail here.
    QCOMPARE(f.Windows()[0], window);
    QCOMPARE(window->windowTitle(), QStringLiteral("VOQ 1201784"));
    QCOMPARE(f.Link().CurrentDocument(), &window->Document());
    QCOMPARE(ConnectionLabel(f.Frame()), QStringLiteral("Verbunden: VOQ"));
  }
};

QTEST_MAIN(IdentificationTest)
#include "identification_test.moc"
