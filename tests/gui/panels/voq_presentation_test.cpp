// The VOQ presentation panel (dialog 317) with its real buttons, fields and QTimers; the time is
// the rig's ManualClock and a tick is delivered by hand, as a timer timeout would.
#include <QPushButton>

#include "chart/AxisScaling.h"
#include "gui/panels/PanelRig.h"
#include "gui/panels/VOQPresentationControlPanel.h"
#include "panels/VOQControlIds.h"

using namespace quorvel;
using quorvel::testing::PanelRig;
using quorvel::testing::TextOf;
using VoqRig = PanelRig<CVOQDoc>;
namespace P = voq::presentation;

namespace {

// Drives the panel from its buttons and fields down to the words it writes to the device. Each
// test builds its own Rig, which creates the panel on the rig's document, link, message boxes and
// clock. The test then clicks or types, steps the clock, delivers a tick and compares the words
// written with a literal list. Time moves only through the clock, so a 20-second phase runs at
// once and ends on an exact millisecond.
struct Rig : VoqRig {
  Rig()
      : VoqRig({device_type::kVOQ, 0x0302, 0x0200}, [](VoqRig& r, QWidget* parent) {
          return new CVOQPresentationControlPanel(*r.doc, r.link, r.boxes, parent, r.clock);
        }) {}
  // The cast holds because the factory passed in the constructor builds exactly this type.
  CVOQPresentationControlPanel& Panel() const {
    return *static_cast<CVOQPresentationControlPanel*>(panel);
  }
  void Click(int id) { QTest::mouseClick(panel->Control(id), Qt::LeftButton); }
  bool Pressed(int id) const { return Get<QPushButton>(id)->isChecked(); }
  // Steps the clock by 'ms' and delivers one tick.
  QList<int> TickAfter(std::uint64_t ms) {
    // Earlier writes are dropped first, so the returned list holds this tick's words alone. The
    // clock must move before the tick, or the tick would still see the old time.
    device->ClearWrites();
    clock.Advance(ms);
    Panel().TickForTest();
    return Written();
  }
};

// The words expected when a phase runs out, whichever button began it: 0x4502 comes first, then
// the other three. A stop by a second button or by the cycle sends the same pairs with 0x4502
// last, so the order tells the two endings apart.
const QList<int> kEndOfPhase{0x4502, 0x6000, 0x4902, 0x6000, 0x4702, 0x6000, 0x5102, 0x6000};

}  // namespace

class VoqPresentationTest : public QObject {
  Q_OBJECT
 private slots:
  void formStartsWithTheDefaults();
  void phaseRunsOnItsTimerAndEnds_data();
  void phaseRunsOnItsTimerAndEnds();
  void secondButtonStopsThePhase();
  void cyclePeriodTogglesLoesung();
  void fieldsReadLikeAtoiAndEmptyKeepsTheSetting();
  void lightFollowsTheDocument();
  void pressedButtonsStandOut_data();
  void pressedButtonsStandOut();
  void checkedButtonShowsThePressedColour();
};

void VoqPresentationTest::pressedButtonsStandOut_data() {
  QTest::addColumn<QColor>("window");
  QTest::addColumn<QColor>("highlight");
  QTest::newRow("light desktop") << QColor(0xEFEFEF) << QColor(0x308CC6);
  // In this row and the next the highlight nearly vanishes against the window: yellow on white has
  // a contrast of about 1.07 to 1. Using the highlight unchanged would miss the 3.0 the test asks
  // for.
  QTest::newRow("pale highlight") << QColor(0xF0F0F0) << QColor(0xCCE8FF);
  QTest::newRow("yellow on white") << QColor(0xFFFFFF) << QColor(0xFFFF00);
  QTest::newRow("dark desktop") << QColor(0x353535) << QColor(0x2A82DA);
}

void VoqPresentationTest::pressedButtonsStandOut() {
  QFETCH(QColor, window);
  QFETCH(QColor, highlight);
  auto rgb = [](const QColor& c) {
    return Rgb{std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue())};
  };
  const PressedButtonColours pressed = ChoosePressedButtonColours(rgb(window), rgb(highlight));
  QVERIFY(ContrastRatio(pressed.background, rgb(window)) >= 3.0);
  QVERIFY(ContrastRatio(pressed.text, pressed.background) >= 3.0);
}

void VoqPresentationTest::checkedButtonShowsThePressedColour() {
  Rig r;
  auto* water = r.Get<QPushButton>(P::kWater);
  const QPalette& colours = r.panel->palette();
  auto rgb = [](const QColor& c) {
    return Rgb{std::uint8_t(c.red()), std::uint8_t(c.green()), std::uint8_t(c.blue())};
  };
  // The expected colour is worked out from the panel's own palette, so the test doesn't depend on
  // the desktop theme it runs under.
  const PressedButtonColours pressed = ChoosePressedButtonColours(
      rgb(colours.color(QPalette::Window)), rgb(colours.color(QPalette::Highlight)));
  water->setChecked(true);
  const QImage image = water->grab().toImage();
  // Beside the text, inside the border.
  const QColor inside = image.pixelColor(image.width() / 8, image.height() / 4);
  QCOMPARE(rgb(inside), pressed.background);
}

void VoqPresentationTest::formStartsWithTheDefaults() {
  Rig r;
  QList<int> ids = r.panel->ControlIds();
  // Sorted so that the order in which the controls were created doesn't matter; a surplus or
  // doubled id still fails the comparison.
  std::sort(ids.begin(), ids.end());
  QCOMPARE(ids, (QList<int>{1086, 1087, 1088, 1089, 1090, 1091}));
  QCOMPARE(r.Get<QPushButton>(P::kSolution)->text(), QStringLiteral("Lösung"));
  for (const int id : {P::kWater, P::kSolution, P::kAir, P::kLight})
    QVERIFY(r.Get<QPushButton>(id)->isCheckable());
  QCOMPARE(TextOf(r.panel->Control(P::kCycleLength)), QStringLiteral("20000"));
  QCOMPARE(TextOf(r.panel->Control(P::kCyclePeriod)), QStringLiteral("0"));
  QVERIFY(r.Written().isEmpty());  // the panel asks the device for nothing
}

void VoqPresentationTest::phaseRunsOnItsTimerAndEnds_data() {
  QTest::addColumn<int>("button");
  QTest::addColumn<int>("period");
  QTest::addColumn<QList<int>>("start");
  QTest::addColumn<bool>("bit15");
  QTest::addColumn<bool>("waitsForBit15");
  QTest::newRow("Wasser, bit 15 clear")
      << P::kWater << 100 << QList<int>{0x4902, 0x6001, 0x4502, 0x6001} << false << false;
  QTest::newRow("Wasser, bit 15 set")
      << P::kWater << 100 << QList<int>{0x4902, 0x6001, 0x4502, 0x6001} << true << true;
  QTest::newRow("Loesung, bit 15 set")
      << P::kSolution << 10 << QList<int>{0x4702, 0x6001, 0x4502, 0x6001} << true << true;
  // Luft ends on time even with bit 15 set; Wasser and Loesung wait for the bit to clear.
  QTest::newRow("Luft, bit 15 set")
      << P::kAir << 100 << QList<int>{0x5102, 0x6001, 0x4502, 0x6001} << true << false;
}

void VoqPresentationTest::phaseRunsOnItsTimerAndEnds() {
  QFETCH(int, button);
  QFETCH(int, period);
  QFETCH(QList<int>, start);
  QFETCH(bool, bit15);
  QFETCH(bool, waitsForBit15);
  Rig r;
  // A failed check inside the rig's construction can't return from this function, so the failure
  // is asked for here.
  if (QTest::currentTestFailed()) return;
  r.Report({0x3704, 0x5000, bit15 ? 0x8000 : 0, 0xE000});
  r.Click(button);
  QCOMPARE(r.Written(), start);
  QVERIFY(r.Pressed(button));
  QVERIFY(r.Panel().Timer(PresentationTimers::kPhaseTimer).isActive());
  QCOMPARE(r.Panel().Timer(PresentationTimers::kPhaseTimer).interval(), period);
  QCOMPARE(r.doc->statusFlags >> 29, 0u);
  // The default length is 20000 ms. At 19,999 ms nothing may be written, and the one millisecond
  // more in the next tick reaches the end.
  QVERIFY(r.TickAfter(19'999).isEmpty());
  if (waitsForBit15) {
    // While bit 15 stays set, each tick only repeats the 0x4502 pair and the button stays pressed.
    // The full closing list follows on the first tick after a report clears the bit.
    QCOMPARE(r.TickAfter(1), (QList<int>{0x4502, 0x6000}));
    QCOMPARE(r.TickAfter(period), (QList<int>{0x4502, 0x6000}));
    QVERIFY(r.Pressed(button));
    r.Report({0x3704, 0x5000, 0, 0});
    QCOMPARE(r.TickAfter(period), kEndOfPhase);
  } else {
    QCOMPARE(r.TickAfter(1), kEndOfPhase);
  }
  QVERIFY(!r.Pressed(button));
  QVERIFY(!r.Panel().Timer(PresentationTimers::kPhaseTimer).isActive());
  QCOMPARE(r.doc->statusFlags >> 29, 1u);
}

void VoqPresentationTest::secondButtonStopsThePhase() {
  Rig r;
  r.Click(P::kWater);
  r.device->ClearWrites();
  r.Click(P::kSolution);
  QCOMPARE(r.Written(),
           (QList<int>{0x4902, 0x6000, 0x4702, 0x6000, 0x5102, 0x6000, 0x4502, 0x6000}));
  // Both buttons are checkable and were clicked once, so both stay down although the phase has
  // stopped.
  QVERIFY(r.Pressed(P::kWater));
  QVERIFY(r.Pressed(P::kSolution));
  QVERIFY(!r.Panel().Timer(PresentationTimers::kPhaseTimer).isActive());
}

void VoqPresentationTest::cyclePeriodTogglesLoesung() {
  Rig r;
  // 90000 ms is longer than the 60 seconds between two toggles, so the second toggle, not the
  // phase running out, has to switch off.
  r.Type(P::kCycleLength, QStringLiteral("90000"));
  r.Type(P::kCyclePeriod, QStringLiteral("60"));
  QVERIFY(r.Panel().Timer(PresentationTimers::kCycleTimer).isActive());
  QCOMPARE(r.Panel().Timer(PresentationTimers::kCycleTimer).interval(), 1000);
  QVERIFY(r.TickAfter(59'999).isEmpty());
  QCOMPARE(r.TickAfter(1), (QList<int>{0x4702, 0x6001, 0x4502, 0x6001}));
  QVERIFY(!r.Pressed(P::kSolution));  // the automatic toggle leaves the button alone
  QCOMPARE(r.TickAfter(60'000),
           (QList<int>{0x4902, 0x6000, 0x4702, 0x6000, 0x5102, 0x6000, 0x4502, 0x6000}));
  r.Type(P::kCyclePeriod, QStringLiteral("0"));
  QVERIFY(!r.Panel().Timer(PresentationTimers::kCycleTimer).isActive());
}

void VoqPresentationTest::fieldsReadLikeAtoiAndEmptyKeepsTheSetting() {
  Rig r;
  r.Type(P::kCycleLength, QStringLiteral("1500ö"));  // a non-ASCII tail ends the number
  QCOMPARE(r.Panel().Logic().CycleLengthMs(), 1500);
  // atoi would give 0 for an empty text; the field must keep 1500 instead.
  r.Type(P::kCycleLength, QString());
  QCOMPARE(r.Panel().Logic().CycleLengthMs(), 1500);
  r.Type(P::kCyclePeriod, QStringLiteral("ä5"));  // no leading digits: 0, cycling stays off
  QCOMPARE(r.Panel().Logic().CyclePeriodMs(), 0);
  QVERIFY(!r.Panel().Timer(PresentationTimers::kCycleTimer).isActive());
  // The period is typed in seconds and kept in milliseconds, so "2" becomes 2000.
  r.Type(P::kCyclePeriod, QStringLiteral("2"));
  r.Type(P::kCyclePeriod, QString());
  QCOMPARE(r.Panel().Logic().CyclePeriodMs(), 2000);
  QVERIFY(r.boxes.texts.isEmpty());
}

void VoqPresentationTest::lightFollowsTheDocument() {
  Rig r;
  r.Click(P::kLight);
  QCOMPARE(r.Written(), (QList<int>{0x3902, 0x6001}));
  QCOMPARE(r.doc->biocideSensorRecord[SensorWord::kOn], 1);
  // The document is changed behind the panel's back; the button follows only once RefreshControl
  // reads the value again.
  r.doc->biocideSensorRecord[SensorWord::kOn] = 0;
  r.panel->RefreshControl(P::kLight);
  QVERIFY(!r.Pressed(P::kLight));
  r.panel->RefreshControl(P::kWater);  // every other id is ignored
  QVERIFY(!r.Pressed(P::kWater));
}

QTEST_MAIN(VoqPresentationTest)
#include "voq_presentation_test.moc"
