// The chart view against a scripted device behind a CUsbLink that has polled it: it waits for
// every announced channel, polls the device every tick once built (not while paused, not for a
// device that went away), draws the curves where their axis puts them while it scrolls, and
// carries the save-settings command and the edit popup.
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <memory>

#include "chart/MeasureChannel.h"
#include "doc/QuorvelDoc.h"
#include "gui/base/CommandIds.h"
#include "gui/chart/QuorvelView.h"
#include "link/UsbLink.h"
#include "protocol/MessageCatalogue.h"
#include "support/FakeDocumentHost.h"
#include "support/ScriptedUsb.h"

using namespace quorvel;
using quorvel::testing::FakeDocumentHost;
using quorvel::testing::ScriptedUsbBackend;
using quorvel::testing::ScriptedUsbDevice;

namespace {

using Write = QList<int>;  // the words of one OUT transfer

const Write kDescribeRequest = {0x3502, 0x1000};
const Write kSamplePoll = {0x3502, 0x7000};
const Write kStatusPoll = {0x3702, 0x4000};
const Write kSaveSettings = {0x0502, 0x3000};

// Layout A channels of a PALVA Motion unit.
constexpr std::uint16_t kValI = 0x2700;     // row, axis 0..100, red
constexpr std::uint16_t kAuxI = 0x2800;     // overlay in the "Val I" row
constexpr std::uint16_t kCpuTemp = 0x2B00;  // value box
constexpr std::uint16_t kUnnamed = 0x7F00;  // in no layout

constexpr std::uint16_t kUnitMilliamps = 3;

// A device of 'type' that the link has identified, its document, and a view on it that the test
// ticks itself.
struct Rig {
  explicit Rig(std::uint16_t type, int viewStyle = 0, QSize size = {580, 300}) {
    device = std::make_shared<ScriptedUsbDevice>();
    device->SetClock(&clock);
    device->OnWrite([type](ScriptedUsbDevice& d, std::span<const std::uint8_t> bytes) {
      static constexpr std::uint8_t kConnectRequest[] = {0x02, 0x01, 0x00, 0x10};
      if (std::equal(bytes.begin(), bytes.end(), std::begin(kConnectRequest),
                     std::end(kConnectRequest))) {
        const std::uint16_t id[] = {type, 0x0105, 0x0200, 4711, 0};
        d.QueueMessage(DeviceMessage(msg::kIdentification, MessageKind::Record, 0, id));
      }
    });
    backend.Place(UsbInterface::Application, device);
    link.SetManualStepping(true);
    if (!link.Poll()) qFatal("the scripted device was not found");
    doc = link.CurrentDocument();
    if (doc == nullptr) qFatal("no document for the scripted device");
    ChartViewOptions options;
    options.viewStyle = viewStyle;
    options.runTimer = false;
    view = std::make_unique<CQuorvelView>(*doc, link, options);
    view->resize(size);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get())) qFatal("the view was not shown");
    device->ClearWrites();
  }
  ~Rig() {
    view.reset();  // the view goes before its document
    link.ReleaseDevice(search_mode::kApplication);
  }

  void Deliver(const DeviceMessage& m) { link.Dispatch(m.words().data()); }
  void Announce(unsigned count) {
    Deliver(DeviceMessage(msg::kChannels, MessageKind::Value, count));
  }
  void Describe(std::uint16_t id, std::uint16_t fullScale, std::uint16_t rate,
                std::uint16_t unit = kUnitMilliamps) {
    const std::uint16_t p[4] = {id, fullScale, rate, unit};
    Deliver(DeviceMessage(msg::kChannels, MessageKind::Record, 0, p));
  }
  void Tick(int times = 1) {
    for (int i = 0; i < times; ++i) view->OnTimer();
  }
  // OUT transfers since the last look, as words; the acknowledgements of descriptions left out.
  QList<Write> TakeWrites() {
    QList<Write> out;
    for (const auto& bytes : device->Writes()) {
      Write w;
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        w.append(bytes[i] | (bytes[i + 1] << 8));
      const bool ack = w.size() == 2 && (w[1] & 0xF000) == 0x8000;
      if (!ack) out.append(w);
    }
    device->ClearWrites();
    return out;
  }
  QImage Screen() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  ScriptedUsbBackend backend;
  std::shared_ptr<ScriptedUsbDevice> device;
  FakeDocumentHost host;
  InlineExecutor ui;
  ManualClock clock{1'000'000};
  CUsbLink link{backend, host, ui, clock};
  CQuorvelDoc* doc = nullptr;
  std::unique_ptr<CQuorvelView> view;
};

QList<Write> Polls(int ticks) {
  QList<Write> out;
  for (int i = 0; i < ticks; ++i) out << kSamplePoll << kStatusPoll;
  return out;
}

}  // namespace

class ChartViewTest : public QObject {
  Q_OBJECT
 private slots:
  void initialUpdateAsksForTheDescriptions();
  void waitsUntilEveryAnnouncedChannelIsDescribed();
  void pollsEveryTickOnceBuiltUnlessPaused();
  void announcedCountZeroBuildsAtOnceAndPolls();
  void deviceThatWentAwayGetsNothingAndNothingBreaks();
  void saveSettingsCommandSendsSaveAtOnce();
  void contextMenuHoldsTheEditEntries();
  void curveFollowsTheDataWhileScrollingAndAfterResize();
  void presentationStyleDoublesFontsAndStrip();
  void windowTooSmallForAChartSurvivesTicksAndPaints();
};

void ChartViewTest::initialUpdateAsksForTheDescriptions() {
  Rig rig(device_type::kPalvaMotion);
  rig.view->OnInitialUpdate();
  QCOMPARE(rig.TakeWrites(), QList<Write>{kDescribeRequest});
  QVERIFY(!rig.view->Built());
  QVERIFY(!rig.view->Paused());
}

void ChartViewTest::waitsUntilEveryAnnouncedChannelIsDescribed() {
  Rig rig(device_type::kPalvaMotion);
  rig.Tick(3);  // nothing announced yet
  rig.Announce(3);
  rig.Describe(kValI, 100, 20);
  rig.Describe(kCpuTemp, 100, 1);
  rig.Tick(5);
  QVERIFY(!rig.view->Built());
  QVERIFY(rig.view->Plots() == nullptr);
  QCOMPARE(rig.TakeWrites(), QList<Write>{});  // no polls while waiting
  const QImage waiting = rig.Screen();
  QCOMPARE(waiting.pixel(300, 100), qRgb(255, 255, 255));  // an empty chart

  rig.Describe(kUnnamed, 100, 50);  // the third: a channel no layout names, the fastest
  rig.Tick();
  QVERIFY(rig.view->Built());
  const CChartPlots* plots = rig.view->Plots();
  QCOMPARE(plots->Layout().name, 'A');
  QCOMPARE(plots->Plots().size(), std::size_t{2});  // the unnamed channel gets no plot
  QVERIFY(plots->PlotFor(kValI) != nullptr && plots->PlotFor(kCpuTemp) != nullptr);
  // The time base is the fastest channel, shown or not.
  QVERIFY(rig.doc->timeBaseChannel.load() != nullptr);
  QCOMPARE(rig.doc->timeBaseChannel.load()->id, kUnnamed);
  QCOMPARE(rig.TakeWrites(), Polls(1));
}

void ChartViewTest::pollsEveryTickOnceBuiltUnlessPaused() {
  Rig rig(device_type::kVOQ);
  rig.Announce(1);
  rig.Describe(0x4600, 250, 100);
  rig.Tick();
  QVERIFY(rig.view->Built());
  rig.TakeWrites();
  rig.Tick(4);
  // Each poll message is a write of its own, in this order, every tick.
  QCOMPARE(rig.TakeWrites(), Polls(4));

  rig.view->SetPaused(true);
  for (int i = 0; i < 50; ++i) rig.doc->AddSample(0x4600, 2000);
  const int scrollBefore = rig.view->Plots()->ScrollPixels();
  rig.Tick(3);
  QCOMPARE(rig.TakeWrites(), QList<Write>{});
  QCOMPARE(rig.view->Plots()->ScrollPixels(), scrollBefore);  // nor does the chart advance

  rig.view->SetPaused(false);
  rig.Tick(2);
  QCOMPARE(rig.TakeWrites(), Polls(2));
  QCOMPARE(rig.view->Plots()->ScrollPixels(), 10);  // 50 samples at 100 per second
}

void ChartViewTest::announcedCountZeroBuildsAtOnceAndPolls() {
  Rig rig(device_type::kBiocideSensor);
  rig.Announce(0);
  rig.Tick();
  QVERIFY(rig.view->Built());
  QVERIFY(rig.view->Plots()->Plots().empty());
  rig.Tick(2);
  QCOMPARE(rig.TakeWrites(), Polls(3));
  rig.view->repaint();  // painting an empty chart is harmless
}

void ChartViewTest::deviceThatWentAwayGetsNothingAndNothingBreaks() {
  Rig rig(device_type::kPalvaMotion);
  rig.Announce(1);
  rig.Describe(kValI, 100, 20);
  rig.Tick(2);
  for (int i = 0; i < 40; ++i) rig.doc->AddSample(kValI, 1000);
  rig.Tick();
  rig.TakeWrites();

  // The link keeps the window and marks its document disconnected.
  rig.doc->connected = false;
  rig.view->DeviceDisconnected();
  rig.Tick(20);  // samples have stopped
  QVERIFY(rig.view->HandleCommand(cmd::kSaveSettingsInDevice));
  rig.view->repaint();
  QCOMPARE(rig.TakeWrites(), QList<Write>{});

  // Back again: it asks for the descriptions once more and polls as before.
  rig.doc->connected = true;
  rig.view->DeviceReconnected();
  rig.Tick();
  QCOMPARE(rig.TakeWrites(), QList<Write>{kDescribeRequest} + Polls(1));

  // With the device unplugged for good, sends fail quietly.
  rig.device->Unplug();
  rig.Tick(3);
  QVERIFY(rig.view->HandleCommand(cmd::kSaveSettingsInDevice));
}

void ChartViewTest::saveSettingsCommandSendsSaveAtOnce() {
  Rig rig(device_type::kVOQ);
  QVERIFY(rig.view->CommandEnabled(cmd::kSaveSettingsInDevice));
  QVERIFY(rig.view->HandleCommand(cmd::kSaveSettingsInDevice));
  QCOMPARE(rig.TakeWrites(), QList<Write>{kSaveSettings});  // no question first
  // The document's save is the chart's; the upload only where a dialog slot is given, and
  // programming is not the chart's yet.
  QVERIFY(rig.view->CommandEnabled(cmd::kFileSave));
  for (int id : {cmd::kProgramDevice, cmd::kUploadFromFlash}) {
    QVERIFY(!rig.view->HandleCommand(id));
    QVERIFY(!rig.view->CommandEnabled(id));
  }
  QCOMPARE(rig.TakeWrites(), QList<Write>{});
}

void ChartViewTest::contextMenuHoldsTheEditEntries() {
  Rig rig(device_type::kPalvaMotion);
  const std::unique_ptr<QMenu> menu = rig.view->CreateContextMenu();
  QCOMPARE(menu->title(), QStringLiteral("Bearbeiten"));
  QStringList texts;
  QList<int> ids;
  for (QAction* action : menu->actions()) {
    texts << action->text();
    ids << action->data().toInt();
    QVERIFY2(!action->isEnabled(), qPrintable(action->text()));  // the chart handles none
  }
  QCOMPARE(texts, (QStringList{QStringLiteral("&Ausschneiden\tStrg+X"),
                               QStringLiteral("&Kopieren\tStrg+C"),
                               QString::fromUtf8("&Einfügen\tStrg+V")}));
  QCOMPARE(ids, (QList<int>{chart_menu::kEditCut, chart_menu::kEditCopy, chart_menu::kEditPaste}));
}

void ChartViewTest::curveFollowsTheDataWhileScrollingAndAfterResize() {
  Rig rig(device_type::kPalvaMotion, 0, {580, 300});
  rig.Announce(2);
  rig.Describe(kValI, 100, 20);  // 1 pixel per sample
  rig.Describe(kAuxI, 100, 20);
  rig.Tick();
  QVERIFY(rig.view->Built());
  // 100 ms of data per tick: 2 samples, 2 pixels of scroll. The first 60 at 80 mA, then 20 mA;
  // the overlay stays at 50 mA throughout.
  constexpr std::uint16_t kHigh = 3276;  // 80 mA of 100
  constexpr std::uint16_t kLow = 819;    // 20 mA
  constexpr std::uint16_t kOverlay = 2048;
  for (int tick = 0; tick < 60; ++tick) {
    for (int i = 0; i < 2; ++i) {
      rig.doc->AddSample(kValI, tick < 30 ? kHigh : kLow);
      rig.doc->AddSample(kAuxI, kOverlay);
    }
    rig.Tick();
  }
  QCOMPARE(rig.view->Plots()->ScrollPixels(), 120);

  auto check = [&](const char* when) {
    const QImage screen = rig.Screen();
    const CChannelPlot* row = rig.view->Plots()->PlotFor(kValI);
    const CChannelPlot* overlay = rig.view->Plots()->PlotFor(kAuxI);
    const int right = rig.view->width();
    const QRgb red = qRgb(0xFF, 0x00, 0x00);
    const QRgb darkRed = qRgb(0x80, 0x00, 0x00);
    auto rowsOf = [&](int x, QRgb colour) {
      QList<int> rows;
      for (int y = row->Rect().top; y < row->Rect().bottom; ++y)
        if (screen.pixel(x, y) == colour) rows << y;
      return rows;
    };
    const int highY = row->SampleY(kHigh);
    const int lowY = row->SampleY(kLow);
    QVERIFY(highY < lowY);
    for (int x = right - 117; x <= right - 64; ++x)
      QVERIFY2(rowsOf(x, red) == QList<int>{highY},
               qPrintable(QStringLiteral("%1 x %2").arg(when).arg(x)));
    for (int x = right - 57; x <= right - 3; ++x)
      QVERIFY2(rowsOf(x, red) == QList<int>{lowY},
               qPrintable(QStringLiteral("%1 x %2").arg(when).arg(x)));
    for (int x = right - 117; x <= right - 3; ++x)
      QVERIFY2(rowsOf(x, darkRed) == QList<int>{overlay->SampleY(kOverlay)},
               qPrintable(QStringLiteral("%1 overlay x %2").arg(when).arg(x)));
    // Left of the data the plot column holds background and bands only (the readout over the
    // curves' row sits at x = 90, clear of the columns looked at).
    constexpr int kPastReadout = 200;
    for (int x = kPastReadout; x < right - 125; x += 7) QVERIFY(rowsOf(x, red).isEmpty());
  };
  check("scrolled");

  rig.view->resize(700, 400);
  QTest::qWait(1);  // deliver the resize
  QCOMPARE(rig.view->Bitmap().size(), QSize(700, 350));
  check("resized");
}

void ChartViewTest::presentationStyleDoublesFontsAndStrip() {
  Rig rig(device_type::kVOQ, 3, {600, 400});
  rig.Announce(2);
  rig.Describe(0x4100, 2000, 10);  // "H2O2" row
  rig.Describe(0x6800, 3000, 10);  // "Press" box
  rig.Tick();
  QVERIFY(rig.view->Built());
  QCOMPARE(rig.view->Plots()->Layout().name, 'H');
  QCOMPARE(rig.view->Fonts().chartScale, 2.0);
  QCOMPARE(rig.view->Bitmap().height(), 400 - 100);
  const CChannelPlot* box = rig.view->Plots()->PlotFor(0x6800);
  QCOMPARE(box->Rect().Width(), 140);
  const CChannelPlot* row = rig.view->Plots()->PlotFor(0x4100);
  QVERIFY(QFontMetrics(rig.view->Fonts().Font(ChartFont::Readout)).height() > 30);
  // The box is painted in the bottom strip in the plot background.
  const QImage screen = rig.Screen();
  QCOMPARE(screen.pixel(box->Rect().left + 3, box->Rect().bottom - 3), qRgb(0x80, 0x80, 0x80));
  QVERIFY(row->Rect().bottom <= 300);
}

void ChartViewTest::windowTooSmallForAChartSurvivesTicksAndPaints() {
  Rig rig(device_type::kPalvaMotion);
  rig.Announce(2);
  rig.Describe(kValI, 100, 1000);
  rig.Describe(kCpuTemp, 100, 10);
  rig.Tick();
  for (const QSize size : {QSize(60, 30), QSize(0, 0), QSize(100, 51)}) {
    rig.view->resize(size);
    QTest::qWait(1);
    for (int tick = 0; tick < 5; ++tick) {
      for (int i = 0; i < 100; ++i) rig.doc->AddSample(kValI, static_cast<std::uint16_t>(i * 40));
      rig.Tick();
    }
    rig.view->repaint();
  }
  rig.view->resize(580, 300);
  QTest::qWait(1);
  QCOMPARE(rig.view->Bitmap().size(), QSize(580, 250));
}

QTEST_MAIN(ChartViewTest)
#include "chart_view_test.moc"
