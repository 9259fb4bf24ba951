// The PALVA Motion panel's real widgets on dialogs 310 and 318, driven by clicks, typing, focus
// changes and slider keys, against a scripted device behind a CUsbLink that has polled it.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "gui/panels/PMControlPanel.h"
#include "gui/panels/PanelRig.h"
#include "panels/PMControlIds.h"

using namespace quorvel;
using quorvel::testing::PanelRig;
using quorvel::testing::TextOf;

namespace {

// A PALVA Motion device with the panel of dialog 'dialogId'.
struct Rig : PanelRig<CPalvaMotionDoc, CPMControlPanel> {
  // One rig serves both dialogs because the same panel class builds either form from the id. The
  // software version 0x0105 is what the panel later shows as 1.5.
  explicit Rig(int dialogId)
      : PanelRig({device_type::kPalvaMotion, 0x0105, 0x0200},
                 [dialogId](PanelRig& r, QWidget* parent) {
                   // 'dialogId' is captured by value. The document has been checked by the time
                   // this runs, and the parent window takes ownership of the panel.
                   return new CPMControlPanel(dialogId, *r.doc, r.link, r.boxes, parent);
                 }) {}
};

// Most of these ids are shared with dialog 310; only 1097 and 1098 belong to 318 alone. A control
// added to a form must be added to the matching list, or the form test fails.
const QList<int> kIdsOf318 = {1024, 1037, 1000, 1002, 1097, 1098, 1001, 1049, 1050, 1051,
                              1008, 1053, 1054, 1009, 1018, 1019, 1020, 1025, 1026, 1027,
                              1028, 1042, 1031, 1040, 1046, 1043, 1044, 1010, 1032, 1033,
                              1034, 1011, 1012, 1023, 1013, 1014, 1121};
const QList<int> kOnlyIn310 = {1038, 1039, 1005, 1003, 1004, 1057, 1059, 1058, 1060,
                               1052, 1006, 1007, 1021, 1015, 1016, 1017, 1055, 1056,
                               1041, 1029, 1030, 1047, 1048, 1035, 1036};

}  // namespace

// Many tests run on both forms, since 318 lacks numerous controls of 310 but shares its document
// and messages. Tables of rows cover single reports and single actions, and the separate tests
// after them cover sequences, refused input and destruction. Each test or row builds a new Rig
// with an empty record of writes.
class PmPanelTest : public QObject {
  Q_OBJECT
 private slots:
  void formsHoldTheirDialogsControls();
  void initialUpdateRegistersShowsAndRequests_data();
  void initialUpdateRegistersShowsAndRequests();
  void deviceReportsRefreshTheirControls_data();
  void deviceReportsRefreshTheirControls();
  void everyRefreshIdOn318SkipsMissingControls();
  void userActionsSendTheirWords_data();
  void userActionsSendTheirWords();
  void rejectedFieldShowsMessageAndDocumentValue();
  void emptyFieldIsLeftAlone();
  void modeClickShowsTheStoredMode();
  void panelUnregistersWhenDestroyed();
};

void PmPanelTest::formsHoldTheirDialogsControls() {
  Rig r310(pm::kDialog);
  QList<int> all = kIdsOf318 + kOnlyIn310;
  // The full set for 310 is derived from the two lists, and then loses the two buttons found only
  // on 318.
  all.removeAll(1097);  // Up and Down are the service dialog's
  all.removeAll(1098);
  std::sort(all.begin(), all.end());
  QList<int> got = r310.panel->ControlIds();
  std::sort(got.begin(), got.end());
  QCOMPARE(got, all);

  Rig r318(pm::kServiceDialog);
  QList<int> want318 = kIdsOf318;
  std::sort(want318.begin(), want318.end());
  got = r318.panel->ControlIds();
  std::sort(got.begin(), got.end());
  QCOMPARE(got, want318);

  // Vertical trackbars with the high end of the value at the top.
  for (const int id : {1000, 1006, 1016, 1029, 1035}) {
    auto* s = r310.Get<QSlider>(id);
    QVERIFY(s != nullptr);
    QCOMPARE(s->orientation(), Qt::Vertical);
    QVERIFY(!s->invertedAppearance());  // a vertical QSlider has its maximum at the top
    QCOMPARE(s->tickPosition(), QSlider::NoTicks);
  }
  // The percent sliders start at 1, not 0, so a value of 0 has no position of its own. The buzzer
  // slider counts in hertz.
  QCOMPARE(r310.Get<QSlider>(1000)->minimum(), 1);
  QCOMPARE(r310.Get<QSlider>(1000)->maximum(), 100);
  QCOMPARE(r310.Get<QSlider>(1035)->minimum(), 250);
  QCOMPARE(r310.Get<QSlider>(1035)->maximum(), 10000);
  QCOMPARE(r310.Get<QCheckBox>(1001)->text(), QStringLiteral("On"));
  QCOMPARE(r318.Get<QPushButton>(1097)->text(), QStringLiteral("Up"));
}

void PmPanelTest::initialUpdateRegistersShowsAndRequests_data() {
  QTest::addColumn<int>("dialog");
  QTest::newRow("310") << pm::kDialog;
  QTest::newRow("318") << pm::kServiceDialog;
}

// Both forms must behave alike here, although many of the values requested below have no control
// on 318.
void PmPanelTest::initialUpdateRegistersShowsAndRequests() {
  QFETCH(int, dialog);
  Rig r(dialog);
  QCOMPARE(r.doc->controlPanel, static_cast<ControlPanel*>(r.panel));
  // The requests went out when the panel was first shown; a second show sends nothing.
  r.panel->hide();
  r.panel->show();
  QVERIFY(r.Written().isEmpty());
  // Before the device answers: the document's initial values and the unset controller id.
  QCOMPARE(TextOf(r.panel->Control(1121)), QStringLiteral("FF.FF.FF.FF.FF.FF.FF.FF.FF.FF.FF.FF"));
  QCOMPARE(TextOf(r.panel->Control(1012)), QStringLiteral("PALVA Motion"));
  QCOMPARE(TextOf(r.panel->Control(1013)), QStringLiteral("1.5"));
  QCOMPARE(TextOf(r.panel->Control(1023)), QStringLiteral("4711"));
  QCOMPARE(TextOf(r.panel->Control(1002)), QStringLiteral("50"));
  QCOMPARE(r.Get<QSlider>(1000)->value(), 50);  // the QSlider's value is the percent
  QVERIFY(r.Get<QRadioButton>(1024)->isChecked());

  // A reconnected device is asked again for what a fresh window asks for.
  r.panel->DeviceReconnected();
  // The id 0x2C is asked twice, once with 0x1000 and once with 0x4001. The order is part of the
  // check, and the list is the same for both dialogs.
  QCOMPARE(r.Written(),
           (QList<int>{0x0102, 0x1001, 0x2C02, 0x1000, 0x2C02, 0x4001, 0x2D02, 0x1000, 0x2E02,
                       0x1000, 0x2F02, 0x4000, 0x3002, 0x4000, 0x3602, 0x1000}));
}

void PmPanelTest::deviceReportsRefreshTheirControls_data() {
  QTest::addColumn<int>("dialog");
  QTest::addColumn<QList<int>>("report");
  QTest::addColumn<int>("control");
  // A text, "checked"/"cleared", "disabled", or "slider N": the QSlider value N, which counts from
  // the bottom (the trackbar position mirrored), so a high value sits at the top.
  QTest::addColumn<QString>("expected");
  const int d310 = pm::kDialog, d318 = pm::kServiceDialog;
  // The last two words are the 32 status bits, low half first. In 'extTest' 0x6000 sets bits 13
  // and 14 of the high half, which are bits 29 and 30.
  const QList<int> status0 = {0x3704, 0x5000, 0x0000, 0x0000};
  const QList<int> extTest = {0x3704, 0x5000, 0x0000, 0x6000};
  // Automatic has no bit of its own in these rows: it is shown when the mode bits are zero.
  QTest::newRow("status 0: Automatic") << d310 << status0 << 1024 << "checked";
  QTest::newRow("status 0: External clear") << d310 << status0 << 1037 << "cleared";
  // Two mode radios can be checked together because they mirror device bits. If Qt's automatic
  // exclusivity acted on them, showing the second would clear the first.
  QTest::newRow("bits 29+30: External") << d310 << extTest << 1037 << "checked";
  QTest::newRow("bits 29+30: Test") << d310 << extTest << 1038 << "checked";
  QTest::newRow("bits 29+30: Automatic clear") << d310 << extTest << 1024 << "cleared";
  QTest::newRow("318 bits 29+30: External") << d318 << extTest << 1037 << "checked";
  // Bit 24 is bit 8 of the high half, hence 0x0100 in the last word.
  QTest::newRow("bit 24 motor shortcut")
      << d318 << QList<int>{0x3704, 0x5000, 0, 0x0100} << 1049 << "checked";
  QTest::newRow("bit 1 95% water")
      << d318 << QList<int>{0x3704, 0x5000, 0x0002, 0} << 1026 << "checked";
  QTest::newRow("bit 9 water level triggered")
      << d310 << QList<int>{0x3704, 0x5000, 0x0200, 0} << 1040 << "checked";
  // The third payload word belongs to 1057 and the sixth to 1060. The differing values make a
  // shifted index visible.
  QTest::newRow("motor record 1057")
      << d310 << QList<int>{0x2C08, 0x1000, 1, 2, 80, 4, 5, 6} << 1057 << "80";
  QTest::newRow("motor record 1060")
      << d310 << QList<int>{0x2C08, 0x1000, 1, 2, 80, 4, 5, 6} << 1060 << "6";
  // The record holds the delay first and the power second; this row and the next each check one of
  // them.
  QTest::newRow("valve record power")
      << d310 << QList<int>{0x2D04, 0x1000, 500, 70} << 1006 << "slider 70";
  QTest::newRow("valve record delay")
      << d310 << QList<int>{0x2D04, 0x1000, 500, 70} << 1021 << "500";
  // The text shows the reported value as it is, while the slider is limited to its range: 0 ends
  // at 1 here, and 250 (0xFA) ends at 100 below.
  QTest::newRow("motor power 0 text") << d318 << QList<int>{0x2C02, 0x5000} << 1002 << "0";
  QTest::newRow("motor power 0 slider at the bottom")
      << d318 << QList<int>{0x2C02, 0x5000} << 1000 << "slider 1";
  QTest::newRow("motor power 250 text") << d310 << QList<int>{0x2C02, 0x50FA} << 1002 << "250";
  QTest::newRow("motor power 250 slider at the top")
      << d310 << QList<int>{0x2C02, 0x50FA} << 1000 << "slider 100";
  QTest::newRow("motor on") << d310 << QList<int>{0x2C02, 0x6001} << 1001 << "checked";
  // While the motor runs the Brake box is disabled; the row after this shows that it is checked by
  // 0x6002 when the motor is off.
  QTest::newRow("motor on: brake disabled")
      << d310 << QList<int>{0x2C02, 0x6001} << 1005 << "disabled";
  QTest::newRow("brake while off") << d310 << QList<int>{0x2C02, 0x6002} << 1005 << "checked";
  QTest::newRow("AUX on") << d310 << QList<int>{0x2E02, 0x6001} << 1015 << "checked";
  QTest::newRow("sediment light on") << d318 << QList<int>{0x2F02, 0x6001} << 1042 << "checked";
  QTest::newRow("brightness") << d310 << QList<int>{0x2F02, 0x5014} << 1030 << "20";
  // The device sends a period and the panel shows a frequency, 1000000 divided by the period. A
  // period of 0 cannot be divided by and shows as the highest frequency, 10000.
  QTest::newRow("buzzer period 0") << d310 << QList<int>{0x3002, 0x5000} << 1036 << "10000";
  QTest::newRow("buzzer period 0 slider at the top")
      << d310 << QList<int>{0x3002, 0x5000} << 1035 << "slider 10000";
  // 0x5FA0 carries 4000, and 1000000 / 4000 is 250, the lower end of the slider.
  QTest::newRow("buzzer period 4000 slider at the bottom")
      << d310 << QList<int>{0x3002, 0x5FA0} << 1035 << "slider 250";
  QTest::newRow("buzzer on") << d318 << QList<int>{0x3002, 0x6001} << 1034 << "checked";
  QTest::newRow("water level record") << d310 << QList<int>{0x3604, 0x1000, 3, 9} << 1048 << "9";
  QTest::newRow("controller id") << d318 << QList<int>{0x0108, 0x1001, 0x0201, 0x0403,
                                                       0x0605, 0x0807, 0x0A09, 0x0C0B}
                                 << 1121 << "01.02.03.04.05.06.07.08.09.0A.0B. C";
}

void PmPanelTest::deviceReportsRefreshTheirControls() {
  QFETCH(int, dialog);
  QFETCH(QList<int>, report);
  QFETCH(int, control);
  QFETCH(QString, expected);
  Rig r(dialog);
  // If the rig's constructor failed a check, the document or panel may be null, so the row stops
  // here.
  if (QTest::currentTestFailed()) return;
  r.Report(report);
  QWidget* w = r.panel->Control(control);
  QVERIFY(w != nullptr);
  if (expected == "checked" || expected == "cleared") {
    auto* b = qobject_cast<QAbstractButton*>(w);
    QVERIFY(b != nullptr);
    QCOMPARE(b->isChecked(), expected == "checked");
  } else if (expected.startsWith("slider ")) {
    QCOMPARE(qobject_cast<QSlider*>(w)->value(), expected.mid(7).toInt());
  } else if (expected == "disabled") {
    // Only the enabled state counts in this case; whether the box is checked is left open.
    QVERIFY(!w->isEnabled());
  } else {
    QCOMPARE(TextOf(w), expected);
  }
}

void PmPanelTest::everyRefreshIdOn318SkipsMissingControls() {
  Rig r(pm::kServiceDialog);
  // The record is filled directly in the document, so refreshing 1057 to 1060 has values to show
  // but no controls to put them in.
  r.doc->motorRecord = {1, 2, 3, 4, 5, 6};
  // The list mixes ids that 318 has, ids found only on 310 and 9999, which neither form has.
  // Refreshing an absent one must do nothing rather than use a null control.
  for (const int id :
       {310,  1000, 1001, 1003, 1004, 1006, 1008, 1012, 1013, 1014, 1015, 1016, 1021, 1023,
        1029, 1034, 1035, 1041, 1042, 1047, 1048, 1057, 1058, 1059, 1060, 1121, 1018, 9999})
    r.panel->RefreshControl(id);
  QVERIFY(r.panel->Control(1057) == nullptr);
  // A refresh must not pass for user input: setting a slider or box from the document sends
  // nothing back.
  QVERIFY(r.Written().isEmpty());
}

void PmPanelTest::userActionsSendTheirWords_data() {
  QTest::addColumn<int>("dialog");
  QTest::addColumn<QList<int>>("before");  // a device report first, if any
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("control");
  QTest::addColumn<QString>("input");
  QTest::addColumn<QList<int>>("words");
  const int d310 = pm::kDialog, d318 = pm::kServiceDialog;
  const QList<int> none;
  const QList<int> motorOn = {0x2C02, 0x6001};
  // 0x2234 in the high half holds bit 29, External, along with unrelated bits, as does 0x5678 in
  // the low half. The mode rows use them to show that the other bits survive.
  const QList<int> external = {0x3704, 0x5000, 0x5678, 0x2234};
  // Switching the motor on sends its stored power as a value, 0x32 or 50, instead of the 0x6001
  // used by the other switches. Off is the same message with power 0.
  QTest::newRow("motor On") << d310 << none << "click" << 1001 << "" << QList<int>{0x2C02, 0x5032};
  QTest::newRow("318 motor On") << d318 << none << "click" << 1001 << ""
                                << QList<int>{0x2C02, 0x5032};
  QTest::newRow("motor Off") << d310 << motorOn << "click" << 1001 << ""
                             << QList<int>{0x2C02, 0x5000};
  // Not every control commands the device: Brake, Triggered and the indicators are clicked without
  // any word going out.
  QTest::newRow("Brake sends nothing") << d310 << none << "click" << 1005 << "" << none;
  QTest::newRow("Triggered sends nothing") << d318 << none << "click" << 1031 << "" << none;
  QTest::newRow("indicator sends nothing") << d310 << none << "click" << 1050 << "" << none;
  QTest::newRow("valve On") << d318 << none << "click" << 1008 << "" << QList<int>{0x2D02, 0x6001};
  QTest::newRow("AUX On") << d310 << none << "click" << 1015 << "" << QList<int>{0x2E02, 0x6001};
  QTest::newRow("sediment On") << d318 << none << "click" << 1042 << ""
                               << QList<int>{0x2F02, 0x6001};
  QTest::newRow("Buzzer") << d310 << none << "click" << 1034 << "" << QList<int>{0x3002, 0x6001};
  QTest::newRow("NE") << d318 << none << "click" << 1033 << "" << QList<int>{0x3102, 0x6001};
  QTest::newRow("AM") << d310 << none << "click" << 1010 << "" << QList<int>{0x3202, 0x6001};
  QTest::newRow("ZS") << d310 << none << "click" << 1032 << "" << QList<int>{0x3302, 0x6001};
  // Choosing a mode replaces the old mode bits and keeps the rest: 0x2234 loses 0x2000 and gains
  // 0x4000, giving 0x4234. Automatic in the next row only clears, giving 0x0234.
  QTest::newRow("Test over External")
      << d310 << external << "click" << 1038 << "" << QList<int>{0x3704, 0x5000, 0x5678, 0x4234};
  QTest::newRow("318 Automatic over External")
      << d318 << external << "click" << 1024 << "" << QList<int>{0x3704, 0x5000, 0x5678, 0x0234};
  QTest::newRow("Start-up") << d310 << none << "click" << 1039 << ""
                            << QList<int>{0x3704, 0x5000, 0x0000, 0x8000};
  // Reset acts as a momentary switch: pressing sends 0x6001 and releasing sends 0x6000, so a press
  // alone yields one message.
  QTest::newRow("Reset press 310")
      << d310 << none << "press" << 1011 << "" << QList<int>{0x3402, 0x6001};
  QTest::newRow("Reset press+release 310")
      << d310 << none << "mouseClick" << 1011 << "" << QList<int>{0x3402, 0x6001, 0x3402, 0x6000};
  QTest::newRow("Reset press+release 318")
      << d318 << none << "mouseClick" << 1011 << "" << QList<int>{0x3402, 0x6001, 0x3402, 0x6000};
  QTest::newRow("Reset by keyboard 310")
      << d310 << none << "space" << 1011 << "" << QList<int>{0x3402, 0x6001, 0x3402, 0x6000};
  // Up raises the power by 5, from the initial 50 to 55, which is 0x37. With the motor off the
  // buttons send nothing.
  QTest::newRow("Up while on") << d318 << motorOn << "click" << 1097 << ""
                               << QList<int>{0x2C02, 0x5037};
  QTest::newRow("Down while off") << d318 << none << "click" << 1098 << "" << none;
  // Editing one field sends the whole motor record, with the other five values taken from the
  // document.
  QTest::newRow("field 1057 with 80") << d310 << none << "type" << 1057 << "80"
                                      << QList<int>{0x2C08, 0x2000, 1000, 1000, 80, 0, 0, 0};
  // Leaving the field commits it even when the number is the same as before, so a write is
  // expected here too.
  QTest::newRow("field 1003 unchanged") << d310 << none << "type" << 1003 << "1000"
                                        << QList<int>{0x2C08, 0x2000, 1000, 1000, 0, 0, 0, 0};
  // Qt's editingFinished stays silent here; the field is committed on losing the focus.
  QTest::newRow("field 1047 entered and left untouched")
      << d310 << none << "visit" << 1047 << "" << QList<int>{0x3604, 0x2000, 1000, 1000};
  // Five characters are accepted and leading zeros dropped. The refusal test has the counterpart,
  // "000042", which is one character too long.
  QTest::newRow("field 1021") << d310 << none << "type" << 1021 << "00042"
                              << QList<int>{0x2D04, 0x2000, 42, 60};
  QTest::newRow("field 1041") << d310 << none << "type" << 1041 << "65535"
                              << QList<int>{0x2E04, 0x2000, 65535, 60};
  QTest::newRow("field 1048") << d310 << none << "type" << 1048 << "7"
                              << QList<int>{0x3604, 0x2000, 1000, 7};
  // Key Up moves the thumb up, which is the high end: 41 -> 40 is 60 -> 61 %.
  QTest::newRow("valve power key Up")
      << d310 << none << "keyUp" << 1006 << "" << QList<int>{0x2D02, 0x503D};
  QTest::newRow("AUX power key Down")
      << d310 << none << "keyDown" << 1016 << "" << QList<int>{0x2E02, 0x503B};
  QTest::newRow("brightness to top")
      << d310 << none << "toTop" << 1029 << "" << QList<int>{0x2F02, 0x5064};
  // With the motor running, one key step sends 51, or 0x33, at once. The row after the next shows
  // that the same key sends nothing while it is off.
  QTest::newRow("motor power while on")
      << d310 << motorOn << "keyUp" << 1000 << "" << QList<int>{0x2C02, 0x5033};
  QTest::newRow("motor power while off") << d310 << none << "keyUp" << 1000 << "" << none;
  // The slider works in hertz but the message carries the period: 1000000 / 10000 is 100, or 0x64,
  // and 1000000 / 250 is 4000, or 0xFA0.
  QTest::newRow("buzzer top: 10000 Hz")
      << d310 << none << "toTop" << 1035 << "" << QList<int>{0x3002, 0x5064};
  QTest::newRow("buzzer bottom: 250 Hz")
      << d310 << none << "toBottom" << 1035 << "" << QList<int>{0x3002, 0x5FA0};
  // Moving the thumb sends 80 (0x50) immediately, and letting go sends it once more, so the final
  // position is reported even at the end of a drag.
  QTest::newRow("slider drag end sends again")
      << d310 << none << "drag" << 1006 << "" << QList<int>{0x2D02, 0x5050, 0x2D02, 0x5050};
}

void PmPanelTest::userActionsSendTheirWords() {
  QFETCH(int, dialog);
  QFETCH(QList<int>, before);
  QFETCH(QString, action);
  QFETCH(int, control);
  QFETCH(QString, input);
  QFETCH(QList<int>, words);
  Rig r(dialog);
  if (QTest::currentTestFailed()) return;
  r.Report(before);
  QWidget* w = r.panel->Control(control);
  QVERIFY(w != nullptr);
  if (action == "click") {
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
  } else if (action == "press") {
    QTest::mousePress(w, Qt::LeftButton);
  } else if (action == "mouseClick") {
    QTest::mousePress(w, Qt::LeftButton);
    // Checking between press and release proves that the first message does not wait for the
    // button to come up. The comparison at the end then covers both messages.
    QCOMPARE(r.Written(), words.mid(0, 2));  // the press is reported at once
    QTest::mouseRelease(w, Qt::LeftButton);
  } else if (action == "space") {
    // Key events act on the widget here only as they would for a user, so the button gets the
    // focus before the space bar is pressed and released.
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Space);
  } else if (action == "type") {
    auto* edit = qobject_cast<QLineEdit*>(w);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, input);
    // Commitment hangs on the loss of focus, so without this step the typed text would never be
    // sent.
    r.elsewhere->setFocus();  // leaving the field
  } else if (action == "visit") {
    w->setFocus();
    r.elsewhere->setFocus();
  } else if (action == "keyUp" || action == "keyDown") {
    w->setFocus();
    QTest::keyClick(w, action == "keyUp" ? Qt::Key_Up : Qt::Key_Down);
  } else if (action == "toTop" || action == "toBottom") {
    qobject_cast<QSlider*>(w)->triggerAction(action == "toTop" ? QAbstractSlider::SliderToMaximum
                                                               : QAbstractSlider::SliderToMinimum);
  } else if (action == "drag") {
    auto* slider = qobject_cast<QSlider*>(w);
    // Marking the slider as held makes this a drag. Qt's default tracking changes the value while
    // it is held, and clearing the mark emits sliderReleased.
    slider->setSliderDown(true);
    slider->setSliderPosition(80);  // 80 %: trackbar position 21
    slider->setSliderDown(false);   // the end of the drag
  }
  QCOMPARE(r.Written(), words);
  // The rows contain valid input only, so a message box here means that a valid action was
  // refused.
  QVERIFY(r.boxes.texts.isEmpty());
}

void PmPanelTest::rejectedFieldShowsMessageAndDocumentValue() {
  Rig r(pm::kDialog);
  struct Case {
    const char* text;
    const char* message;
  };
  // "65536" is one above the range, and "000042" fails by its length although its value would fit.
  // A leading minus has its own message, while a minus or letter after a digit makes the text no
  // number at all.
  for (const Case c : {Case{"65536", "Number must be in the range of 0 to 65535"},
                       Case{"000042", "Number must be in the range of 0 to 65535"},
                       Case{"-7", "Number must be positive"}, Case{"7-", "Invalid number"},
                       Case{"4a", "Invalid number"}}) {
    auto* edit = r.Get<QLineEdit>(1047);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, c.text);
    r.elsewhere->setFocus();
    // The list must hold exactly one message: putting the stored value back must not trigger a
    // second check.
    QCOMPARE(r.boxes.texts, QStringList{c.message});
    QCOMPARE(edit->text(), QStringLiteral("1000"));
    QVERIFY(r.Written().isEmpty());
    // The same rig serves all cases, so the messages are cleared to keep one case from showing up
    // in the next.
    r.boxes.texts.clear();
  }
  QCOMPARE(r.doc->waterLevelRecord[0], 1000);
}

void PmPanelTest::emptyFieldIsLeftAlone() {
  Rig r(pm::kDialog);
  auto* edit = r.Get<QLineEdit>(1059);
  edit->setFocus();
  edit->selectAll();
  // An empty field is neither an error nor a zero: leaving it shows no message, sends nothing and
  // does not bring the stored number back.
  QTest::keyClick(edit, Qt::Key_Delete);
  r.elsewhere->setFocus();
  QCOMPARE(edit->text(), QString());
  QVERIFY(r.Written().isEmpty());
  QVERIFY(r.boxes.texts.isEmpty());
}

void PmPanelTest::modeClickShowsTheStoredMode() {
  Rig r(pm::kDialog);
  r.Report({0x3704, 0x5000, 0x0000, 0x6000});  // External and Test shown together
  QTest::mouseClick(r.panel->Control(1039), Qt::LeftButton, {}, QPoint(5, 5));
  // The click replaced both mode bits with the one for 1039, so the two radios that were checked
  // together must both be cleared.
  for (const auto& [id, checked] :
       {std::pair{1024, false}, {1037, false}, {1038, false}, {1039, true}})
    QCOMPARE(r.Get<QRadioButton>(id)->isChecked(), checked);
  // A second click on the checked mode keeps it checked and sends nothing.
  QTest::mouseClick(r.panel->Control(1039), Qt::LeftButton, {}, QPoint(5, 5));
  QVERIFY(r.Get<QRadioButton>(1039)->isChecked());
  // Four words are one status message, the one from the first click. A second message would make
  // it eight.
  QCOMPARE(r.Written().size(), 4);
  // A radio that shows a status bit is no choice: a click changes nothing.
  QTest::mouseClick(r.panel->Control(1049), Qt::LeftButton, {}, QPoint(5, 5));
  QVERIFY(!r.Get<QRadioButton>(1049)->isChecked());
  QCOMPARE(r.Written().size(), 4);
}

void PmPanelTest::panelUnregistersWhenDestroyed() {
  Rig r(pm::kDialog);
  QVERIFY(r.doc->controlPanel != nullptr);
  // Closing with a field still in edit neither crashes nor commits it through a dead panel.
  auto* edit = r.Get<QLineEdit>(1057);
  edit->setFocus();
  QTest::keyClicks(edit, "9");
  // Deleting a child widget removes it from its parent, so the rig's window will not delete it
  // again. From here on r.panel dangles and must not be used.
  delete r.panel;
  QVERIFY(r.Written().isEmpty());
  QVERIFY(r.doc->controlPanel == nullptr);
  // A report after the panel went is stored only.
  r.doc->Invoke(Handler::OnValue2C, nullptr, 0, 70);
  QCOMPARE(r.doc->motorPower, 70);
}

// Supplies main with a QApplication; the .moc include that follows is needed because the Q_OBJECT
// class lives in this source file.
QTEST_MAIN(PmPanelTest)
#include "pm_panel_test.moc"
