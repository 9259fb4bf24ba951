/*
 * Checks the motor panel's logic without a window: user events go in, and commands, control
 * updates, messages and ids to redraw come out. The logic works on a document it does not own: an
 * event changes the document, and the words to send are built from the new state. Refresh goes the
 * other way and turns document values into control updates, so several tests write the document
 * directly and then refresh. The remaining tests cover the arithmetic behind the power steps and
 * the buzzer slider.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/panels/PanelTestSupport.h"
#include "panels/PMControlIds.h"
#include "panels/PMPanelLogic.h"

namespace quorvel {
namespace {

using testing::CheckOf;
using testing::SliderOf;
using testing::TextOf;
using testing::Words;
using W = std::vector<std::uint16_t>;

class PalvaMotionPanel : public ::testing::Test {
 protected:
  CPalvaMotionDoc doc;
  // Holds on to doc, so doc has to be declared first: members are constructed in declaration order
  // and destroyed in reverse.
  PMPanelLogic logic{doc};
};

// Each request is a pair of words, a header with length 2 and one word of kind and value. Command
// 0x2C is asked twice, with 0x1000 and with 0x4001, while 0x2F and 0x30 are asked with 0x4000
// alone.
TEST_F(PalvaMotionPanel, InitialRequestsInOrder) {
  EXPECT_EQ(Words(logic.InitialRequests()),
            (W{0x0102, 0x1001, 0x2C02, 0x1000, 0x2C02, 0x4001, 0x2D02, 0x1000, 0x2E02, 0x1000,
               0x2F02, 0x4000, 0x3002, 0x4000, 0x3602, 0x1000}));
}

// Every user action of the panel: the event, the words on the OUT pipe and the document field it
// changes.
enum class Event { Click, Unclick, Press, Release, Scroll, Leave };
struct ActionCase {
  const char* name;
  // Puts the document into the state the event starts from.
  std::function<void(CPalvaMotionDoc&)> before;
  Event event;
  int id;
  // Read for Scroll alone, as text is for Leave; other events carry the defaults.
  int position = 0;
  const char* text = "";
  // Left empty when the event must send nothing.
  W words;
  // Reads back the document value to compare with expected; nullptr skips that comparison, for
  // events that have no field to check.
  std::function<std::uint32_t(const CPalvaMotionDoc&)> field;
  std::uint32_t expected = 0;
};

// Takes the PanelLogic interface, so the events go through the same calls that other panels' logic
// offers.
PanelAction Perform(PanelLogic& logic, const ActionCase& c) {
  switch (c.event) {
    case Event::Click:
      return logic.Clicked(c.id, true);
    case Event::Unclick:
      return logic.Clicked(c.id, false);
    case Event::Press:
      return logic.Pressed(c.id);
    case Event::Release:
      return logic.Released(c.id);
    case Event::Scroll:
      return logic.Scrolled(c.id, c.position);
    case Event::Leave:
      return logic.FieldLeft(c.id, c.text);
  }
  // Every enumerator returns above; this covers the path that remains because an enum object can
  // hold other values, and avoids falling off the end of the function.
  return {};
}

// Each row fixes both halves of an action, the words sent and the value stored, because a panel
// that sends without storing would redraw the old value at the next refresh. Rows with empty words
// matter as much as the others: they pin the events that change the document alone or change
// nothing.
TEST_F(PalvaMotionPanel, EveryUserActionStoresThenSendsItsWords) {
  const auto motorOn = [](CPalvaMotionDoc& d) { d.motorState = 1; };
  const auto nothing = [](CPalvaMotionDoc&) {};
  using D = const CPalvaMotionDoc&;
  // In a 0x5xxx word the low 12 bits are the value: slider position 41 means 101 - 41 = 60, sent
  // as 0x503C, and the longest buzzer period, 4000, goes out as 0x5FA0. Motor power is sent only
  // while the motor is on; otherwise it waits in the document until the motor is switched on. A
  // mode click replaces bits 29 to 31 and sends the whole status word, low half first: 0x3ABCDEF1
  // becomes 0x5ABCDEF1 and leaves as 0xDEF1, 0x5ABC. Leaving a record field sends the complete
  // record, with the neighbours' current values.
  const ActionCase cases[] = {
      {"motor on sends the power",
       nothing,
       Event::Click,
       1001,
       0,
       "",
       {0x2C02, 0x5032},
       [](D d) { return d.motorState; },
       1},
      {"motor off sends 0, clears brake",
       [](CPalvaMotionDoc& d) { d.motorState = 3; },
       Event::Unclick,
       1001,
       0,
       "",
       {0x2C02, 0x5000},
       [](D d) { return d.motorState; },
       0},
      {"motor power while on",
       motorOn,
       Event::Scroll,
       1000,
       41,
       "",
       {0x2C02, 0x503C},
       [](D d) { return d.motorPower; },
       60},
      {"motor power while off: stored only",
       nothing,
       Event::Scroll,
       1000,
       41,
       "",
       {},
       [](D d) { return d.motorPower; },
       60},
      {"Up while on",
       [](CPalvaMotionDoc& d) { d.motorState = 1, d.motorPower = 62; },
       Event::Click,
       1097,
       0,
       "",
       {0x2C02, 0x5041},
       [](D d) { return d.motorPower; },
       65},
      {"Down while off: stored only",
       [](CPalvaMotionDoc& d) { d.motorPower = 62; },
       Event::Click,
       1098,
       0,
       "",
       {},
       [](D d) { return d.motorPower; },
       55},
      {"valve power at the top",
       nothing,
       Event::Scroll,
       1006,
       1,
       "",
       {0x2D02, 0x5064},
       [](D d) { return d.valveRecord[1]; },
       100},
      {"valve on",
       nothing,
       Event::Click,
       1008,
       0,
       "",
       {0x2D02, 0x6001},
       [](D d) { return d.valveOn; },
       1},
      {"AUX power at the bottom",
       nothing,
       Event::Scroll,
       1016,
       100,
       "",
       {0x2E02, 0x5001},
       [](D d) { return d.auxRecord[1]; },
       1},
      {"AUX off",
       [](CPalvaMotionDoc& d) { d.auxOn = 1; },
       Event::Unclick,
       1015,
       0,
       "",
       {0x2E02, 0x6000},
       [](D d) { return d.auxOn; },
       0},
      {"brightness",
       nothing,
       Event::Scroll,
       1029,
       51,
       "",
       {0x2F02, 0x5032},
       [](D d) { return d.sedimentBrightness; },
       50},
      {"sediment light on",
       nothing,
       Event::Click,
       1042,
       0,
       "",
       {0x2F02, 0x6001},
       [](D d) { return d.sedimentLightOn; },
       1},
      {"buzzer slider top: 10000 Hz",
       nothing,
       Event::Scroll,
       1035,
       250,
       "",
       {0x3002, 0x5064},
       [](D d) { return d.buzzerPeriod; },
       100},
      {"buzzer slider bottom: 250 Hz",
       nothing,
       Event::Scroll,
       1035,
       10000,
       "",
       {0x3002, 0x5FA0},
       [](D d) { return d.buzzerPeriod; },
       4000},
      {"buzzer on",
       nothing,
       Event::Click,
       1034,
       0,
       "",
       {0x3002, 0x6001},
       [](D d) { return d.buzzerOn; },
       1},
      {"lamp NE",
       nothing,
       Event::Click,
       1033,
       0,
       "",
       {0x3102, 0x6001},
       [](D d) { return d.lampNE; },
       1},
      {"lamp AM",
       nothing,
       Event::Click,
       1010,
       0,
       "",
       {0x3202, 0x6001},
       [](D d) { return d.lampAM; },
       1},
      {"lamp ZS",
       nothing,
       Event::Click,
       1032,
       0,
       "",
       {0x3302, 0x6001},
       [](D d) { return d.lampZS; },
       1},
      {"Reset press", nothing, Event::Press, 1011, 0, "", {0x3402, 0x6001}, nullptr},
      {"Reset release", nothing, Event::Release, 1011, 0, "", {0x3402, 0x6000}, nullptr},
      {"Test over External keeps bits 0-28",
       [](CPalvaMotionDoc& d) { d.statusFlags = 0x3ABCDEF1; },
       Event::Click,
       1038,
       0,
       "",
       {0x3704, 0x5000, 0xDEF1, 0x5ABC},
       [](D d) { return d.statusFlags; },
       0x5ABCDEF1},
      {"Automatic clears 29-31",
       [](CPalvaMotionDoc& d) { d.statusFlags = 0xE0000005; },
       Event::Click,
       1024,
       0,
       "",
       {0x3704, 0x5000, 0x0005, 0x0000},
       [](D d) { return d.statusFlags; },
       0x00000005},
      {"the mode held already: nothing",
       [](CPalvaMotionDoc& d) { d.statusFlags = 0x00000005; },
       Event::Click,
       1024,
       0,
       "",
       {},
       [](D d) { return d.statusFlags; },
       0x00000005},
      {"External",
       nothing,
       Event::Click,
       1037,
       0,
       "",
       {0x3704, 0x5000, 0x0000, 0x2000},
       [](D d) { return d.statusFlags; },
       0x20000000},
      {"Start-up over Test",
       [](CPalvaMotionDoc& d) { d.statusFlags = 0x40000000; },
       Event::Click,
       1039,
       0,
       "",
       {0x3704, 0x5000, 0x0000, 0x8000},
       [](D d) { return d.statusFlags; },
       0x80000000},
      {"field 1057 with 80",
       nothing,
       Event::Leave,
       1057,
       0,
       "80",
       {0x2C08, 0x2000, 1000, 1000, 80, 0, 0, 0},
       [](D d) { return d.motorRecord[2]; },
       80},
      {"field 1060 with 12000",
       nothing,
       Event::Leave,
       1060,
       0,
       "12000",
       {0x2C08, 0x2000, 1000, 1000, 0, 0, 0, 12000},
       [](D d) { return d.motorRecord[5]; },
       12000},
      {"field 1004",
       nothing,
       Event::Leave,
       1004,
       0,
       "3",
       {0x2C08, 0x2000, 1000, 3, 0, 0, 0, 0},
       [](D d) { return d.motorRecord[1]; },
       3},
      {"valve delay 1021",
       nothing,
       Event::Leave,
       1021,
       0,
       "250",
       {0x2D04, 0x2000, 250, 60},
       [](D d) { return d.valveRecord[0]; },
       250},
      {"AUX delay 1041",
       nothing,
       Event::Leave,
       1041,
       0,
       "7",
       {0x2E04, 0x2000, 7, 60},
       [](D d) { return d.auxRecord[0]; },
       7},
      {"water-level delay 1047",
       nothing,
       Event::Leave,
       1047,
       0,
       "5",
       {0x3604, 0x2000, 5, 1000},
       [](D d) { return d.waterLevelRecord[0]; },
       5},
      {"water-level overload 1048",
       nothing,
       Event::Leave,
       1048,
       0,
       "6",
       {0x3604, 0x2000, 1000, 6},
       [](D d) { return d.waterLevelRecord[1]; },
       6},
      {"field left unchanged sends again",
       nothing,
       Event::Leave,
       1003,
       0,
       "1000",
       {0x2C08, 0x2000, 1000, 1000, 0, 0, 0, 0},
       [](D d) { return d.motorRecord[0]; },
       1000},
      {"rejected field sends nothing",
       nothing,
       Event::Leave,
       1003,
       0,
       "65536",
       {},
       [](D d) { return d.motorRecord[0]; },
       1000},
      {"brake box sends nothing",
       nothing,
       Event::Click,
       1005,
       0,
       "",
       {},
       [](D d) { return d.motorState; },
       0},
      {"Triggered indicator sends nothing", nothing, Event::Click, 1031, 0, "", {}, nullptr},
      {"status radio sends nothing", nothing, Event::Click, 1049, 0, "", {}, nullptr},
      {"a button's click is not a Reset", nothing, Event::Click, 1011, 0, "", {}, nullptr},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new document and logic for each row keep one action's changes out of the next row's
    // expected words.
    CPalvaMotionDoc d;
    PMPanelLogic l{d};
    // Runs after the logic is built, so the logic must read the document when the event arrives
    // and not keep a copy from construction.
    c.before(d);
    const PanelAction a = Perform(l, c);
    EXPECT_EQ(Words(a.commands), c.words);
    // An empty std::function tests false, and calling it would throw.
    if (c.field) {
      EXPECT_EQ(c.field(d), c.expected);
    }
  }
}

TEST_F(PalvaMotionPanel, ActionsShowTheirResultBesideTheSlider) {
  // The document is shared by the whole test, so the 60 stored here is where the Up click below
  // starts.
  PanelAction a = logic.Scrolled(1000, 41);
  EXPECT_EQ(TextOf(a.updates, 1002), "60");
  // The buzzer slider is inverted as well: frequency = 10250 - position, here 5000 Hz, and the
  // stored period is 1000000 / 5000 = 200 microseconds.
  a = logic.Scrolled(1035, 5250);
  EXPECT_EQ(TextOf(a.updates, 1036), "5000");
  EXPECT_EQ(doc.buzzerPeriod, 200);
  // Up/Down and mode clicks redraw from the document (slider with text, the status word).
  a = logic.Clicked(1097, true);  // 60 -> 65
  // A refresh list names ids to pass to Refresh; the action itself does not carry the new slider
  // position.
  EXPECT_EQ(a.refresh, std::vector<int>{1000});
  EXPECT_EQ(SliderOf(logic.Refresh(1000), 1000), 101 - 65);
  // 310 is the refresh id that redraws everything taken from the status word.
  EXPECT_EQ(logic.Clicked(1038, true).refresh, std::vector<int>{310});
  EXPECT_EQ(logic.Clicked(1001, true).refresh, std::vector<int>{1001});
}

TEST_F(PalvaMotionPanel, RejectedFieldShowsMessageAndTheDocumentValueAgain) {
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case c : {Case{"65536", "Number must be in the range of 0 to 65535"},
                       Case{"-7", "Number must be positive"}, Case{"7-", "Invalid number"}}) {
    SCOPED_TRACE(c.text);
    // The initial value of this field is 1000, and a rejected text must leave it there, so the
    // same document serves all three cases.
    const PanelAction a = logic.FieldLeft(1047, c.text);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(TextOf(a.updates, 1047), "1000");
    EXPECT_TRUE(a.commands.empty());
  }
  // An emptied field is left as it is: no message, no command and no rewrite.
  EXPECT_TRUE(logic.FieldLeft(1047, "").empty());
}

// Both steps first round down to a multiple of five and then move by five. From 62, up gives 60 +
// 5 = 65 and down gives 60 - 5 = 55, so down skips 60. Up stops at 100 and down at 0; down has no
// upper limit, so 300 gives 295.
TEST(PalvaMotionSteps, UpAndDownInFives) {
  struct Case {
    std::uint16_t from, up, down;
  };
  for (const Case c : {Case{62, 65, 55}, Case{60, 65, 55}, Case{98, 100, 90}, Case{100, 100, 95},
                       Case{4, 5, 0}, Case{5, 10, 0}, Case{0, 5, 0}, Case{300, 100, 295}}) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(pm::PowerUp(c.from), c.up);
    EXPECT_EQ(pm::PowerDown(c.from), c.down);
  }
}

// Frequency is 1000000 / period in whole hertz, and position is 10250 - frequency, held to
// 250..10000. Period 250 gives 4000 Hz and position 6250. Period 1 gives 1000000, which leaves
// 16960 in 16 bits, and period 65535 gives 15 Hz, whose position 10235 is cut to 10000.
TEST(PalvaMotionBuzzer, SliderEndsAndReportedPeriods) {
  struct Case {
    std::uint16_t period;
    std::uint16_t frequency;
    int position;
  };
  // A period of 0 shows 10000 Hz; a period below 16 overflows 16 bits and the thumb stops on top.
  for (const Case c : {Case{0, 10000, 250}, Case{100, 10000, 250}, Case{4000, 250, 10000},
                       Case{250, 4000, 6250}, Case{1, 16960, 250}, Case{65535, 15, 10000}}) {
    SCOPED_TRACE(c.period);
    EXPECT_EQ(pm::BuzzerFrequency(c.period), c.frequency);
    EXPECT_EQ(pm::BuzzerSliderPosition(c.period), c.position);
  }
  // 1000000 / 9999 is cut to 100, so neighbouring positions near the top can share one period.
  EXPECT_EQ(pm::BuzzerFromSliderPosition(251).period, 100);  // 9999 Hz
  // A position past the end is held to 10000 before it is converted, which gives the lowest
  // frequency.
  EXPECT_EQ(pm::BuzzerFromSliderPosition(20000).frequency, 250);
}

TEST_F(PalvaMotionPanel, StatusWordShowsModesAndEveryIndicator) {
  doc.statusFlags = 0;
  ControlUpdates u = logic.Refresh(310);
  // 1024 has no bit of its own: it is checked when bits 29, 30 and 31 are all clear.
  EXPECT_EQ(CheckOf(u, 1024), 1);
  for (const int id : {1037, 1038, 1039, 1001, 1049, 1020, 1027})
    EXPECT_EQ(CheckOf(u, id), 0) << id;

  // Each mode radio follows its own bit, so a word with two mode bits lights two radios; nothing
  // here picks one of them.
  doc.statusFlags = 0x60000000;  // bits 29 and 30
  u = logic.Refresh(310);
  EXPECT_EQ(CheckOf(u, 1024), 0);
  EXPECT_EQ(CheckOf(u, 1037), 1);
  EXPECT_EQ(CheckOf(u, 1038), 1);
  EXPECT_EQ(CheckOf(u, 1039), 0);

  // One bit at a time lights exactly its control. Bits 4 and 0 are read as the probes' "Empty".
  const std::pair<int, int> bits[] = {
      {31, 1039}, {30, 1038}, {29, 1037}, {28, 1001}, {27, 1051}, {26, 1052}, {25, 1050},
      {24, 1049}, {23, 1015}, {22, 1055}, {21, 1056}, {20, 1008}, {19, 1053}, {18, 1054},
      {14, 1031}, {12, 1043}, {11, 1044}, {10, 1046}, {9, 1040},  {8, 1042},  {7, 1020},
      {6, 1009},  {5, 1018},  {4, 1019},  {3, 1028},  {2, 1025},  {1, 1026},  {0, 1027}};
  // These 28 bits and the four in the last loop make up the whole 32-bit word.
  for (const auto& [bit, id] : bits) {
    SCOPED_TRACE(bit);
    doc.statusFlags = 1u << bit;
    // Counting catches a bit that lights nothing or lights its control twice, which comparing ids
    // alone would miss.
    int lit = 0;
    // 1024 is left out because it is lit for every bit below 29, beside the control under test.
    for (const ControlUpdate& upd : logic.Refresh(310))
      if (upd.value != 0 && upd.controlId != 1024) {
        EXPECT_EQ(upd.controlId, id);
        ++lit;
      }
    EXPECT_EQ(lit, 1);
  }
  // These bits have no control, so setting one may light nothing but 1024.
  for (const int unshown : {13, 15, 16, 17}) {
    doc.statusFlags = 1u << unshown;
    for (const ControlUpdate& upd : logic.Refresh(310))
      EXPECT_TRUE(upd.value == 0 || upd.controlId == 1024) << unshown;
  }
}

TEST_F(PalvaMotionPanel, RefreshIdsAndTheControlsTheySet) {
  // Zero is below the slider's range: the thumb rests at 100, the low end, while the text shows
  // the true value.
  doc.motorPower = 0;
  ControlUpdates u = logic.Refresh(1000);
  EXPECT_EQ(SliderOf(u, 1000), 100);
  EXPECT_EQ(TextOf(u, 1002), "0");
  // Above the range it is the same: position 1, text "150".
  doc.valveRecord[1] = 150;
  u = logic.Refresh(1006);
  EXPECT_EQ(SliderOf(u, 1006), 1);
  EXPECT_EQ(TextOf(u, 1007), "150");
  EXPECT_EQ(SliderOf(logic.Refresh(1016), 1016), 41);  // AUX power 60
  EXPECT_EQ(TextOf(logic.Refresh(1029), 1030), "60");

  doc.motorState = CPalvaMotionDoc::kMotorStateBrake;  // off, braking: brake box usable
  u = logic.Refresh(1001);
  EXPECT_EQ(CheckOf(u, 1001), 0);
  EXPECT_EQ(CheckOf(u, 1005), 1);
  EXPECT_EQ(testing::Find(u, 1005, ControlUpdate::Kind::Enabled)->value, 1);
  // While the motor is on, the brake box is cleared and also disabled, so both updates are
  // checked.
  doc.motorState = CPalvaMotionDoc::kMotorStateOn;
  u = logic.Refresh(1001);
  EXPECT_EQ(CheckOf(u, 1001), 1);
  EXPECT_EQ(CheckOf(u, 1005), 0);
  EXPECT_EQ(testing::Find(u, 1005, ControlUpdate::Kind::Enabled)->value, 0);

  doc.motorRecord = {1, 2, 3, 4, 5, 6};
  doc.valveRecord[0] = 7;
  doc.auxRecord[0] = 8;
  doc.waterLevelRecord = {9, 10};
  // The ids do not follow the record's order: 1059 shows index 3 and 1058 index 4. Distinct values
  // in every place make a swapped pair visible.
  const std::pair<int, const char*> edits[] = {{1003, "1"}, {1004, "2"}, {1057, "3"}, {1059, "4"},
                                               {1058, "5"}, {1060, "6"}, {1021, "7"}, {1041, "8"},
                                               {1047, "9"}, {1048, "10"}};
  for (const auto& [id, text] : edits) EXPECT_EQ(TextOf(logic.Refresh(id), id), text) << id;

  doc.valveOn = doc.auxOn = doc.buzzerOn = doc.sedimentLightOn = 1;
  for (const int id : {1008, 1015, 1034, 1042}) EXPECT_EQ(CheckOf(logic.Refresh(id), id), 1) << id;

  // A period of 0 must not reach the division; it is shown as 10000 Hz, the top of the slider.
  doc.buzzerPeriod = 0;
  u = logic.Refresh(1035);
  EXPECT_EQ(SliderOf(u, 1035), 250);
  EXPECT_EQ(TextOf(u, 1036), "10000");

  EXPECT_EQ(TextOf(logic.Refresh(1121), 1121), "FF.FF.FF.FF.FF.FF.FF.FF.FF.FF.FF.FF");
  EXPECT_EQ(TextOf(logic.Refresh(1012), 1012), "Unknown");
  // An id can belong to a control and still refresh nothing: 1002 is drawn with 1000, 1005 with
  // 1001, and 1018 with the status word.
  for (const int other : {1002, 1005, 1018, 1033, 1132, 318, 0})
    EXPECT_TRUE(logic.Refresh(other).empty()) << other;
}

TEST_F(PalvaMotionPanel, EveryRefreshIdShowsSomethingAndSlidersHaveRanges) {
  // Guards the list against an id that Refresh does not handle, which would leave its control
  // without a value.
  for (const int id : logic.RefreshIds()) EXPECT_FALSE(logic.Refresh(id).empty()) << id;
  for (const int id : {1000, 1006, 1016, 1029}) {
    // ASSERT ends the test here if there is no range, because the lines below dereference the
    // optional.
    ASSERT_TRUE(logic.SliderRangeOf(id)) << id;
    EXPECT_EQ(logic.SliderRangeOf(id)->min, 1);
    EXPECT_EQ(logic.SliderRangeOf(id)->max, 100);
  }
  // The limits equal the frequency limits, so 10250 - position maps the range onto itself,
  // reversed.
  EXPECT_EQ(logic.SliderRangeOf(1035)->min, 250);
  EXPECT_EQ(logic.SliderRangeOf(1035)->max, 10000);
  // A text control has no range, which the empty optional reports.
  EXPECT_FALSE(logic.SliderRangeOf(1002));
}

}  // namespace
}  // namespace quorvel
