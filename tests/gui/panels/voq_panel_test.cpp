// The VOQ-family panel's real widgets on dialogs 316, 328, 319 and 329, driven by clicks, typing
// and focus changes against a scripted device behind a CUsbLink that has polled it.
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>
#include <algorithm>

#include "gui/panels/PanelRig.h"
#include "gui/panels/VOQControlPanel.h"
#include "panels/VOQControlIds.h"

using namespace quorvel;
using quorvel::testing::PanelRig;
using quorvel::testing::TextOf;
using VoqRig = PanelRig<CVOQDoc>;

// QCoreApplication's friend for sending an event as the window system does.
bool qt_sendSpontaneousEvent(QObject* receiver, QEvent* event) {
  // QCoreApplication declares its friend in the global namespace, so this definition must stay
  // outside the anonymous namespace below; inside it, the call to the private sendSpontaneousEvent
  // would no longer compile.
  return QCoreApplication::sendSpontaneousEvent(receiver, event);
}

namespace {

// 2026-12-15 12:34:56 UTC, shown as it is.
const FixedZoneClock kFixedClock{1797338096, 0};

// Every dialog number other than 316 and 328 falls through to the light device type, so a new
// dialog of the full type has to be added to this condition.
std::uint16_t DeviceTypeOf(int dialog) {
  return dialog == 316 || dialog == 328 ? device_type::kVOQ : device_type::kVOQLight;
}

// Binds the generic rig to one dialog: the device type follows from the dialog number, and the
// factory builds the real panel on the rig's own document, link and message boxes. A failed QTest
// check returns only from the function it stands in, so several tests ask currentTestFailed()
// right after constructing a Rig instead of running on with a broken one.
struct Rig : VoqRig {
  explicit Rig(int dialog)
      : VoqRig({DeviceTypeOf(dialog), 0x0302, 0x0200}, [dialog](VoqRig& r, QWidget* parent) {
          return new CVOQControlPanel(dialog, *r.doc, r.link, r.boxes, parent, kFixedClock);
        }) {}
};

// The lists for the four dialogs below are sums that end in this list and kControlPanel.
// Namespace-scope objects in one source file are initialised in the order they are written, so
// both must stay above the lists that add them.
const QList<int> kIdentification = {1012, 1023, 1013, 1014, 1121, 1018, 1019};
const QList<int> kControlPanel = {1010, 1032, 1033, 1034, 1011};
const QList<int> kIds316 =
    QList<int>{1024, 1037, 1114, 1082, 1039, 1000, 1002, 1001, 1057, 1058, 1059, 1067, 1068,
               1049, 1050, 1051, 1040, 1044, 1045, 1042, 1043, 1046, 1053, 1054, 1047, 1048,
               1041, 1055, 1056, 1063, 1064, 1060, 1061, 1062, 1065, 1066, 1052, 1069, 1070,
               1074, 1096, 1097, 1015, 1077, 1078, 1016, 1079, 1080, 1017, 1089, 1093, 1020,
               1085, 1086, 1021, 1094, 1095, 1025, 1087, 1088, 1029, 1030, 1031, 1071, 1072,
               1073, 1090, 1091, 1092, 1075, 1076, 1026, 1081, 1083, 1035, 1036} +
    kControlPanel + kIdentification;
// A strict subset of kIds316: the same device type with fewer controls. Of the sliders checked
// below, only 1000 remains.
const QList<int> kIds328 = QList<int>{1024, 1037, 1114, 1082, 1039, 1000, 1002, 1001, 1049, 1050,
                                      1051, 1040, 1042, 1043, 1046, 1047, 1048, 1041, 1063, 1064,
                                      1060, 1065, 1066, 1015, 1016, 1017, 1020, 1021, 1025, 1026} +
                           kControlPanel + kIdentification;
// The light dialogs have 1101 where the full ones have 1114 and 1082, and they add 1100. The clock
// fields 1132 and 1133 exist only here.
const QList<int> kIds319 =
    QList<int>{1024, 1037, 1101, 1039, 1046, 1053, 1054, 1047, 1048, 1041, 1055, 1056, 1063,
               1064, 1052, 1069, 1070, 1021, 1094, 1095, 1025, 1087, 1088, 1029, 1030, 1031,
               1071, 1072, 1073, 1090, 1091, 1092, 1075, 1076, 1098, 1099, 1100, 1132, 1133} +
    kControlPanel + kIdentification;
const QList<int> kIds329 =
    QList<int>{1024, 1037, 1101, 1039, 1046, 1047, 1048, 1041, 1063, 1064, 1021, 1025, 1100} +
    kControlPanel + kIdentification;

// Takes its list by value, so sorting works on the caller's copy and leaves the constants alone.
QList<int> Sorted(QList<int> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

// Each test builds its own Rig, so no document state or sent words carry over between tests or
// data rows. The usual pattern is to feed device words with Report, act on a widget, then compare
// Written() and the texts of the message boxes. QTest finds tests through the private slots, and a
// slot with the suffix _data supplies the rows for its namesake.
class VoqPanelTest : public QObject {
  Q_OBJECT
 private slots:
  void formsHoldTheirDialogsControls_data();
  void formsHoldTheirDialogsControls();
  void modeBitsOnEachDialog_data();
  void modeBitsOnEachDialog();
  void fieldsCheckTheirLimits_data();
  void fieldsCheckTheirLimits();
  void coefficientsGoOutWithCalibrate();
  void calibrateSendsTheSameWordsInEveryLocale();
  void invalidCoefficientIsRefusedAtEveryLeave();
  void untouchedCoefficientKeepsItsValue();
  void clicksAndSlidersSend();
  void radiosSelectWhatTheyStandForOnce();
  void wheelOverAnUnfocusedSliderScrollsThePanel();
  void unsetClockIsSetOnce();
  void flowmeterRefreshSkipsThePressureLabelOn316();
  void everyRefreshIdOn329SkipsMissingControls();
  // Borrows the four dialog rows; the test fetches only "dialog" and leaves the "ids" column
  // unread.
  void groupTitlesFitTheirBoxes_data() { formsHoldTheirDialogsControls_data(); }
  void groupTitlesFitTheirBoxes();
};

// "Compressed air valve" ran into "Air cushion valve" beside it on the development panel.
void VoqPanelTest::groupTitlesFitTheirBoxes() {
  QFETCH(int, dialog);
  Rig r(dialog);
  if (QTest::currentTestFailed()) return;
  bool shortened = false;
  for (QGroupBox* group : r.panel->findChildren<QGroupBox*>()) {
    // Measured with the group's own font, since a style may give group titles a different one from
    // the rest of the panel.
    const int width = QFontMetrics(group->font()).horizontalAdvance(group->title());
    QVERIFY2(width <= group->width(), qPrintable(group->title()));
    // A tool tip marks a title that was cut to fit. The title must then be a prefix of the full
    // text plus one ellipsis character, which chopped(1) removes before the comparison.
    if (!group->toolTip().isEmpty()) {
      shortened = true;
      QVERIFY(group->title().endsWith(QChar(0x2026)));
      QVERIFY(group->toolTip().startsWith(group->title().chopped(1)));
    }
  }
  // Without this, the checks on shortened titles could pass by never running. Dialog 316 is the
  // one known to need at least one cut.
  if (dialog == 316) QVERIFY(shortened);
}

void VoqPanelTest::formsHoldTheirDialogsControls_data() {
  QTest::addColumn<int>("dialog");
  QTest::addColumn<QList<int>>("ids");
  QTest::newRow("316") << 316 << kIds316;
  QTest::newRow("328") << 328 << kIds328;
  QTest::newRow("319") << 319 << kIds319;
  QTest::newRow("329") << 329 << kIds329;
}

void VoqPanelTest::formsHoldTheirDialogsControls() {
  QFETCH(int, dialog);
  QFETCH(QList<int>, ids);
  Rig r(dialog);
  if (QTest::currentTestFailed()) return;
  // Sorting makes the order of creation irrelevant, but a missing, extra or doubled id still
  // fails, because the lists are compared element by element.
  QCOMPARE(Sorted(r.panel->ControlIds()), Sorted(ids));
  // The document must point back at this very panel. The cast gives both sides the same pointer
  // type, as QCOMPARE requires, and applies any base-class offset.
  QCOMPARE(r.doc->controlPanel, static_cast<ControlPanel*>(r.panel));
  // Get yields null where the dialog lacks the control, so the loop checks all six sliders on 316,
  // three on 319, one on 328 and none on 329.
  for (const int id : {1000, 1044, 1053, 1055, 1061, 1029}) {
    if (auto* s = r.Get<QSlider>(id)) {
      QCOMPARE(s->orientation(), Qt::Vertical);
      QCOMPARE(s->minimum(), 1);
      QCOMPARE(s->maximum(), 100);
    }
  }
  // The first display: front end not yet reported, the document's initial values.
  QCOMPARE(TextOf(r.panel->Control(1012)),
           dialog == 316 || dialog == 328 ? QStringLiteral("VOQ") : QStringLiteral("VOQLight"));
  QCOMPARE(TextOf(r.panel->Control(1013)), QStringLiteral("3.2"));
  QCOMPARE(TextOf(r.panel->Control(1018)), QStringLiteral("Unknown"));
  QVERIFY(r.Get<QRadioButton>(1024)->isChecked());
  // A reconnected device is asked again: 19 requests, the same for every dialog.
  r.panel->DeviceReconnected();
  // 19 requests of two words each make 38. The log is not cleared beforehand, so the count also
  // shows that the first display left no words in it.
  QCOMPARE(r.Written().size(), 38);
  QCOMPARE(r.Written().mid(0, 6), (QList<int>{0x0102, 0x1001, 0x0402, 0x1000, 0x0502, 0x1000}));
}

// The mode sits in the top four bits of the 32-bit status, so bit 28 is 0x1000 in the high word
// and bit 31 is 0x8000. Rows list only the radios they vouch for; one in neither "checked" nor
// "cleared" is not tested.
void VoqPanelTest::modeBitsOnEachDialog_data() {
  QTest::addColumn<int>("dialog");
  QTest::addColumn<int>("statusHigh");  // high word of the status report
  QTest::addColumn<QList<int>>("checked");
  QTest::addColumn<QList<int>>("cleared");
  QTest::addColumn<int>("click");  // then this radio is clicked over status 0x0ABC1234
  QTest::addColumn<int>("sentHigh");
  for (const int d : {316, 328}) {
    const QByteArray n = QByteArray::number(d);
    QTest::newRow(n + " bit 28") << d << 0x1000 << QList<int>{1114}
                                 << QList<int>{1024, 1037, 1082, 1039} << 1114 << 0x1ABC;
    QTest::newRow(n + " bit 30") << d << 0x4000 << QList<int>{1082}
                                 << QList<int>{1024, 1114, 1037, 1039} << 1082 << 0x4ABC;
    // 0xA000 is bits 31 and 29 together. Both radios must light, so 1037 and 1039 do not exclude
    // each other when the device reports both. Clicking 1024 then clears the whole mode, since it
    // stands for no bit set.
    QTest::newRow(n + " bits 29+31")
        << d << 0xA000 << QList<int>{1037, 1039} << QList<int>{1024, 1114, 1082} << 1024 << 0x0ABC;
    QTest::newRow(n + " pump on") << d << 0x0000 << QList<int>{1024} << QList<int>{1114, 1082}
                                  << 1039 << 0x8ABC;
  }
  // On the light dialogs bit 28 belongs to 1101. They have no radio for bit 30, yet a click must
  // still clear that bit when the status carries it.
  for (const int d : {319, 329}) {
    const QByteArray n = QByteArray::number(d);
    QTest::newRow(n + " bit 28") << d << 0x1000 << QList<int>{1101} << QList<int>{1024, 1037, 1039}
                                 << 1101 << 0x1ABC;
    QTest::newRow(n + " bit 29") << d << 0x2000 << QList<int>{1037} << QList<int>{1024, 1101}
                                 << 1037 << 0x2ABC;
    QTest::newRow(n + " bit 31") << d << 0x8000 << QList<int>{1039} << QList<int>{1024, 1101}
                                 << 1024 << 0x0ABC;
  }
}

void VoqPanelTest::modeBitsOnEachDialog() {
  QFETCH(int, dialog);
  QFETCH(int, statusHigh);
  QFETCH(QList<int>, checked);
  QFETCH(QList<int>, cleared);
  QFETCH(int, click);
  QFETCH(int, sentHigh);
  Rig r(dialog);
  if (QTest::currentTestFailed()) return;
  // The status goes low word first, then high word. In the messages of these tests the low byte of
  // the first word equals the number of words, itself included: 0x3704 has four.
  r.Report({0x3704, 0x5000, 0x8000, statusHigh});  // bit 15: pump on
  for (const int id : checked)
    QVERIFY2(r.Get<QRadioButton>(id)->isChecked(), qPrintable(QString::number(id)));
  for (const int id : cleared)
    QVERIFY2(!r.Get<QRadioButton>(id)->isChecked(), qPrintable(QString::number(id)));
  if (auto* pumpOn = r.Get<QCheckBox>(1001)) QVERIFY(pumpOn->isChecked());
  // Bits 30 and 29 are set here (0x6ABC) so that the click has something to clear. Clicking 1114
  // must turn 0x6ABC into 0x1ABC: old mode bits gone, the new one set, the remaining 0xABC and the
  // low word 0x1234 untouched.
  r.Report({0x3704, 0x5000, 0x1234, 0x6ABC});
  // Emptied after the reports, so the comparison below covers the click alone.
  r.device->ClearWrites();
  // The point near the left edge lies on the radio's indicator. The default, the widget's centre,
  // can fall outside the clickable area when the widget is wider than its text.
  QTest::mouseClick(r.panel->Control(click), Qt::LeftButton, {}, QPoint(5, 5));
  QCOMPARE(r.Written(), (QList<int>{0x3704, 0x5000, 0x1234, sentHigh}));
  // No report answers the click, so the radio has to show the new mode without waiting for the
  // device.
  QVERIFY(r.Get<QRadioButton>(click)->isChecked());
}

// Rows sit on both sides of a limit where the limit is exclusive. An empty "message" means no box
// may appear, and empty "words" means nothing may be sent. "shown" separates two kinds of refusal:
// some leave the typed text standing, others put the former value back.
void VoqPanelTest::fieldsCheckTheirLimits_data() {
  QTest::addColumn<int>("dialog");
  QTest::addColumn<int>("control");
  QTest::addColumn<QString>("input");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QList<int>>("words");
  QTest::addColumn<QString>("shown");  // the field afterwards
  const QList<int> none;
  QTest::newRow("probe B level 3300")
      << 316 << 1077 << "3300"
      << "SubProbe trigger level must be lower than 3300mV" << none << "3300";
  // Only 3299 is typed; the 20 goes out with it because both values share one message.
  QTest::newRow("probe B level 3299") << 316 << 1077 << "3299"
                                      << "" << QList<int>{0x5304, 0x2000, 3299, 20} << "3299";
  // 1500 equals the level the panel starts with, so this row pins down that equality is refused,
  // not just a larger value.
  QTest::newRow("319 membrane hysteresis = level")
      << 319 << 1088 << "1500"
      << "Hysteresis must be lower than level" << none << "1500";
  QTest::newRow("319 chem. sensor level") << 319 << 1094 << "3299"
                                          << "" << QList<int>{0x6104, 0x2000, 3299, 20} << "3299";
  QTest::newRow("pressure level 8000")
      << 316 << 1081 << "8000"
      << "Pressure switching leve must be lower than 8000mbar" << none << "8000";
  // Level and hysteresis share message 0x6704 at fixed places. This row fills the first and the
  // 999 row below fills the second; the other stays 0 because each row starts with a fresh
  // document.
  QTest::newRow("pressure level 7999") << 316 << 1081 << "7999"
                                       << "" << QList<int>{0x6704, 0x2000, 7999, 0} << "7999";
  QTest::newRow("pressure hysteresis 1000")
      << 316 << 1083 << "1000"
      << "Pressure switching leve must be lower than 1000 ppt" << none << "1000";
  QTest::newRow("pressure hysteresis 999") << 316 << 1083 << "999"
                                           << "" << QList<int>{0x6704, 0x2000, 0, 999} << "999";
  // A delay equal to the period of 1000 is dropped without a message and without sending, while
  // the field keeps the typed text. The next row shows 999 being accepted on the other dialog.
  QTest::newRow("trigger delay = period: silent") << 316 << 1074 << "1000"
                                                  << "" << none << "1000";
  QTest::newRow("319 trigger delay 999")
      << 319 << 1070 << "999"
      << "" << QList<int>{0x6505, 0x2000, 1000, 999, 25} << "999";
  QTest::newRow("319 flowmeter") << 319 << 1100 << "450"
                                 << "" << QList<int>{0x7003, 0x2000, 450} << "450";
  QTest::newRow("329 flowmeter") << 329 << 1100 << "451"
                                 << "" << QList<int>{0x7003, 0x2000, 451} << "451";
  // 100000 does not fit in a 16-bit word, so the field goes back to 10 instead of keeping the
  // typed text.
  QTest::newRow("pulse length out of range")
      << 319 << 1072 << "100000"
      << "Number must be in the range of 0 to 65535" << none << "10";
  // The pulse length starts at 10, so an equal sampling delay is already refused, although the
  // message says "larger".
  QTest::newRow("sampling delay = length")
      << 316 << 1073 << "10"
      << "Sampling delay larger than pulse length" << none << "10";
  QTest::newRow("not positive") << 316 << 1057 << "-1"
                                << "Number must be positive" << none << "0";
  // Leaving a field empty is not an error: no box, no words, and the field stays empty.
  QTest::newRow("empty field") << 316 << 1058 << ""
                               << "" << none << "";
}

void VoqPanelTest::fieldsCheckTheirLimits() {
  QFETCH(int, dialog);
  QFETCH(int, control);
  QFETCH(QString, input);
  QFETCH(QString, message);
  QFETCH(QList<int>, words);
  QFETCH(QString, shown);
  Rig r(dialog);
  if (QTest::currentTestFailed()) return;
  r.Type(control, input);
  // Compares the whole list, so a message that appears twice fails as well.
  QCOMPARE(r.boxes.texts, message.isEmpty() ? QStringList{} : QStringList{message});
  QCOMPARE(r.Written(), words);
  QCOMPARE(TextOf(r.panel->Control(control)), shown);
}

void VoqPanelTest::coefficientsGoOutWithCalibrate() {
  Rig r(319);
  // Until the device reports its record the fields are empty and Calibrate sends nothing.
  QCOMPARE(TextOf(r.panel->Control(1090)), QString());
  // The fields hold no numbers yet. Sending now would overwrite the device's stored record with
  // values it never reported, so the click must end in a message box only.
  QTest::mouseClick(r.panel->Control(1075), Qt::LeftButton);
  QVERIFY(r.Written().isEmpty());
  QCOMPARE(r.boxes.texts, (QStringList{"Calibration not sent: enter a number for a, b, c."}));
  r.boxes.texts.clear();
  // The device's record: coefficient d = 0x12345678, which Calibrate must send back unchanged.
  r.Report({0x390F, 0x1000, 60, 100, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0x5678, 0x1234});
  r.Type(1090, QStringLiteral("0,5"));  // a: kept as typed
  r.Type(1091, QStringLiteral("1.2.3"));
  r.Type(1092, QStringLiteral("1e-3"));
  // One box each for "1.2.3" and "1e-3": a second separator and exponent notation are both
  // refused, while the comma in "0,5" counts as a decimal separator.
  QCOMPARE(r.boxes.texts, (QStringList{"Invalid number", "Invalid number"}));
  QCOMPARE(TextOf(r.panel->Control(1090)), QStringLiteral("0,5"));
  QVERIFY(r.Written().isEmpty());  // nothing leaves before Calibrate
  QTest::mouseClick(r.panel->Control(1075), Qt::LeftButton);
  // Words 7 and 8 hold a, 9 and 10 b, 11 and 12 c, 13 and 14 d, each low word first. The refused
  // entries leave b and c at 0, and d returns as 0x5678, 0x1234.
  QCOMPARE(r.Written(),
           (QList<int>{0x390F, 0x2000, 60, 100, 10, 1, 0, 26837, 0, 0, 0, 0, 0, 0x5678, 0x1234}));
  QCOMPARE(r.boxes.texts.last(),
           QStringLiteral("Calibration sent: a = 0.500000, b = 0.000000, c = 0.000000"));
  QCOMPARE(r.boxes.lastIcon, BoxIcon::Information);
  r.device->ClearWrites();
  QTest::mouseClick(r.panel->Control(1076), Qt::LeftButton);
  QCOMPARE(r.Written(), (QList<int>{0x3902, 0x9000}));
}

// The application takes its numeric locale from the environment; under a German one (the test
// runs again under de_DE.UTF-8) the fields and the words sent must be those of the C locale.
void VoqPanelTest::calibrateSendsTheSameWordsInEveryLocale() {
  Rig r(316);
  r.Report({0x390F, 0x1000, 60, 100, 10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  QCOMPARE(TextOf(r.panel->Control(1090)), QStringLiteral("0.000000"));
  r.Type(1090, QStringLiteral("0.5"));
  r.Type(1091, QStringLiteral("1,5"));
  QVERIFY(r.boxes.texts.isEmpty());
  // Both separators were accepted above, and the summary prints a point for both numbers whatever
  // the locale.
  QTest::mouseClick(r.panel->Control(1075), Qt::LeftButton);
  QCOMPARE(r.boxes.texts,
           (QStringList{"Calibration sent: a = 0.500000, b = 1.500000, c = 0.000000"}));
  // a = 26837, b = 265751101 (0x0FD70A3D), low words first.
  QCOMPARE(r.Written(),
           (QList<int>{0x390F, 0x2000, 60, 100, 10, 1, 0, 26837, 0, 0x0A3D, 0x0FD7, 0, 0, 0, 0}));
}

void VoqPanelTest::invalidCoefficientIsRefusedAtEveryLeave() {
  Rig r(316);
  r.Type(1091, QStringLiteral("1,2,3"));
  // The refused text stays in the field, with points in place of the commas, so it is still there
  // to be refused again.
  QCOMPARE(TextOf(r.panel->Control(1091)), QStringLiteral("1.2.3"));
  // Entering and leaving without typing must raise the second box: the check belongs to losing the
  // focus, not to a change of text.
  r.panel->Control(1091)->setFocus();
  r.elsewhere->setFocus();
  QCOMPARE(r.boxes.texts, (QStringList{"Invalid number", "Invalid number"}));
  // Neither refusal may reach the record, or the next Calibrate would send it.
  QCOMPARE(ReadInt32(r.doc->biocideSensorRecord, SensorWord::kCoefficientB), 0);
}

void VoqPanelTest::untouchedCoefficientKeepsItsValue() {
  Rig r(316);
  // Stands in for a device report; without the flag Calibrate refuses to send, as the test for
  // dialog 319 shows.
  r.doc->biocideSensorReported = true;
  // A value of 1 is too small for six decimals. If leaving the field parsed its text again,
  // "0.000000" would replace the 1 with 0, and the loss would show in the words sent.
  WriteInt32(r.doc->biocideSensorRecord, SensorWord::kCoefficientC, 1);  // shows 0.000000
  WriteInt32(r.doc->biocideSensorRecord, SensorWord::kCoefficientB, -88583700);
  // The values were written straight into the document, so the fields must be told to show them.
  for (const int id : {1090, 1091, 1092}) r.panel->RefreshControl(id);
  QCOMPARE(TextOf(r.panel->Control(1092)), QStringLiteral("0.000000"));
  QCOMPARE(TextOf(r.panel->Control(1091)), QStringLiteral("-0.500000"));
  for (const int id : {1092, 1091}) {
    r.panel->Control(id)->setFocus();
    r.elsewhere->setFocus();
  }
  QVERIFY(r.boxes.texts.isEmpty());
  QTest::mouseClick(r.panel->Control(1075), Qt::LeftButton);
  const QList<int> w = r.Written();
  QCOMPARE(w.size(), 15);
  // -88583700 is 0xFAB851EC in two's complement, hence 0x51EC before 0xFAB8. The 1 in c shows that
  // passing through the field did not round it away.
  QCOMPARE(w.mid(9, 4), (QList<int>{0x51EC, 0xFAB8, 1, 0}));  // b, then c, low words first
}

void VoqPanelTest::clicksAndSlidersSend() {
  Rig r(316);
  QTest::mouseClick(r.panel->Control(1001), Qt::LeftButton, {}, QPoint(6, 6));
  QTest::mouseClick(r.panel->Control(1040), Qt::LeftButton, {}, QPoint(6, 6));
  QTest::mouseClick(r.panel->Control(1097), Qt::LeftButton, {}, QPoint(5, 5));
  QVERIFY(!r.Get<QRadioButton>(1096)->isChecked());
  QTest::mouseClick(r.panel->Control(1033), Qt::LeftButton, {}, QPoint(6, 6));
  QTest::mouseClick(r.panel->Control(1011), Qt::LeftButton);  // Reset: no command
  // triggerAction moves the slider as a user action does and emits actionTriggered, which a plain
  // setValue would not.
  r.Get<QSlider>(1029)->triggerAction(QAbstractSlider::SliderToMaximum);
  r.Get<QSlider>(1035)->triggerAction(QAbstractSlider::SliderToMaximum);  // no command
  // Five two-word messages in the order of the actions; 1011 and 1035 add none. The last one,
  // 0x5064, carries 100 in its low byte, the slider's maximum.
  QCOMPARE(r.Written(), (QList<int>{0x6602, 0x5032, 0x4502, 0x6001, 0x6502, 0x5000, 0x3102, 0x6001,
                                    0x3902, 0x5064}));
  QCOMPARE(TextOf(r.panel->Control(1030)), QStringLiteral("100"));
}

// A radio sends the value it stands for; a click on the selected one changes and sends nothing,
// and a radio that only shows the device's state keeps showing it.
void VoqPanelTest::radiosSelectWhatTheyStandForOnce() {
  Rig r(316);
  r.Report({0x3704, 0x5000, 0x2000, 0x2000});  // External; water inlet valve not connected (bit 13)
  // Clears the log first, so each result holds only what that one click sent.
  const auto click = [&r](int id) {
    r.device->ClearWrites();
    QTest::mouseClick(r.panel->Control(id), Qt::LeftButton, {}, QPoint(5, 5));
    return r.Written();
  };
  const auto checked = [&r](int id) { return r.Get<QRadioButton>(id)->isChecked(); };
  QCOMPARE(click(1096), (QList<int>{0x6502, 0x5001}));  // Switch
  QCOMPARE(click(1096), QList<int>());
  QVERIFY(checked(1096) && !checked(1097));
  QCOMPARE(click(1097), (QList<int>{0x6502, 0x5000}));  // Cond.
  QCOMPARE(click(1097), QList<int>());
  QVERIFY(!checked(1096) && checked(1097));
  QCOMPARE(click(1037), QList<int>());  // External, already selected
  QVERIFY(checked(1037) && !checked(1024));
  // Clears bit 29 in the high word and sends the low word back with its bit 13 still set.
  QCOMPARE(click(1024), (QList<int>{0x3704, 0x5000, 0x2000, 0x0000}));  // Automatic
  QVERIFY(checked(1024) && !checked(1037));
  QCOMPARE(click(1050), QList<int>());  // pump "Not connected": shows bit 13, not a choice
  QCOMPARE(click(1049), QList<int>());  // pump "Shortcut"
  QVERIFY(checked(1050) && !checked(1049));
  // The keyboard selects as the mouse does.
  r.panel->Control(1096)->setFocus();
  // Emptied after the focus change, so the words below can only come from the Space key.
  r.device->ClearWrites();
  QTest::keyClick(r.panel->Control(1096), Qt::Key_Space);
  QCOMPARE(r.Written(), (QList<int>{0x6502, 0x5001}));
  QVERIFY(checked(1096) && !checked(1097));
}

// One notch of the mouse wheel over 'w' as the window system delivers it: only such an event goes
// on to the parents when 'w' ignores it. QTest has no wheel before Qt 6.8.
void WheelNotch(QWidget* w, int angle) {
  const QPointF at = QRectF(w->rect()).center();
  // 120 units are one notch, and a negative angle scrolls down. The pixel delta is left empty, so
  // receivers have to go by the angle.
  QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  qt_sendSpontaneousEvent(w, &wheel);
}

// The panel sits in a scroll area, where the wheel is how a technician scrolls: over a slider
// without the focus it scrolls the panel and leaves the device output alone.
void VoqPanelTest::wheelOverAnUnfocusedSliderScrollsThePanel() {
  Rig r(316);
  auto* scroll = new QScrollArea(r.window.get());
  scroll->setWidgetResizable(true);
  // The scroll area takes the panel over as its child. With a height of 300 the panel does not
  // fit, which gives the scroll bar a range to move in.
  scroll->setWidget(r.panel);
  scroll->setFixedHeight(300);
  r.window->layout()->addWidget(scroll);
  // Lets the layout take effect; before that the scroll bar may have no range and the first notch
  // could not move it.
  QApplication::processEvents();
  r.Report({0x4503, 0x1000, 75});  // water inlet valve power 75 %
  auto* valve = r.Get<QSlider>(1044);
  // Read back from the widget instead of assuming 75, so the test does not depend on how a
  // percentage maps to a slider position.
  const int position = valve->value();
  QCOMPARE(scroll->verticalScrollBar()->value(), 0);

  WheelNotch(valve, -120);
  QVERIFY(scroll->verticalScrollBar()->value() > 0);
  QCOMPARE(valve->value(), position);
  QVERIFY(r.Written().isEmpty());

  valve->setFocus();
  WheelNotch(valve, -120);
  QVERIFY(valve->value() != position);
  // Only the first word is fixed: how far one notch moves a slider depends on the system's wheel
  // setting. The label is therefore compared with the document's value, not with a number.
  QCOMPARE(r.Written().mid(0, 1), QList<int>{0x4502});
  QCOMPARE(TextOf(r.panel->Control(1045)).toInt(), r.doc->waterInletValvePower);
}

void VoqPanelTest::unsetClockIsSetOnce() {
  Rig r(319);
  // An all-zero date and time counts as unset: both fields read "Invalid", and the panel sends the
  // clock's time.
  r.Report({0x0505, 0x1000, 0, 0, 0});
  QCOMPARE(TextOf(r.panel->Control(1132)), QStringLiteral("Invalid"));
  QCOMPARE(TextOf(r.panel->Control(1133)), QStringLiteral("Invalid"));
  // The words pack two bytes each: 12 and 26, 12 and 15, then 56 and 34, for 12:34:56 on
  // 15.12.2026. The request 0x0502, 0x1000 follows to read the clock back.
  QCOMPARE(r.Written(), (QList<int>{0x0505, 0x2000, 0x0C1A, 0x0C0F, 0x3822, 0x0502, 0x1000}));
  r.device->ClearWrites();
  // One second later (0x39 is 57) with a valid date: the time is displayed and nothing is sent, so
  // a running clock is not set again.
  r.Report({0x0505, 0x1000, 0x0C1A, 0x0C0F, 0x3922});
  QCOMPARE(TextOf(r.panel->Control(1132)), QStringLiteral("12:34:57"));
  QCOMPARE(TextOf(r.panel->Control(1133)), QStringLiteral("15.12.2026"));
  QVERIFY(r.Written().isEmpty());
}

// Dialog 316 has no control 1100, so the reported 450 has nowhere to go. It must not end up in any
// label, least of all the pressure caption.
void VoqPanelTest::flowmeterRefreshSkipsThePressureLabelOn316() {
  Rig r(316);
  r.Report({0x7003, 0x1000, 450});
  for (QLabel* label : r.panel->findChildren<QLabel*>())
    QVERIFY(label->text() != QStringLiteral("450"));
  QCOMPARE(r.panel->findChild<QLabel*>("pressureSwitchingLevelCaption")->text(),
           QStringLiteral("Switching level"));
}

void VoqPanelTest::everyRefreshIdOn329SkipsMissingControls() {
  Rig r(329);
  r.doc->countsPerLiter = 77;
  // Mixes ids that 329 has, such as 1041, 1046 and 1100, with ones it lacks, plus 316 and 9999,
  // which belong to no control in the lists above. Each call must return without touching a null
  // widget.
  for (const int id :
       {316,  1000, 1001, 1029, 1031, 1040, 1041, 1044, 1046, 1052, 1053, 1055, 1057, 1060, 1061,
        1069, 1070, 1074, 1077, 1087, 1090, 1092, 1098, 1100, 1012, 1018, 1019, 1121, 9999})
    r.panel->RefreshControl(id);
  // Shows that the loop did refresh the controls that exist: 77 was only written to the document,
  // so the field can have it from RefreshControl alone.
  QCOMPARE(TextOf(r.panel->Control(1100)), QStringLiteral("77"));
  QVERIFY(r.Written().isEmpty());
}

// Creates the QApplication that widgets need before running the slots. The .moc include after it
// is required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(VoqPanelTest)
#include "voq_panel_test.moc"
