/*
 * Checks the control-panel logic for two sensors, an excitation source and a device clock without
 * any window or hardware. A test fills the document, passes the logic a click, scroll, refresh or
 * left field, and then examines the message, the control updates, the words to be sent and the
 * stored records. The logic works on the test's own document, so values written there directly
 * show up in the next refresh, and accepted edits can be read back from it. Calibration also reads
 * edit texts through a callback, and the clock is a fixed one, which keeps times and zones
 * repeatable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "core/panels/PanelTestSupport.h"
#include "panels/CSControlIds.h"
#include "panels/CSPanelLogic.h"
#include "support/ScopedLocale.h"

namespace quorvel {
namespace {

using testing::CheckOf;
using testing::SliderOf;
using testing::TextOf;
using testing::Words;
using W = std::vector<std::uint16_t>;

// 2026-12-15 12:34:56 UTC.
constexpr std::int64_t kNow = 1797338096;

// The panel logic over a document, a computer in UTC+1 (standard bias -60) and edits by id.
class ChemSensorPanel : public ::testing::Test {
 protected:
  // Stores the text before reporting the edit, so a later Calibrate reads from the field map the
  // same text that FieldLeft was given.
  PanelAction Leave(int id, const std::string& text) {
    fields[id] = text;
    return logic.FieldLeft(id, text);
  }
  // A 32-bit value takes two record words, low word first: 88583700 is 0x0547AE14 and is sent as
  // 0xAE14, 0x0547.
  std::int32_t Stored(const SensorRecord& r, std::size_t word) { return ReadInt32(r, word); }

  CChemSensorDoc doc;
  FixedZoneClock clock{kNow, -60};
  // Texts by control id, standing in for the edit controls. Reading an id that was not set inserts
  // and returns an empty string.
  std::map<int, std::string> fields;
  // Declared last because its initializer uses doc and clock and its callback reads fields.
  // Members are built in declaration order and destroyed in reverse, so all three outlive the
  // logic.
  CSPanelLogic logic{doc, clock, [this](int id) { return fields[id]; }};
};

TEST_F(ChemSensorPanel, InitialRequestsInOrder) {
  // The comparison is on one flat list, so both the order of the requests and their contents are
  // fixed: changing places between two of them fails the test.
  EXPECT_EQ(Words(logic.InitialRequests()),
            (W{0x0102, 0x1001, 0x0502, 0x1000, 0x3902, 0x1000, 0x7202, 0x1000, 0x6502, 0x1000}));
}

TEST(ChemSensorBrightness, RawUnitsBehindAPercentSlider) {
  struct Case {
    int position;
    std::uint16_t raw;
    std::uint32_t percent;
  };
  // The ends, and the middle where the integer divisions part: position 51 gives 2047 (49 %).
  for (const Case c : {Case{1, 4095, 100}, Case{100, 40, 0}, Case{51, 2047, 49}, Case{0, 4095, 100},
                       Case{500, 40, 0}}) {
    SCOPED_TRACE(c.position);
    // Position 51 stands for 50 percent: 4095 * 50 / 100 truncates to 2047, and 2047 * 100 / 4095
    // truncates again to 49. Positions 0 and 500 lie off the scale and give the same raw values as
    // the ends, 1 and 100.
    EXPECT_EQ(cs::BrightnessFromSliderPosition(c.position), c.raw);
    EXPECT_EQ(cs::BrightnessPercent(c.raw), c.percent);
  }
  CChemSensorDoc doc;
  FixedZoneClock clock{kNow, 0};
  // No field reader is supplied; refreshing the brightness needs only the document.
  CSPanelLogic logic{doc, clock, {}};
  struct Shown {
    std::uint16_t raw;
    int position;
    const char* text;
  };
  // Raw 2048 is the first value to show 50, one above the 2047 that position 51 sends. For 65535
  // the slider stops at position 1, but the text is not limited: 65535 * 100 / 4095 is 1600.
  for (const Shown s : {Shown{2048, 51, "50"}, Shown{0, 100, "0"}, Shown{4095, 1, "100"},
                        Shown{65535, 1, "1600"}}) {
    SCOPED_TRACE(s.raw);
    // The same document is changed between refreshes without telling the logic, so each Refresh
    // has to read the record afresh.
    doc.phenoxyethanolRecord[SensorWord::kBrightness] = s.raw;
    const ControlUpdates u = logic.Refresh(cs::kPhenoxyethanolBrightness);
    EXPECT_EQ(SliderOf(u, cs::kPhenoxyethanolBrightness), s.position);
    EXPECT_EQ(TextOf(u, cs::kPhenoxyethanolBrightnessText), s.text);
  }
}

// The period is compared in thousands of the length's unit: period 5 allows lengths below 5000, so
// 4999 passes and 5000 is refused. The sampling delay must likewise stay below the length. Period
// 0 switches the period check off in both directions, whichever of the two fields is edited.
TEST_F(ChemSensorPanel, PulseFieldsCrossCheckAgainstTheStoredSensorValues) {
  struct Case {
    const char* name;
    std::uint16_t period, length;  // stored before
    int field;
    const char* text;
    const char* message;  // empty: stored and sent
  };
  const Case cases[] = {
      {"length equal to period refused", 5, 3000, 1072, "5000", "Pulse length larger than period"},
      {"length just below period", 5, 3000, 1072, "4999", ""},
      {"period 0 admits any length", 0, 3000, 1072, "65535", ""},
      {"period shorter than length refused", 5, 3000, 1071, "2", "Pulse period less than length"},
      {"period equal to length refused", 5, 3000, 1071, "3", "Pulse period less than length"},
      {"period 0 always accepted", 5, 3000, 1071, "0", ""},
      {"period above length", 1, 3000, 1071, "4", ""},
      {"sampling delay equal to length refused", 5, 3000, 1073, "3000",
       "Sampling delay larger than pulse length"},
      {"sampling delay below length", 5, 3000, 1073, "2999", ""},
      {"phenoxyethanol length refused", 5, 3000, 1077, "5000", "Pulse length larger than period"},
      {"phenoxyethanol period refused", 5, 3000, 1074, "2", "Pulse period less than length"},
      {"phenoxyethanol delay refused", 5, 3000, 1078, "3001",
       "Sampling delay larger than pulse length"},
      {"65535 ms does not overflow", 0, 65535, 1071, "65535", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CChemSensorDoc d;
    // The empty reader shows that these checks use just the text passed in and the stored record,
    // not the other edit fields on the panel.
    CSPanelLogic l{d, clock, {}};
    // Holds for the ids in this table only: 1071 to 1073 belong to the H2O2 sensor, and 1074, 1077
    // and 1078 to the phenoxyethanol sensor.
    const bool phen = c.field >= 1074;
    SensorRecord& r = phen ? d.phenoxyethanolRecord : d.h2o2Record;
    r[SensorWord::kPulsePeriod] = c.period;
    r[SensorWord::kPulseLength] = c.length;
    // A copy, while r is a reference into the document; comparing the two after the call shows
    // whether a refused edit touched the record.
    const SensorRecord before = r;
    const PanelAction a = l.FieldLeft(c.field, c.text);
    EXPECT_EQ(a.message, c.message);
    if (*c.message) {
      EXPECT_TRUE(a.commands.empty());
      EXPECT_EQ(r, before);
      EXPECT_EQ(TextOf(a.updates, c.field), c.text);  // the refused number stays in the field
    } else {
      // An assertion that ends the test, because the lines below index into the words and would
      // read past the end of an empty list.
      ASSERT_EQ(a.commands.size(), 1u);
      const W words = Words(a.commands);
      EXPECT_EQ(words[0], phen ? 0x720F : 0x390F);
      EXPECT_EQ(words[1], 0x2000);
      // Editing one field sends the whole record. Because r refers to the document, the payload is
      // compared with the record as it stands after the edit.
      EXPECT_EQ(W(words.begin() + 2, words.end()), W(r.begin(), r.end()));
    }
  }
  // The other sensor's values do not take part.
  doc.phenoxyethanolRecord[SensorWord::kPulsePeriod] = 1;
  // The H2O2 record still has its initial period of 100, so 5000 is well under 100000. Checked
  // against the other sensor's period of 1, it would have been refused.
  EXPECT_EQ(Leave(1072, "5000").message, "");
}

TEST_F(ChemSensorPanel, ExcitationFieldsWriteTheirRecordWithoutCrossCheck) {
  // Field 1069 is the first word of the record and 1070 the third; 250 and 25 are the initial
  // values. The second edit still carries the 7, so the first one was stored as well as sent.
  EXPECT_EQ(Words(Leave(1069, "7").commands), (W{0x6505, 0x2000, 7, 250, 25}));
  EXPECT_EQ(Words(Leave(1070, "9").commands), (W{0x6505, 0x2000, 7, 250, 9}));
  const PanelAction rejected = Leave(1070, "-1");
  EXPECT_EQ(rejected.message, "Number must be positive");
  // Unlike a failed cross-check, which leaves the refused number in the field, a negative number
  // is replaced by the stored 9.
  EXPECT_EQ(TextOf(rejected.updates, 1070), "9");
  // An empty field is no edit: no message, no update and nothing sent.
  EXPECT_TRUE(Leave(1069, "").empty());
}

TEST(ChemSensorCoefficients, ScalingBothWays) {
  using cs::Coefficient;
  // a = 1 is 53674 and shows as 1 again; each scale's divisors.
  EXPECT_EQ(cs::CoefficientRaw(Coefficient::A, 1.0), 53674);
  // One unit of a is 268369920 / 5000 = 53673.984 raw, so 53674 is slightly more than 1. The
  // difference vanishes in the seven digits shown.
  EXPECT_EQ(cs::FormatCoefficient(Coefficient::A, 53674), "1.000000e+00");
  EXPECT_EQ(cs::CoefficientRaw(Coefficient::B, 1.0), 177167401);   // 885837004800 / 5000
  EXPECT_EQ(cs::CoefficientRaw(Coefficient::C, 1e-3), 584795195);  // x * 2^40 * 3300^2 / 20475000
  EXPECT_EQ(cs::CoefficientRaw(Coefficient::D, 1e-3),
            471263527);  // x * 2^40 * 3300^3 / 83845125000
  EXPECT_DOUBLE_EQ(cs::CoefficientValue(Coefficient::A, 268369920), 5000.0);
  EXPECT_DOUBLE_EQ(cs::CoefficientValue(Coefficient::B, 1000000),
                   1000000.0 * 5000 / 885837004800.0);
  EXPECT_EQ(cs::FormatCoefficient(Coefficient::C, -1), "-1.710000e-12");
  EXPECT_EQ(cs::FormatCoefficient(Coefficient::D, 1000000), "2.121955e-06");
  EXPECT_EQ(cs::FormatCoefficient(Coefficient::A, 0), "0.000000e+00");
  EXPECT_EQ(cs::FormatCoefficient(Coefficient::A, -53674), "-1.000000e+00");
  // +0.5 then truncation toward zero: -1 gives -53673.
  EXPECT_EQ(cs::CoefficientRaw(Coefficient::A, -1.0), -53673);
  // Outside the 32-bit range, or no number at all: refused.
  EXPECT_EQ(cs::CoefficientRaw(Coefficient::A, 40012.0), std::nullopt);
  // 40000 * 53673.984 is 2146959360, just under the 32-bit limit of 2147483647, whereas 40012
  // gives about 2147603448 and is refused.
  EXPECT_EQ(cs::CoefficientRaw(Coefficient::A, 40000.0), 2146959360);
  EXPECT_EQ(cs::CoefficientRaw(Coefficient::A, -40012.0), std::nullopt);
  EXPECT_EQ(cs::CoefficientRaw(Coefficient::A, INFINITY), std::nullopt);
  // NaN compares false with every bound, so a range check written as "too small or too large"
  // would let it through to the integer conversion.
  EXPECT_EQ(cs::CoefficientRaw(Coefficient::A, NAN), std::nullopt);
}

// A German technician's decimal comma is a decimal mark; a text that is not wholly a number is
// refused, where a scan up to the first unusable character would send a number never typed.
TEST(ChemSensorCoefficients, FieldTextIsWhollyOneNumber) {
  struct Case {
    const char* text;
    std::optional<float> value;
  };
  // Leading blanks, a sign and a bare fraction are accepted, with either decimal mark but not
  // both. Exponents too large or too small for a float are still numbers here: 1e39 parses to
  // infinity, and CoefficientRaw is what refuses it. The typed word "inf" is not accepted.
  const Case cases[] = {
      {"1", 1.0f},
      {"1,5", 1.5f},
      {"0,5", 0.5f},
      {"1.5", 1.5f},
      {"  -2.5e-3", -2.5e-3f},
      {"+,5", 0.5f},
      {"1.000000e+00", 1.0f},
      {"2,5E-3", 2.5e-3f},
      {"1e-60", 0.0f},
      {"1e39", INFINITY},
      {"0.1", 0.1f},  // single precision: 0.1f
      {"1,5x", std::nullopt},
      {"1e", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1.2,3", std::nullopt},
      {"1 000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cs::ParseCoefficient(c.text), c.value);
  }
}

TEST_F(ChemSensorPanel, CalibrateConvertsEditedFieldsAndWritesTheRecord) {
  // A number with more digits than the display shows, so the test can tell a kept value from one
  // converted back out of its text.
  WriteInt32(doc.h2o2Record, SensorWord::kCoefficientD, 123456789);
  logic.Refresh(cs::kH2O2CoefficientD);
  // Field 1094 holds exactly the text shown for the stored d and so counts as unedited; the other
  // three are converted.
  fields = {{1090, "1"},
            {1091, "0,5"},
            {1092, "0"},
            {1094, cs::FormatCoefficient(cs::Coefficient::D, 123456789)}};
  const PanelAction a = logic.Clicked(cs::kH2O2Calibrate, true);
  EXPECT_TRUE(a.message.empty());
  EXPECT_EQ(Stored(doc.h2o2Record, SensorWord::kCoefficientA), 53674);
  // Half of 177167400.96 is 88583700.48; adding 0.5 and truncating leaves 88583700.
  EXPECT_EQ(Stored(doc.h2o2Record, SensorWord::kCoefficientB), 88583700);  // 0,5 is one half
  EXPECT_EQ(Stored(doc.h2o2Record, SensorWord::kCoefficientC), 0);
  EXPECT_EQ(Stored(doc.h2o2Record, SensorWord::kCoefficientD), 123456789);
  // Two leading words, then the 13 record words. The first five of the record are the initial
  // ones, followed by a, b, c and d as low and high word.
  EXPECT_EQ(Words(a.commands),
            (W{0x390F, 0x2000, 60, 100, 10, 1, 0, 53674, 0, 0xAE14, 0x0547, 0, 0, 0xCD15, 0x075B}));
}

// The fields as shown, then a = 0,5, b = 1.5, c = -2,5e-3 and d = 1E-3 typed and Calibrate pressed.
struct CalibrateRun {
  std::vector<std::string> shown;
  std::string_view message;
  W words;
};
// Builds a new document, clock and logic on each call, so two runs can differ only through the
// surroundings, such as the locale, and not through values left by the first.
CalibrateRun TypeCoefficientsAndCalibrate() {
  CChemSensorDoc d;
  WriteInt32(d.h2o2Record, SensorWord::kCoefficientA, 53674);
  FixedZoneClock clock{kNow, -60};
  std::map<int, std::string> f{{1090, "0,5"}, {1091, "1.5"}, {1092, "-2,5e-3"}, {1094, "1E-3"}};
  CSPanelLogic l{d, clock, [&f](int id) { return f[id]; }};
  CalibrateRun run;
  // Refreshed before the click, while a still has the stored 53674 and b is 0, so these texts show
  // how numbers are formatted, not what was typed.
  for (const int id : {1090, 1091}) run.shown.push_back(TextOf(l.Refresh(id), id).value());
  const PanelAction a = l.Clicked(cs::kH2O2Calibrate, true);
  run.message = a.message;
  run.words = Words(a.commands);
  return run;
}

// A German technician's decimal comma is a decimal mark, and a German desktop changes nothing.
TEST(ChemSensorPanelLocale, CalibrateTakesTheCommaAndSendsTheSameWordsUnderAGermanLocale) {
  const CalibrateRun c = TypeCoefficientsAndCalibrate();
  EXPECT_EQ(c.shown, (std::vector<std::string>{"1.000000e+00", "0.000000e+00"}));
  EXPECT_EQ(c.message, "");
  // 2 leading words and 13 of the record. It must hold before the first two are cut off and the
  // coefficients are read by position.
  ASSERT_EQ(c.words.size(), 15u);
  const std::span<const std::uint16_t> record = std::span(c.words).subspan(2);
  EXPECT_EQ(ReadInt32(record, SensorWord::kCoefficientA), 26837);
  EXPECT_EQ(ReadInt32(record, SensorWord::kCoefficientB), 265751101);
  // The expected value is computed from a float because field text is read in single precision;
  // the double -2.5e-3 is a slightly different number.
  EXPECT_EQ(ReadInt32(record, SensorWord::kCoefficientC),
            cs::CoefficientRaw(cs::Coefficient::C, -2.5e-3f));
  EXPECT_EQ(ReadInt32(record, SensorWord::kCoefficientD),
            cs::CoefficientRaw(cs::Coefficient::D, 1e-3f));

  // Set only after the first run, which serves as the reference for the second. If the locale is
  // not installed, the checks above have already been made and just the comparison is skipped.
  const testing::ScopedLocale german(testing::kGermanLocale);
  if (!german.active()) GTEST_SKIP() << testing::kGermanLocale << " is not generated";
  const CalibrateRun g = TypeCoefficientsAndCalibrate();
  EXPECT_EQ(g.shown, c.shown);
  EXPECT_EQ(g.message, c.message);
  EXPECT_EQ(g.words, c.words);
}

// The fields are checked in the order a to d and the first bad one is named: with "x" in A and "y"
// in B the message is for A. Ids left out of a case read as empty text, which Calibrate does not
// refuse, so a case can reach C or D without filling in the earlier fields.
TEST_F(ChemSensorPanel, CalibrateRefusesTheFirstInvalidFieldAndSendsNothing) {
  struct Case {
    int sensorButton;
    std::map<int, std::string> fields;
    const char* message;
    int field;
  };
  const Case cases[] = {
      {1079, {{1090, "x"}, {1091, "y"}}, "Invalid number for A", 1090},
      {1079, {{1090, "1"}, {1091, "y"}}, "Invalid number for B", 1091},
      {1079, {{1090, "1"}, {1091, "1,5 mV"}}, "Invalid number for B", 1091},  // not wholly
      {1079, {{1092, "0x10"}}, "Invalid number for C", 1092},
      {1079, {{1092, "c?"}}, "Invalid number for C", 1092},
      {1079, {{1094, "1e30"}}, "Invalid number for D", 1094},  // outside 32 bits
      {1081, {{1093, "-"}}, "Invalid number for A", 1093},
      {1081, {{1096, "b"}}, "Invalid number for B", 1096},
      {1081, {{1093, "2"}, {1097, "abcdefghijklmnopqrstuvwxyz"}}, "Invalid number for C", 1097},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CChemSensorDoc d;
    std::map<int, std::string> f = c.fields;
    CSPanelLogic l{d, clock, [&f](int id) { return f[id]; }};
    const PanelAction a = l.Clicked(c.sensorButton, true);
    EXPECT_EQ(a.message, c.message);
    EXPECT_TRUE(a.commands.empty());
    // In the last case A holds a valid "2" and C is bad, yet the record is unchanged: nothing may
    // be stored until every field has passed.
    EXPECT_EQ(d.h2o2Record, kSensorRecordInitial);
    EXPECT_EQ(d.phenoxyethanolRecord, kSensorRecordInitial);
    // The field is rewritten with the text read from it, at most 19 characters.
    EXPECT_EQ(TextOf(a.updates, c.field), f[c.field].substr(0, 19));
  }
}

TEST_F(ChemSensorPanel, PhenoxyethanolCalibrateSendsItsStoredD) {
  WriteInt32(doc.phenoxyethanolRecord, SensorWord::kCoefficientD, -2);
  fields = {{1093, "1"}, {1096, ""}, {1097, ""}, {1094, "5"}};
  const W words = Words(logic.Clicked(cs::kPhenoxyethanolCalibrate, true).commands);
  // The empty b and c leave their stored zeros in place. The last two words are the stored -2 as
  // 0xFFFE, 0xFFFF, not the 5 typed into field 1094.
  EXPECT_EQ(words, (W{0x720F, 0x2000, 60, 100, 10, 1, 0, 53674, 0, 0, 0, 0, 0, 0xFFFE, 0xFFFF}));
  EXPECT_EQ(doc.h2o2Record, kSensorRecordInitial);  // field 1094 belongs to the H2O2 sensor
}

// Fields the user did not edit must not change what is stored: the display rounds to seven
// digits and the scan to single precision, so converting the shown text back would move every
// coefficient that is not a multiple of its rounding. Tiny and negative values alike.
TEST_F(ChemSensorPanel, UneditedCoefficientFieldsKeepTheStoredNumbers) {
  const std::int32_t a = 1, b = -123456789, c = 2147483647, d = -7;
  WriteInt32(doc.h2o2Record, SensorWord::kCoefficientA, a);
  WriteInt32(doc.h2o2Record, SensorWord::kCoefficientB, b);
  WriteInt32(doc.h2o2Record, SensorWord::kCoefficientC, c);
  WriteInt32(doc.h2o2Record, SensorWord::kCoefficientD, d);
  for (const int id : {1090, 1091, 1092, 1094}) {
    // Copies the shown text into the field, as a window would, so that the logic finds the fields
    // exactly as it last displayed them.
    fields[id] = *TextOf(logic.Refresh(id), id);
    EXPECT_TRUE(logic.FieldLeft(id, fields[id]).empty()) << id;  // passing through does nothing
  }
  // Converted, the shown texts would not come back as the stored numbers.
  EXPECT_NE(cs::CoefficientRaw(cs::Coefficient::B, *cs::ParseCoefficient(fields[1091])), b);
  EXPECT_NE(cs::CoefficientRaw(cs::Coefficient::C, *cs::ParseCoefficient(fields[1092])), c);

  fields[1090] = "2";  // only a is edited
  const PanelAction act = logic.Clicked(cs::kH2O2Calibrate, true);
  EXPECT_TRUE(act.message.empty());
  // 2 * 53673.984 is 107347.968, which rounds to 107348.
  EXPECT_EQ(Stored(doc.h2o2Record, SensorWord::kCoefficientA), 107348);
  EXPECT_EQ(Stored(doc.h2o2Record, SensorWord::kCoefficientB), b);
  EXPECT_EQ(Stored(doc.h2o2Record, SensorWord::kCoefficientC), c);
  EXPECT_EQ(Stored(doc.h2o2Record, SensorWord::kCoefficientD), d);
  // A second Calibrate with the same texts sends the same record.
  const W first = Words(act.commands);
  // The "2" in field 1090 is now converted or recognized a second time and must end at the same
  // number; repeated calibration may not let the values drift.
  EXPECT_EQ(Words(logic.Clicked(cs::kH2O2Calibrate, true).commands), first);
}

TEST_F(ChemSensorPanel, CoefficientFieldLeftOnlyChecks) {
  // The text is a valid number but is not stored: coefficients reach the record through Calibrate
  // alone, as the unchanged record at the end confirms.
  EXPECT_TRUE(Leave(1090, "1,5").empty());
  EXPECT_TRUE(Leave(1096, "").empty());
  const PanelAction a = Leave(1097, "zz");
  EXPECT_EQ(a.message, "Invalid number");
  // The rejected text stays in the field so that the user can correct it.
  EXPECT_EQ(TextOf(a.updates, 1097), "zz");
  EXPECT_TRUE(a.commands.empty());
  EXPECT_EQ(Leave(1094, "1e30").message, "Invalid number");
  EXPECT_EQ(Leave(1092, "1,5x").message, "Invalid number");
  EXPECT_EQ(doc.h2o2Record, kSensorRecordInitial);
}

TEST_F(ChemSensorPanel, SwitchesZeroCalibrationsAndBrightnessSend) {
  struct Case {
    int id;
    bool checked;
    W words;
  };
  // The cases share one document and run in order: 1034 is switched on and then off, which is why
  // its record ends with 0 below. For the switches, the last digit of the second word follows the
  // check state. The calibration buttons are passed false and still send.
  const Case cases[] = {
      {1031, true, {0x3902, 0x6001}},
      {1034, true, {0x7202, 0x6001}},
      {1034, false, {0x7202, 0x6000}},
      {1052, true, {0x6502, 0x6001}},
      {1129, false, {0x3902, 0x9001}},
      {1130, false, {0x3902, 0x9000}},
      {1080, false, {0x7202, 0x9001}},
      {1082, false, {0x7202, 0x9000}},
      {1030, false, {}},  // a text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Words(logic.Clicked(c.id, c.checked).commands), c.words);
  }
  EXPECT_EQ(doc.h2o2Record[SensorWord::kOn], 1);
  EXPECT_EQ(doc.phenoxyethanolRecord[SensorWord::kOn], 0);
  EXPECT_EQ(doc.excitationOn, 1);

  PanelAction a = logic.Scrolled(cs::kH2O2Brightness, 100);
  // The second word is 0x5000 plus the raw brightness: position 100 gives 40, which is 0x28, and
  // position 1 gives 4095, which is 0xFFF. The text shows 0 because 40 * 100 / 4095 truncates to
  // nothing.
  EXPECT_EQ(Words(a.commands), (W{0x3902, 0x5028}));
  EXPECT_EQ(TextOf(a.updates, cs::kH2O2BrightnessText), "0");
  a = logic.Scrolled(cs::kPhenoxyethanolBrightness, 1);
  EXPECT_EQ(Words(a.commands), (W{0x7202, 0x5FFF}));
  EXPECT_EQ(doc.phenoxyethanolRecord[SensorWord::kBrightness], 4095);
}

TEST_F(ChemSensorPanel, RefreshShowsEveryValue) {
  doc.statusFlags = (1u << 1) | (1u << 27);
  // One refresh of id 326 sets all three check boxes from the status flags.
  ControlUpdates u = logic.Refresh(326);
  EXPECT_EQ(CheckOf(u, 1031), 0);
  EXPECT_EQ(CheckOf(u, 1034), 1);
  EXPECT_EQ(CheckOf(u, 1052), 1);
  doc.h2o2Record = {0, 11, 12, 13, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  doc.phenoxyethanolRecord = {0, 21, 22, 23, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  doc.excitationRecord = {31, 32, 33};
  // The texts follow the record order: words 1 to 3 of each sensor record, and words 0 and 2 of
  // the excitation record, whose middle word 32 has no field in this list.
  const std::pair<int, const char*> edits[] = {{1071, "11"}, {1072, "12"}, {1073, "13"},
                                               {1074, "21"}, {1077, "22"}, {1078, "23"},
                                               {1069, "31"}, {1070, "33"}};
  for (const auto& [id, text] : edits) EXPECT_EQ(TextOf(logic.Refresh(id), id), text) << id;
  // Refreshed by their own ids, the boxes follow the on word of the records, which were filled
  // with the opposite of the status flags above.
  EXPECT_EQ(CheckOf(logic.Refresh(1031), 1031), 1);
  EXPECT_EQ(CheckOf(logic.Refresh(1034), 1034), 0);
  WriteInt32(doc.phenoxyethanolRecord, SensorWord::kCoefficientC, -1);
  EXPECT_EQ(TextOf(logic.Refresh(1097), 1097), "-1.710000e-12");
  // This panel shows the serial number with "%d": the unset 0xFFFFFFFF is -1.
  EXPECT_EQ(TextOf(logic.Refresh(1023), 1023), "-1");
  EXPECT_EQ(TextOf(logic.Refresh(1121), 1121), "FF.FF.FF.FF.FF.FF.FF.FF.FF.FF.FF.FF");
  for (const int id : logic.RefreshIds()) EXPECT_FALSE(logic.Refresh(id).empty()) << id;
  // These ids have no refresh of their own. Control 1133, for example, gets its text when 1132 is
  // refreshed.
  for (const int other : {1030, 1079, 1133, 310, 0}) EXPECT_TRUE(logic.Refresh(other).empty());
  EXPECT_EQ(logic.SliderRangeOf(1029)->max, 100);
  EXPECT_FALSE(logic.SliderRangeOf(1030));
}

TEST(ChemSensorClock, ConversionsAndZoneTexts) {
  // 2026-12-15 12:34:56 UTC.
  EXPECT_EQ(UtcCalendar(kNow), (CalendarTime{2026, 12, 15, 12, 34, 56}));
  EXPECT_EQ(cs::DeviceClockToUtc({26, 12, 15, 12, 34, 56}), kNow);
  // Each word holds two fields, the earlier one in the low byte: 0x0C1A is year 26 and month 12,
  // 0x0C0F day 15 and hour 12, 0x3822 minute 34 and second 56. Years count from 2000.
  EXPECT_EQ(cs::DeviceClockWords(kNow), (std::array<std::uint16_t, 3>{0x0C1A, 0x0C0F, 0x3822}));
  // Month 0 and day 0 carry over into the months before.
  EXPECT_EQ(UtcCalendar(cs::DeviceClockToUtc({0, 0, 0, 0, 0, 0})),
            (CalendarTime{1999, 11, 30, 0, 0, 0}));
  // Hour 24, minute 60 and second 60 each carry into the next unit, giving 01:01:00 on the
  // following day.
  EXPECT_EQ(UtcCalendar(cs::DeviceClockToUtc({0, 1, 1, 24, 60, 60})),
            (CalendarTime{2000, 1, 2, 1, 1, 0}));
  // Month 255 alone adds 21 years to 2255. Any byte values the device may report must convert
  // without failing.
  EXPECT_EQ(UtcCalendar(cs::DeviceClockToUtc({255, 255, 255, 255, 255, 255})).year, 2276);
  struct Zone {
    int bias;
    const char* text;
  };
  // The bias is in minutes and is what must be added to local time to get UTC, so its sign is the
  // reverse of the one shown: 210 is 3 hours 30 behind, -765 is 12 hours 45 ahead.
  for (const Zone z : {Zone{-60, "UTC +1:00"}, Zone{0, "UTC +0:00"}, Zone{-330, "UTC +5:30"},
                       Zone{300, "UTC -5:00"}, Zone{210, "UTC -3:30"}, Zone{-765, "UTC +12:45"}}) {
    EXPECT_EQ(cs::TimeZoneText(z.bias), z.text);
  }
}

TEST_F(ChemSensorPanel, FirstUnsetClockReportSetsTheDeviceClockOnce) {
  doc.clock = {0, 0, 0, 0, 0, 0};
  ControlUpdates u = logic.Refresh(1132);
  EXPECT_EQ(TextOf(u, 1132), "Invalid");
  EXPECT_EQ(TextOf(u, 1133), "Invalid");
  EXPECT_FALSE(TextOf(u, 1134));  // the zone text is left as it was
  // The computer's own time, 12:34:56 UTC shown one hour ahead; it appears even while the device
  // clock is invalid.
  EXPECT_EQ(TextOf(u, 1135), "13:34:56");
  EXPECT_EQ(TextOf(u, 1136), "15.12.2026");
  // The clock is set in UTC, hour 12 and not the local 13, and is followed by the words 0x0502,
  // 0x1000.
  EXPECT_EQ(Words(logic.SentOnRefresh(1132)),
            (W{0x0505, 0x2000, 0x0C1A, 0x0C0F, 0x3822, 0x0502, 0x1000}));
  EXPECT_TRUE(logic.ClockSet());

  // Later reports are shown even with year byte 0, and set nothing again.
  doc.clock = {0, 1, 1, 12, 0, 0};
  u = logic.Refresh(1132);
  EXPECT_EQ(TextOf(u, 1132), "13:00:00");
  EXPECT_EQ(TextOf(u, 1133), "01.01.2000");
  EXPECT_EQ(TextOf(u, 1134), "UTC +1:00");
  EXPECT_TRUE(logic.SentOnRefresh(1132).empty());
  EXPECT_TRUE(logic.SentOnRefresh(1029).empty());
}

TEST(ChemSensorClock, SetClockShowsLocalTimeWithDaylightButTheStandardBias) {
  CChemSensorDoc doc;
  FixedZoneClock summer{kNow, -60, -60};  // UTC+2 in summer, standard UTC+1
  CSPanelLogic logic{doc, summer, {}};
  // 23:30:05 UTC on 1 July is two hours later in local summer time, so the date moves on to 2 July
  // as well. The zone text leaves out the daylight hour and stays at +1:00.
  doc.clock = {26, 7, 1, 23, 30, 5};
  EXPECT_TRUE(logic.SentOnRefresh(1132).empty());  // a set clock is only shown
  const ControlUpdates u = logic.Refresh(1132);
  EXPECT_EQ(TextOf(u, 1132), "01:30:05");
  EXPECT_EQ(TextOf(u, 1133), "02.07.2026");
  EXPECT_EQ(TextOf(u, 1134), "UTC +1:00");
  // The fixed clock applies its daylight hour to any date, so the December moment is also shown
  // two hours ahead.
  EXPECT_EQ(TextOf(u, 1135), "14:34:56");
}

}  // namespace
}  // namespace quorvel
