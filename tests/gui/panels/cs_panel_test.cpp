// The Biocide Sensor panel's real widgets on dialog 326, driven by clicks, typing, focus changes
// and slider actions, against a scripted device that records what the panel writes. The computer's
// clock is fixed: 2026-12-15 12:34:56 UTC in a zone whose standard bias the test chooses.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "gui/panels/CSControlPanel.h"
#include "gui/panels/PanelRig.h"
#include "panels/CSControlIds.h"

using namespace quorvel;
using quorvel::testing::PanelRig;

namespace {

// Both displays of the computer's time and the words sent to set the device clock derive from this
// instant, so changing it means changing the expected texts and words in the clock tests too.
constexpr std::int64_t kNow = 1797338096;  // 2026-12-15 12:34:56 UTC

// The computer's clock, made before the rig that hands it to the panel.
struct ComputerClockHolder {
  // The holder is the first base of Rig because bases are constructed in the order they are
  // listed. PanelRig's constructor already builds the panel and hands it this clock, and
  // destruction in reverse order keeps the clock alive until the panel is gone.
  explicit ComputerClockHolder(int standardBias) : computerClock(kNow, standardBias) {}
  FixedZoneClock computerClock;
};

// A Biocide Sensor with its panel.
struct Rig : ComputerClockHolder, PanelRig<CChemSensorDoc, CCSControlPanel> {
  // The bias is in minutes and is subtracted from UTC to get local time, so the default of -60
  // means UTC +1.
  explicit Rig(int standardBias = -60)
      : ComputerClockHolder(standardBias),
        PanelRig({device_type::kBiocideSensor, 0x0203, 0x0101},
                 [&zone = computerClock](PanelRig& r, QWidget* parent) {
                   // The rig calls this after it has checked 'doc', so dereferencing it here is
                   // valid. The parent widget owns the new panel and deletes it with the window.
                   return new CCSControlPanel(*r.doc, r.link, r.boxes, parent, zone);
                 }) {}
  // Clicks 6 pixels from the left edge, where a check box draws its indicator. The default target
  // is the widget's centre, which in a control stretched by the layout can lie beyond its caption,
  // where Qt ignores the click.
  void Click(int id) {
    QWidget* w = panel->Control(id);
    QVERIFY(w != nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
  }
};

// The 0x39 record as the device reports it: brightness 4095, period 5 ms, length 3000 µs,
// sampling delay 100 µs, on, coefficients a..d.
QList<int> H2O2Record(int a = 0, int b = 0, int c = 0, int d = 0) {
  // The high byte of the first word is the message id and the low byte is the total number of
  // words: 0x0F is 15, the seven here plus two for each coefficient. A field added here must raise
  // that count.
  QList<int> words = {0x390F, 0x1000, 4095, 5, 3000, 100, 1};
  for (const int v : {a, b, c, d}) {
    // Going through unsigned makes the shift well defined for negative values and yields two's
    // complement halves, low word first: -1 becomes 0xFFFF, 0xFFFF.
    const auto u = static_cast<std::uint32_t>(v);
    words << static_cast<int>(u & 0xFFFF) << static_cast<int>(u >> 16);
  }
  return words;
}
// The same record as the panel writes it back with 'word' (0-based payload index) changed.
QList<int> H2O2Write(QList<int> changes = {}) {
  // 'changes' holds index and value pairs, so {2, 4999} replaces the pulse length in words[4].
  // Coefficients take two entries each: a is at 5 and 6, b at 7 and 8, c at 9 and 10, d at 11 and
  // 12.
  QList<int> words = H2O2Record();
  words[1] = 0x2000;
  for (int i = 0; i + 1 < changes.size(); i += 2) words[2 + changes[i]] = changes[i + 1];
  return words;
}

}  // namespace

// Qt Test runs the private slots as tests and feeds a slot the rows of its '_data' partner. Each
// test builds its own Rig, so neither device state nor recorded writes carry over. Reports enter
// through the link and are checked on the widgets; user actions enter through the widgets and are
// checked as the words the device received.
class CsPanelTest : public QObject {
  Q_OBJECT
 private slots:
  void formHoldsTheDialogsControls();
  void initialUpdateRegistersShowsAndRequests();
  void deviceReportsRefreshTheirControls_data();
  void deviceReportsRefreshTheirControls();
  void userActionsSendTheirWords_data();
  void userActionsSendTheirWords();
  void uneditedCoefficientFieldsKeepTheStoredCalibration();
  void firstUnsetClockReportSetsTheClockOnce();
  void timeZoneTexts_data();
  void timeZoneTexts();
};

void CsPanelTest::formHoldsTheDialogsControls() {
  Rig r;
  QList<int> want = {1052, 1069, 1070, 1029, 1030, 1031, 1071, 1072, 1073, 1090, 1091, 1092, 1094,
                     1079, 1129, 1130, 1032, 1033, 1034, 1074, 1077, 1078, 1093, 1096, 1097, 1081,
                     1080, 1082, 1132, 1133, 1134, 1135, 1136, 1012, 1023, 1013, 1014, 1121};
  // Sorting both lists makes the order of creation irrelevant, while the comparison still catches
  // a missing, extra or duplicated id.
  std::sort(want.begin(), want.end());
  QList<int> got = r.panel->ControlIds();
  std::sort(got.begin(), got.end());
  QCOMPARE(got, want);
  for (const int id : {1029, 1032}) {
    auto* s = qobject_cast<QSlider*>(r.panel->Control(id));
    QVERIFY(s != nullptr);
    QCOMPARE(s->orientation(), Qt::Vertical);
    QCOMPARE(s->minimum(), 1);
    QCOMPARE(s->maximum(), 100);
  }
  const std::pair<int, const char*> captions[] = {{1079, "Calibrate"},
                                                  {1081, "Calibrate"},
                                                  {1129, "Zero Hardware"},
                                                  {1130, "Zero Water"},
                                                  {1080, "Zero Hardware"},
                                                  {1082, "Zero Water"},
                                                  {1052, "On"},
                                                  {1031, "On"}};
  // QAbstractButton is the common base of push buttons and check boxes, so one cast serves both
  // kinds of control.
  for (const auto& [id, caption] : captions)
    QCOMPARE(qobject_cast<QAbstractButton*>(r.panel->Control(id))->text(), QString(caption));
  // Until the device reports its clock the form's own texts stand.
  QCOMPARE(r.Text(1132), QStringLiteral("Invalid time"));
  QCOMPARE(r.Text(1133), QStringLiteral("Invalid date"));
  QCOMPARE(r.Text(1134), QStringLiteral("UTC +1"));
}

void CsPanelTest::initialUpdateRegistersShowsAndRequests() {
  Rig r;
  QCOMPARE(r.doc->controlPanel, static_cast<ControlPanel*>(r.panel));
  // The rig saved these words while the window was first shown. They are five two-word messages,
  // and the list comparison fixes their order as well as their content.
  QCOMPARE(r.initialWrites, (QList<int>{0x0102, 0x1001, 0x0502, 0x1000, 0x3902, 0x1000, 0x7202,
                                        0x1000, 0x6502, 0x1000}));
  // Before the device answers: the document's initial values.
  QCOMPARE(r.Text(1012), QStringLiteral("Biocide Sensor"));
  QCOMPARE(r.Text(1013), QStringLiteral("2.3"));
  QCOMPARE(r.Text(1023), QStringLiteral("4711"));
  QCOMPARE(r.Text(1071), QStringLiteral("100"));
  QCOMPARE(r.Text(1090), QStringLiteral("0.000000e+00"));
  QCOMPARE(r.Text(1030), QStringLiteral("1"));  // raw 60 is 1 %
  // The rig cleared the recorded writes after the first show, so anything found here could only
  // come from the second one.
  r.panel->hide();
  r.panel->show();
  QVERIFY(r.Written().isEmpty());
}

void CsPanelTest::deviceReportsRefreshTheirControls_data() {
  QTest::addColumn<QList<int>>("report");
  QTest::addColumn<int>("control");
  // A text, "checked"/"cleared", or "slider N": the QSlider value N counts from the bottom (the
  // trackbar position mirrored), so position 51 is value 50.
  QTest::addColumn<QString>("expected");
  // The top four bits of the second word give the kind of message and the low twelve the value:
  // 0x5800 carries 0x800, which is 2048, and 2048 x 100 / 4095 shows as 50.
  QTest::newRow("brightness 2048 text") << QList<int>{0x3902, 0x5800} << 1030 << "50";
  QTest::newRow("brightness 2048 at position 51")
      << QList<int>{0x3902, 0x5800} << 1029 << "slider 50";
  QTest::newRow("brightness 4095 at the top") << QList<int>{0x7202, 0x5FFF} << 1032 << "slider 100";
  // 40 x 100 / 4095 is about 0.98, so the expected 0 requires the percentage to be cut off rather
  // than rounded.
  QTest::newRow("brightness 40 shows 0") << QList<int>{0x7202, 0x5028} << 1033 << "0";
  QTest::newRow("H2O2 on") << QList<int>{0x3902, 0x6001} << 1031 << "checked";
  QTest::newRow("excitation on") << QList<int>{0x6502, 0x6001} << 1052 << "checked";
  // The 32 status bits arrive as two words, low half first. Bit 1 is 0x0002 in the first; bit 27
  // in the next row is bit 11 of the second, 0x0800.
  QTest::newRow("status bit 1") << QList<int>{0x3704, 0x5000, 0x0002, 0} << 1034 << "checked";
  QTest::newRow("status bit 27") << QList<int>{0x3704, 0x5000, 0, 0x0800} << 1052 << "checked";
  QTest::newRow("status bit 0 clear") << QList<int>{0x3704, 0x5000, 0x0002, 0} << 1031 << "cleared";
  QTest::newRow("record period") << H2O2Record() << 1071 << "5";
  QTest::newRow("record length") << H2O2Record() << 1072 << "3000";
  QTest::newRow("record delay") << H2O2Record() << 1073 << "100";
  QTest::newRow("record brightness") << H2O2Record() << 1030 << "100";
  // The device stores coefficients as integers in a unit of their own for each letter: 53674
  // stands for 1.0 in a, while b needs 177167401 for the same value.
  QTest::newRow("coefficient a") << H2O2Record(53674) << 1090 << "1.000000e+00";
  QTest::newRow("coefficient b negative") << H2O2Record(0, -177167401) << 1091 << "-1.000000e+00";
  QTest::newRow("coefficient d") << H2O2Record(0, 0, 0, 1000000) << 1094 << "2.121955e-06";
  // The two 0xFFFF words sit at payload indexes 9 and 10, the place of c, and together make -1, so
  // the text shows the size of one unit of c with its sign.
  QTest::newRow("phenoxyethanol c")
      << QList<int>{0x720F, 0x1000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0, 0} << 1097
      << "-1.710000e-12";
  QTest::newRow("excitation record") << QList<int>{0x6505, 0x1000, 500, 7, 40} << 1070 << "40";
  // Within each word the low byte comes first, so 0x0201 reads as 01.02. The last byte is expected
  // with a space in front instead of a zero.
  QTest::newRow("controller id") << QList<int>{0x0108, 0x1001, 0x0201, 0x0403,
                                               0x0605, 0x0807, 0x0A09, 0x0C0B}
                                 << 1121 << "01.02.03.04.05.06.07.08.09.0A.0B. C";
}

void CsPanelTest::deviceReportsRefreshTheirControls() {
  QFETCH(QList<int>, report);
  QFETCH(int, control);
  QFETCH(QString, expected);
  Rig r;
  // A failed QVERIFY in the rig's constructor only returns from that constructor. Without this
  // check the test would go on with a null document or panel.
  if (QTest::currentTestFailed()) return;
  r.Report(report);
  QWidget* w = r.panel->Control(control);
  QVERIFY(w != nullptr);
  if (expected == "checked" || expected == "cleared") {
    QCOMPARE(qobject_cast<QAbstractButton*>(w)->isChecked(), expected == "checked");
  } else if (expected.startsWith("slider ")) {
    // mid(7) drops the seven characters of "slider " and leaves the number.
    QCOMPARE(qobject_cast<QSlider*>(w)->value(), expected.mid(7).toInt());
  } else {
    QCOMPARE(r.Text(control), expected);
  }
}

void CsPanelTest::userActionsSendTheirWords_data() {
  QTest::addColumn<QList<int>>("before");  // a device report first, if any
  // "click N", "type N TEXT", "top N", "bottom N", one or more separated by ';'.
  QTest::addColumn<QString>("actions");
  QTest::addColumn<QList<int>>("words");
  QTest::addColumn<QStringList>("messages");
  QTest::addColumn<int>("shownControl");  // then shows 'shown' (0: nothing to check)
  QTest::addColumn<QString>("shown");
  const QList<int> none;
  const QStringList quiet;
  const QList<int> record = H2O2Record();
  const QList<int> period0 = {0x390F, 0x1000, 4095, 0, 3000, 100, 1, 0, 0, 0, 0, 0, 0, 0, 0};

  // The lowest slider value is 1, and 1 % of 4095 is 40.95, sent as 40. Converted back, 40 shows
  // as 0, so the text can differ from the slider by one.
  QTest::newRow("brightness at the bottom sends 40, shows 0")
      << none << "bottom 1029" << QList<int>{0x3902, 0x5028} << quiet << 1030 << "0";
  QTest::newRow("brightness at the top sends 4095, shows 100")
      << none << "top 1032" << QList<int>{0x7202, 0x5FFF} << quiet << 1033 << "100";
  // The period is in milliseconds and the length in microseconds: 5 ms is 5000 µs, and the length
  // must stay below it. The refused text remains in the field.
  QTest::newRow("length = period x 1000 refused")
      << record << "type 1072 5000" << none << QStringList{"Pulse length larger than period"}
      << 1072 << "5000";
  QTest::newRow("length below period x 1000 accepted")
      << record << "type 1072 4999" << H2O2Write({2, 4999}) << quiet << 1072 << "4999";
  // With a period of 0 the limit of period x 1000 would forbid any length at all, so the check is
  // skipped and even the largest 16-bit value goes out.
  QList<int> anyLength = period0;
  anyLength[1] = 0x2000;
  anyLength[4] = 65535;
  QTest::newRow("period 0 admits any length")
      << period0 << "type 1072 65535" << anyLength << quiet << 0 << "";
  // The same rule is checked from the other side: 2 ms is 2000 µs, less than the stored length of
  // 3000, whereas 4 ms in the next row leaves room.
  QTest::newRow("period shorter than length refused")
      << record << "type 1071 2" << none << QStringList{"Pulse period less than length"} << 1071
      << "2";
  QTest::newRow("period 4 over length 3000 accepted")
      << record << "type 1071 4" << H2O2Write({1, 4}) << quiet << 0 << "";
  QTest::newRow("sampling delay equal to length refused")
      << record << "type 1073 3000" << none
      << QStringList{"Sampling delay larger than pulse length"} << 1073 << "3000";
  // The number fails the 16-bit range check, and here the field goes back to the stored 10. The
  // refusals above, which compare two fields, leave the typed text standing.
  QTest::newRow("phenoxyethanol length against its own period")
      << none << "type 1077 100001" << none
      << QStringList{"Number must be in the range of 0 to 65535"} << 1077 << "10";
  // Editing one field sends the whole record. The other values come from the document, whose
  // initial excitation record is 1000, 250, 25.
  QTest::newRow("excitation period, no cross-check")
      << none << "type 1069 7" << QList<int>{0x6505, 0x2000, 7, 250, 25} << quiet << 0 << "";
  QTest::newRow("trigger delay") << none << "type 1070 0"
                                 << QList<int>{0x6505, 0x2000, 1000, 250, 0} << quiet << 0 << "";
  // Typing a coefficient sends nothing by itself; only the Calibrate click writes the record.
  // 53674 fits in the low word, so the high word is 0.
  QTest::newRow("Calibrate with a = 1 sends 53674")
      << record << "type 1090 1; click 1079" << H2O2Write({5, 53674, 6, 0}) << quiet << 0 << "";
  // The comma is accepted as decimal separator. The words make 0x0547AE14, which is 88583700, half
  // of the 177167401 units that stand for 1.0 in b.
  QTest::newRow("0,5 is one half") << record << "type 1091 0,5; click 1079"
                                   << H2O2Write({7, 0xAE14, 8, 0x0547}) << quiet << 0 << "";
  // The bad text is reported twice, on leaving the field and again by Calibrate, which names the
  // coefficient and sends nothing.
  QTest::newRow("a text not wholly a number refused")
      << record << "type 1091 1,5x; click 1079" << none
      << QStringList{"Invalid number", "Invalid number for B"} << 1091 << "1,5x";
  // The words make 0xFFFF2E57, which is -53673, not the -53674 that would mirror the result for 1.
  // A change to the rounding shows up here.
  QTest::newRow("negative a") << record << "type 1090 -1; click 1079"
                              << H2O2Write({5, 0x2E57, 6, 0xFFFF}) << quiet << 0 << "";
  // A valid a does not go out alone: one unreadable coefficient holds back the whole record.
  QTest::newRow("invalid c: checked on leave, refused by Calibrate")
      << record << "type 1090 1; type 1092 abc; click 1079" << none
      << QStringList{"Invalid number", "Invalid number for C"} << 1092 << "abc";
  QTest::newRow("d outside 32 bits refused")
      << record << "type 1094 1e30; click 1079" << none
      << QStringList{"Invalid number", "Invalid number for D"} << 1094 << "1e30";
  QTest::newRow("phenoxyethanol Calibrate")
      << none << "type 1093 1; click 1081"
      << QList<int>{0x720F, 0x2000, 60, 100, 10, 1, 0, 53674, 0, 0, 0, 0, 0, 0, 0} << quiet << 0
      << "";
  QTest::newRow("Zero Hardware H2O2")
      << none << "click 1129" << QList<int>{0x3902, 0x9001} << quiet << 0 << "";
  QTest::newRow("Zero Water H2O2")
      << none << "click 1130" << QList<int>{0x3902, 0x9000} << quiet << 0 << "";
  QTest::newRow("Zero Hardware phenoxyethanol")
      << none << "click 1080" << QList<int>{0x7202, 0x9001} << quiet << 0 << "";
  QTest::newRow("Zero Water phenoxyethanol")
      << none << "click 1082" << QList<int>{0x7202, 0x9000} << quiet << 0 << "";
  QTest::newRow("H2O2 On") << none << "click 1031" << QList<int>{0x3902, 0x6001} << quiet << 0
                           << "";
  // The report first switches the light on, so that the click toggles it off and sends 0x6000.
  QTest::newRow("phenoxyethanol Off") << QList<int>{0x7202, 0x6001} << "click 1034"
                                      << QList<int>{0x7202, 0x6000} << quiet << 0 << "";
  QTest::newRow("excitation On") << none << "click 1052" << QList<int>{0x6502, 0x6001} << quiet << 0
                                 << "";
}

void CsPanelTest::userActionsSendTheirWords() {
  QFETCH(QList<int>, before);
  QFETCH(QString, actions);
  QFETCH(QList<int>, words);
  QFETCH(QStringList, messages);
  QFETCH(int, shownControl);
  QFETCH(QString, shown);
  Rig r;
  if (QTest::currentTestFailed()) return;
  // Report returns at once for an empty list, so rows without a preceding report need no special
  // case.
  r.Report(before);
  for (const QString& step : actions.split(';')) {
    // Steps are split at ';' and then at spaces, so a text to be typed can contain neither.
    const QStringList parts = step.trimmed().split(' ');
    const int id = parts[1].toInt();
    if (parts[0] == "click") {
      r.Click(id);
    } else if (parts[0] == "type") {
      r.Type(id, parts[2]);
    } else if (parts[0] == "top" || parts[0] == "bottom") {
      // triggerAction makes the slider emit the signals of a user's action. A plain setValue would
      // not emit actionTriggered.
      qobject_cast<QSlider*>(r.panel->Control(id))
          ->triggerAction(parts[0] == "top" ? QAbstractSlider::SliderToMaximum
                                            : QAbstractSlider::SliderToMinimum);
    }
  }
  QCOMPARE(r.Written(), words);
  QCOMPARE(r.boxes.texts, messages);
  if (shownControl != 0) QCOMPARE(r.Text(shownControl), shown);
}

// The shown coefficients are rounded to seven digits: converting them back would move them. A
// technician who only passes through the fields and edits a must send b, c and d unchanged.
void CsPanelTest::uneditedCoefficientFieldsKeepTheStoredCalibration() {
  Rig r;
  // These values have more digits than the field shows or sit at the edge of the range, so a trip
  // through the text would change b and c.
  const int b = -123456789, c = 2147483647, d = 3;
  r.Report(H2O2Record(0, b, c, d));
  QCOMPARE(r.Text(1094), QStringLiteral("6.365865e-12"));
  // Gaining and losing the focus runs the check on leaving without an edit, which must not mark
  // the field as changed.
  for (const int id : {1091, 1092, 1094}) {
    r.panel->Control(id)->setFocus();
    r.elsewhere->setFocus();
  }
  r.Type(1090, "2");
  r.Click(1079);
  const auto bu = static_cast<std::uint32_t>(b);
  // Only a is converted from its text: 2 x 53674 is 107348, which splits into 0xA354 and 1.
  QCOMPARE(r.Written(),
           H2O2Write({5, 107348 & 0xFFFF, 6, 107348 >> 16, 7, static_cast<int>(bu & 0xFFFF), 8,
                      static_cast<int>(bu >> 16), 9, 0xFFFF, 10, 0x7FFF, 11, d, 12, 0}));
  QVERIFY(r.boxes.texts.isEmpty());
}

void CsPanelTest::firstUnsetClockReportSetsTheClockOnce() {
  Rig r;
  // Five words with an all-zero payload are how the device reports a clock that was never set.
  r.Report({0x0505, 0x1000, 0, 0, 0});
  QCOMPARE(r.Text(1132), QStringLiteral("Invalid"));
  QCOMPARE(r.Text(1133), QStringLiteral("Invalid"));
  QCOMPARE(r.Text(1134), QStringLiteral("UTC +1"));  // left as it was
  QCOMPARE(r.Text(1135), QStringLiteral("13:34:56"));
  QCOMPARE(r.Text(1136), QStringLiteral("15.12.2026"));
  // 2026-12-15 12:34:56 UTC as (26, 12), (15, 12), (34, 56), then the clock request.
  QCOMPARE(r.Written(), (QList<int>{0x0505, 0x2000, 0x0C1A, 0x0C0F, 0x3822, 0x0502, 0x1000}));

  // A later report with year byte 0 is a date in 2000 and sets nothing again.
  r.device->ClearWrites();
  // Each word holds two fields, the first in its low byte: year 0 and month 1, day 1 and hour 12,
  // minute and second 0. Noon UTC shows as 13:00:00 in this zone.
  r.Report({0x0505, 0x1000, 0x0100, 0x0C01, 0x0000});
  QCOMPARE(r.Text(1132), QStringLiteral("13:00:00"));
  QCOMPARE(r.Text(1133), QStringLiteral("01.01.2000"));
  QCOMPARE(r.Text(1134), QStringLiteral("UTC +1:00"));
  // Even a second all-zero report must not set the clock again; the check below covers both
  // reports since the writes were cleared.
  r.Report({0x0505, 0x1000, 0, 0, 0});
  QVERIFY(r.Written().isEmpty());
}

void CsPanelTest::timeZoneTexts_data() {
  QTest::addColumn<int>("bias");
  QTest::addColumn<QString>("zone");
  QTest::addColumn<QString>("rtcTime");
  // The device clock reads 2026-12-15 12:34:56 UTC.
  QTest::newRow("-60") << -60 << "UTC +1:00"
                       << "13:34:56";
  QTest::newRow("0") << 0 << "UTC +0:00"
                     << "12:34:56";
  // Local time is UTC minus the bias: 12:34:56 plus 5:30 gives 18:04:56. This row also covers an
  // offset that is not a whole hour.
  QTest::newRow("-330") << -330 << "UTC +5:30"
                        << "18:04:56";
  QTest::newRow("300") << 300 << "UTC -5:00"
                       << "07:34:56";
}

void CsPanelTest::timeZoneTexts() {
  QFETCH(int, bias);
  QFETCH(QString, zone);
  QFETCH(QString, rtcTime);
  Rig r(bias);
  if (QTest::currentTestFailed()) return;
  // These are the words the panel itself sends for the fixed instant, so the device clock and the
  // computer clock must show the same time.
  r.Report({0x0505, 0x1000, 0x0C1A, 0x0C0F, 0x3822});
  QCOMPARE(r.Text(1134), zone);
  QCOMPARE(r.Text(1132), rtcTime);
  QCOMPARE(r.Text(1135), rtcTime);  // the computer's clock agrees
  QVERIFY(r.Written().isEmpty());   // a set clock is only shown
}

// Generates a main that creates the QApplication the widgets need. The include after it supplies
// the moc code for a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(CsPanelTest)
#include "cs_panel_test.moc"
