#include <gtest/gtest.h>

#include <functional>

#include "core/panels/PanelTestSupport.h"
#include "panels/VOQControlIds.h"
#include "panels/VOQPanelLogic.h"
#include "support/ScopedLocale.h"

namespace quorvel {
namespace {

using testing::CheckOf;
using testing::SliderOf;
using testing::TextOf;
using testing::Words;
using W = std::vector<std::uint16_t>;
using SW = SensorWord;

// 2026-12-15 12:34:56 UTC; the "local" zone is one hour ahead.
constexpr std::time_t kNow = 1797338096;
const FixedZoneClock kFixedClock{kNow, -60};

class VoqPanel : public ::testing::Test {
 protected:
  CVOQDoc doc;
  VOQPanelLogic logic{doc, voq::kDialog, kFixedClock};
};

TEST_F(VoqPanel, InitialRequestsInOrder) {
  EXPECT_EQ(Words(logic.InitialRequests()),
            (W{0x0102, 0x1001, 0x0402, 0x1000, 0x0502, 0x1000, 0x6602, 0x1000, 0x6602, 0x4001,
               0x4502, 0x1000, 0x4702, 0x1000, 0x4902, 0x1000, 0x5102, 0x1000, 0x3902, 0x1000,
               0x6502, 0x1000, 0x5302, 0x1000, 0x5502, 0x1000, 0x5702, 0x1000, 0x5902, 0x1000,
               0x6102, 0x1000, 0x6302, 0x1000, 0x6702, 0x1000, 0x7002, 0x1000}));
}

// Leaving a numeric field: the message shown, the words sent and the text the field is given.
struct FieldCase {
  const char* name;
  std::function<void(CVOQDoc&)> before;
  int id;
  const char* text;
  std::string_view message;
  W words;
  std::optional<std::string> rewrite;
};

TEST_F(VoqPanel, NumericFieldsCheckTheirLimitsAtTheEdges) {
  const auto none = [](CVOQDoc&) {};
  const auto period5 = [](CVOQDoc& d) {
    d.biocideSensorRecord[SW::kPulsePeriod] = 5;
    d.biocideSensorRecord[SW::kPulseLength] = 3000;
  };
  const FieldCase cases[] = {
      {"probe level below 3300", none, 1077, "3299", {}, {0x5304, 0x2000, 3299, 20}, {}},
      {"probe level 3300", none, 1077, "3300", voq::kProbeLevelMessage, {}, "3300"},
      {"level below the hysteresis is fine", none, 1094, "10", {}, {0x6104, 0x2000, 10, 20}, {}},
      {"hysteresis below level", none, 1088, "1499", {}, {0x6304, 0x2000, 1500, 1499}, {}},
      {"hysteresis equal to level", none, 1093, "1500", voq::kHysteresisMessage, {}, "1500"},
      {"pressure level 7999", none, 1081, "7999", {}, {0x6704, 0x2000, 7999, 0}, {}},
      {"pressure level 8000", none, 1081, "8000", voq::kPressureLevelMessage, {}, "8000"},
      {"pressure hysteresis 999", none, 1083, "999", {}, {0x6704, 0x2000, 0, 999}, {}},
      {"pressure hysteresis 1000",
       none,
       1083,
       "01000",
       voq::kPressureHysteresisMessage,
       {},
       "1000"},
      {"trigger delay below the period",
       none,
       1070,
       "999",
       {},
       {0x6505, 0x2000, 1000, 999, 25},
       {}},
      {"trigger delay equal to the period: silent", none, 1074, "1000", {}, {}, "1000"},
      {"pulse length equal to period", period5, 1072, "5000", voq::kPulseLengthMessage, {}, "5000"},
      {"pulse length below period",
       period5,
       1072,
       "4999",
       {},
       W{0x390F, 0x2000, 60, 5, 4999, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {}},
      {"pulse period shorter than length", period5, 1071, "2", voq::kPulsePeriodMessage, {}, "2"},
      {"sampling delay equal to length",
       period5,
       1073,
       "3000",
       voq::kSamplingDelayMessage,
       {},
       "3000"},
      {"pump record: all 8 words",
       [](CVOQDoc& d) { d.pumpRecord = {1, 2, 3, 4, 5, 6, 7, 8}; },
       1057,
       "80",
       {},
       {0x660A, 0x2000, 1, 2, 80, 4, 5, 6, 7, 8},
       {}},
      {"disinfectant pump", none, 1098, "12", {}, {0x4705, 0x2000, 75, 0, 12}, {}},
      {"flowmeter", none, 1100, "450", {}, {0x7003, 0x2000, 450}, {}},
      {"not a number: the document's value again",
       none,
       1079,
       "-1",
       "Number must be positive",
       {},
       "1500"},
      {"empty: left alone", none, 1079, "", {}, {}, {}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    CVOQDoc d;
    c.before(d);
    VOQPanelLogic l(d, voq::kDialog, kFixedClock);
    const PanelAction a = l.FieldLeft(c.id, c.text);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(Words(a.commands), c.words);
    EXPECT_EQ(TextOf(a.updates, c.id), c.rewrite);
  }
}

// The decimal rule of the coefficient fields: coefficient a, raw = x * 65536 * 4095 / 5000.
TEST_F(VoqPanel, CoefficientTextsAcceptPointOrCommaAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> raw;  // nothing: "Invalid number", the raw value kept
    const char* rewrite = nullptr;
  };
  const Case cases[] = {
      {"0,5", 26837},       {"0.5", 26837},           {"1", 53674},           {"5.", 268370},
      {",25", 13418},       {"1.2.3", {}, "1.2.3"},   {"1,2,3", {}, "1.2.3"}, {"-1", {}, "-1"},
      {"1e-3", {}, "1e-3"}, {"1,5x,7", {}, "1.5x,7"}, {".", {}, "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CVOQDoc d;
    WriteInt32(d.biocideSensorRecord, SW::kCoefficientA, 7);
    VOQPanelLogic l(d, voq::kDialog, kFixedClock);
    const PanelAction a = l.FieldLeft(voq::kCoefficientA, c.text);
    EXPECT_TRUE(a.commands.empty());  // coefficients go out with Calibrate only
    EXPECT_EQ(ReadInt32(d.biocideSensorRecord, SW::kCoefficientA), c.raw.value_or(7));
    EXPECT_EQ(a.message, c.raw ? "" : voq::kInvalidNumberMessage);
    if (c.rewrite) {
      EXPECT_EQ(TextOf(a.updates, voq::kCoefficientA), c.rewrite);
    }
    if (c.raw) {
      EXPECT_TRUE(a.updates.empty());  // the field keeps the text as typed
    }
  }
}

// The rewritten text is still not a number: leaving it again, unedited, says so again.
TEST_F(VoqPanel, LeavingAnInvalidCoefficientAgainShowsTheMessageAgain) {
  for (const char* text : {"1,2,3", "1.2.3", "1.2.3"}) {
    SCOPED_TRACE(text);
    const PanelAction a = logic.FieldLeft(voq::kCoefficientA, text);
    EXPECT_EQ(a.message, voq::kInvalidNumberMessage);
    EXPECT_EQ(TextOf(a.updates, voq::kCoefficientA), "1.2.3");
  }
  EXPECT_EQ(ReadInt32(doc.biocideSensorRecord, SW::kCoefficientA), 0);
  EXPECT_TRUE(logic.FieldLeft(voq::kCoefficientA, "0,5").empty());
  EXPECT_EQ(ReadInt32(doc.biocideSensorRecord, SW::kCoefficientA), 26837);
}

TEST_F(VoqPanel, CoefficientsShowWithSixDigitsAndScaleEach) {
  doc.biocideSensorReported = true;
  WriteInt32(doc.biocideSensorRecord, SW::kCoefficientA, 53674);
  WriteInt32(doc.biocideSensorRecord, SW::kCoefficientB, -88583700);  // -0.5 * 3300 * 2^28 / 5000
  WriteInt32(doc.biocideSensorRecord, SW::kCoefficientC, 1);
  EXPECT_EQ(TextOf(logic.Refresh(1090), 1090), "1.000000");
  EXPECT_EQ(TextOf(logic.Refresh(1091), 1091), "-0.500000");
  EXPECT_EQ(TextOf(logic.Refresh(1092), 1092), "0.000000");
  // c's scale leaves 32 bits above about 0.0037.
  EXPECT_EQ(logic.FieldLeft(1092, "0,004").Message(), "c must be between 0.000000 and 0.003672");
  EXPECT_TRUE(logic.FieldLeft(1092, "0,001").empty());
  EXPECT_EQ(ReadInt32(doc.biocideSensorRecord, SW::kCoefficientC), 584795223);
}

// Leaving a coefficient field that shows the stored value, rounded to six digits, must not replace
// that value by its rounding (a tiny c would become 0) nor refuse a negative one.
TEST_F(VoqPanel, LeavingAnUneditedCoefficientKeepsTheStoredValue) {
  doc.biocideSensorReported = true;
  WriteInt32(doc.biocideSensorRecord, SW::kCoefficientC, 1);
  WriteInt32(doc.biocideSensorRecord, SW::kCoefficientA, -53674);
  for (const int id : {1090, 1091, 1092}) logic.Refresh(id);
  EXPECT_TRUE(logic.FieldLeft(1092, "0.000000").empty());
  EXPECT_TRUE(logic.FieldLeft(1090, "-1.000000").empty());
  const PanelAction calibrate = logic.Clicked(voq::kCalibrate, false);
  const W words = Words(calibrate.commands);
  ASSERT_EQ(words.size(), 15u);
  EXPECT_EQ((W{words[0], words[1]}), (W{0x390F, 0x2000}));
  EXPECT_EQ(ReadInt32(std::span(words).subspan(2), SW::kCoefficientC), 1);
  EXPECT_EQ(ReadInt32(std::span(words).subspan(2), SW::kCoefficientA), -53674);
  // An edit is converted even when it reads as the same number.
  EXPECT_TRUE(logic.FieldLeft(1092, "0").empty());
  EXPECT_EQ(ReadInt32(doc.biocideSensorRecord, SW::kCoefficientC), 0);
}

// Calibrate writes all 13 words: nothing goes out while a coefficient field holds no number, nor
// before the device reported its record, whose coefficient d and pulse settings go back unchanged.
TEST_F(VoqPanel, CalibrateWaitsForEveryCoefficientAndTheDevicesRecord) {
  for (const int id : {1090, 1091, 1092}) EXPECT_EQ(TextOf(logic.Refresh(id), id), "");
  PanelAction a = logic.Clicked(voq::kCalibrate, false);
  EXPECT_TRUE(a.commands.empty());
  EXPECT_EQ(a.Message(), "Calibration not sent: enter a number for a, b, c.");

  EXPECT_TRUE(logic.FieldLeft(1091, "1,5").empty());
  EXPECT_EQ(TextOf(logic.Refresh(1091), 1091), "1.500000");  // typed, so no longer empty
  EXPECT_EQ(logic.Clicked(voq::kCalibrate, false).Message(),
            "Calibration not sent: enter a number for a, c.");
  EXPECT_TRUE(logic.FieldLeft(1090, "0.5").empty());
  EXPECT_TRUE(logic.FieldLeft(1092, "0.001").empty());
  a = logic.Clicked(voq::kCalibrate, false);
  EXPECT_TRUE(a.commands.empty());
  EXPECT_EQ(a.Message(), voq::kCalibrateNeedsRecord);

  // The device's record: pulse 7 ms, 800 µs, 30 µs, a = 1, b = 0, c = 3, d = 0x12345678.
  const std::uint16_t reported[] = {40, 7, 800, 30, 1, 53674, 0, 0, 0, 3, 0, 0x5678, 0x1234};
  doc.Invoke(Handler::OnRecord39, reported, 13, 0);
  EXPECT_TRUE(doc.biocideSensorReported);
  EXPECT_EQ(TextOf(logic.Refresh(1090), 1090), "1.000000");
  EXPECT_TRUE(logic.FieldLeft(1091, "0,5").empty());
  a = logic.Clicked(voq::kCalibrate, false);
  EXPECT_EQ(Words(a.commands),
            (W{0x390F, 0x2000, 40, 7, 800, 30, 1, 53674, 0, 0xAE14, 0x0547, 3, 0, 0x5678, 0x1234}));
  EXPECT_TRUE(a.confirmation);
  EXPECT_EQ(a.Message(), "Calibration sent: a = 1.000000, b = 0.500000, c = 0.000000");

  // An emptied field is empty again.
  EXPECT_TRUE(logic.FieldLeft(1092, "").empty());
  a = logic.Clicked(voq::kCalibrate, false);
  EXPECT_TRUE(a.commands.empty());
  EXPECT_EQ(a.Message(), "Calibration not sent: enter a number for c.");
}

// A number that leaves 32 bits names the numbers the field takes; the record keeps its value.
TEST_F(VoqPanel, AnOutOfRangeCoefficientNamesTheRange) {
  struct Case {
    int id;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {1090, "50000", "a must be between 0.000000 and 40009.768000"},
      {1091, "13", "b must be between 0.000000 and 12.121212"},
      {1092, "2", "c must be between 0.000000 and 0.003672"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PanelAction a = logic.FieldLeft(c.id, c.text);
    EXPECT_EQ(a.Message(), c.message);
    EXPECT_FALSE(a.confirmation);
    EXPECT_EQ(TextOf(a.updates, c.id), c.text);
    EXPECT_EQ(doc.biocideSensorRecord, kSensorRecordInitial);
  }
  EXPECT_EQ(logic.Clicked(voq::kCalibrate, false).Message(),
            "Calibration not sent: enter a number for a, b, c.");
}

// What a technician sees and sends: the coefficient fields as shown, then a = 0.5, b = 1,5 and
// c = 0.001 typed and Calibrate pressed.
struct CalibrateRun {
  std::vector<std::string> shown;
  std::vector<std::string_view> messages;
  W words;
};
CalibrateRun TypeCoefficientsAndCalibrate() {
  CVOQDoc d;
  d.biocideSensorReported = true;
  WriteInt32(d.biocideSensorRecord, SW::kCoefficientB, 53674);
  VOQPanelLogic l(d, voq::kDialog, kFixedClock);
  CalibrateRun run;
  for (const int id : {1090, 1091, 1092}) run.shown.push_back(TextOf(l.Refresh(id), id).value());
  for (const auto& [id, text] : {std::pair{1090, "0.5"}, std::pair{1091, "1,5"}, {1092, "0.001"}})
    run.messages.push_back(l.FieldLeft(id, text).message);
  run.words = Words(l.Clicked(voq::kCalibrate, true).commands);
  return run;
}

// A German desktop's decimal comma (printf, strtof) must reach neither the fields nor the device.
TEST(VoqPanelLocale, CalibrateSendsTheSameWordsUnderAGermanLocale) {
  const CalibrateRun c = TypeCoefficientsAndCalibrate();
  EXPECT_EQ(c.shown, (std::vector<std::string>{"0.000000", "0.000303", "0.000000"}));
  EXPECT_EQ(c.messages, (std::vector<std::string_view>{"", "", ""}));
  ASSERT_EQ(c.words.size(), 15u);
  EXPECT_EQ(ReadInt32(std::span(c.words).subspan(2), SW::kCoefficientA), 26837);
  EXPECT_EQ(ReadInt32(std::span(c.words).subspan(2), SW::kCoefficientB), 265751101);
  EXPECT_EQ(ReadInt32(std::span(c.words).subspan(2), SW::kCoefficientC), 584795223);

  const testing::ScopedLocale german(testing::kGermanLocale);
  if (!german.active()) GTEST_SKIP() << testing::kGermanLocale << " is not generated";
  const CalibrateRun g = TypeCoefficientsAndCalibrate();
  EXPECT_EQ(g.shown, c.shown);
  EXPECT_EQ(g.messages, c.messages);
  EXPECT_EQ(g.words, c.words);
}

TEST_F(VoqPanel, ModeRadiosSetBits28To31AndSendTheWholeWord) {
  const std::pair<int, std::uint32_t> cases[] = {{1024, 0x0000}, {1114, 0x1000}, {1101, 0x1000},
                                                 {1037, 0x2000}, {1082, 0x4000}, {1039, 0x8000}};
  for (const auto& [radio, high] : cases) {
    SCOPED_TRACE(radio);
    doc.statusFlags = 0x6ABC1234;
    const PanelAction a = logic.Clicked(radio, true);
    EXPECT_EQ(Words(a.commands),
              (W{0x3704, 0x5000, 0x1234, static_cast<std::uint16_t>(high | 0x0ABC)}));
    EXPECT_EQ(a.refresh, std::vector<int>{voq::kDialog});
    // Now the word holds that mode alone: picking it again changes and sends nothing.
    EXPECT_TRUE(logic.Clicked(radio, true).empty());
  }
}

TEST_F(VoqPanel, StatusWordShowsModesAndIndicators) {
  doc.statusFlags = 0x10000000;
  ControlUpdates u = logic.Refresh(316);
  EXPECT_EQ(CheckOf(u, 1114), 1);
  EXPECT_EQ(CheckOf(u, 1101), 1);
  EXPECT_EQ(CheckOf(u, 1024), 0);
  doc.statusFlags = 0x8000;
  u = logic.Refresh(316);
  EXPECT_EQ(CheckOf(u, 1001), 1);
  EXPECT_EQ(CheckOf(u, 1024), 1);
  for (const int id : {1114, 1101, 1037, 1082, 1039, 1049, 1041}) EXPECT_EQ(CheckOf(u, id), 0);
  doc.statusFlags = (1u << 24) | (1u << 18) | (1u << 11) | (1u << 2);
  u = logic.Refresh(316);
  for (const int id : {1025, 1026, 1065, 1063}) EXPECT_EQ(CheckOf(u, id), 1) << id;
}

TEST_F(VoqPanel, ClicksAndSlidersStoreThenSend) {
  // Pump: switched by its power; the slider sends only while it runs.
  EXPECT_EQ(Words(logic.Scrolled(1000, 41).commands), W{});
  EXPECT_EQ(doc.pumpPower, 60);
  EXPECT_EQ(Words(logic.Clicked(1001, true).commands), (W{0x6602, 0x503C}));
  EXPECT_EQ(Words(logic.Scrolled(1000, 31).commands), (W{0x6602, 0x5046}));
  EXPECT_EQ(Words(logic.Clicked(1001, false).commands), (W{0x6602, 0x5000}));
  // Brightness in percent, top of the slider is 100.
  const PanelAction top = logic.Scrolled(1029, 1);
  EXPECT_EQ(Words(top.commands), (W{0x3902, 0x5064}));
  EXPECT_EQ(TextOf(top.updates, 1030), "100");
  EXPECT_EQ(Words(logic.Scrolled(1061, 51).commands), (W{0x5102, 0x5032}));
  EXPECT_EQ(Words(logic.Clicked(1041, true).commands), (W{0x4702, 0x6001}));
  EXPECT_EQ(Words(logic.Clicked(1031, true).commands), (W{0x3902, 0x6001}));
  EXPECT_EQ(doc.biocideSensorRecord[SW::kOn], 1);
  EXPECT_EQ(Words(logic.Clicked(1033, true).commands), (W{0x3102, 0x6001}));
  EXPECT_EQ(Words(logic.Clicked(1076, false).commands), (W{0x3902, 0x9000}));
  // Probe mode: the two radios of one group.
  PanelAction mode = logic.Clicked(1097, true);
  EXPECT_EQ(Words(mode.commands), (W{0x6502, 0x5000}));
  EXPECT_EQ(CheckOf(mode.updates, 1096), 0);
  mode = logic.Clicked(1096, true);
  EXPECT_EQ(Words(mode.commands), (W{0x6502, 0x5001}));
  EXPECT_EQ(CheckOf(mode.updates, 1097), 0);
  // The selected radio changes nothing; each stands for its mode whatever check state a click
  // reports.
  EXPECT_TRUE(logic.Clicked(1096, false).empty());
  EXPECT_EQ(Words(logic.Clicked(1097, false).commands), (W{0x6502, 0x5000}));
  EXPECT_TRUE(logic.Clicked(1097, true).empty());
  EXPECT_EQ(doc.probeMode, 0);
  // Reset and the buzzer frequency have no command.
  EXPECT_TRUE(logic.Clicked(1011, false).empty());
  EXPECT_TRUE(logic.Scrolled(1035, 500).empty());
  EXPECT_FALSE(logic.SliderRangeOf(1035));
}

TEST_F(VoqPanel, FlowmeterNumberIsALabelOnDialogs316And328) {
  doc.countsPerLiter = 450;
  for (const int dialog : {316, 328})
    EXPECT_TRUE(VOQPanelLogic(doc, dialog, kFixedClock).Refresh(1100).empty());
  for (const int dialog : {319, 329})
    EXPECT_EQ(TextOf(VOQPanelLogic(doc, dialog, kFixedClock).Refresh(1100), 1100), "450");
}

TEST_F(VoqPanel, FrontEndIdentification) {
  doc.frontEnd.deviceType = device_type::kVOQLightFrontend;
  doc.frontEnd.softwareVersion = 0x0203;
  EXPECT_EQ(TextOf(logic.Refresh(1018), 1018), "VOQLight Frontend");
  EXPECT_EQ(TextOf(logic.Refresh(1019), 1019), "2.3");
}

TEST_F(VoqPanel, UnsetDeviceClockIsSetOnceThenShown) {
  const ControlUpdates unset = logic.Refresh(1132);
  EXPECT_EQ(TextOf(unset, 1132), "Invalid");
  EXPECT_EQ(TextOf(unset, 1133), "Invalid");
  // 26-12-15 12:34:56, first byte in the low half; then the read-back request. Only once.
  EXPECT_EQ(Words(logic.SentOnRefresh(1132)),
            (W{0x0505, 0x2000, 0x0C1A, 0x0C0F, 0x3822, 0x0502, 0x1000}));
  EXPECT_TRUE(logic.SentOnRefresh(1132).empty());
  EXPECT_TRUE(logic.ClockSet());
  // A later report with year byte 0 is a date in 2000 (local time is an hour ahead here).
  doc.clock = {0, 2, 29, 23, 30, 5};
  const ControlUpdates later = logic.Refresh(1132);
  EXPECT_EQ(TextOf(later, 1132), "00:30:05");
  EXPECT_EQ(TextOf(later, 1133), "01.03.2000");
  EXPECT_TRUE(logic.SentOnRefresh(1132).empty());
}

TEST_F(VoqPanel, SetDeviceClockIsShownInLocalTime) {
  doc.clock = {26, 12, 31, 23, 59, 59};
  EXPECT_TRUE(logic.SentOnRefresh(1132).empty());
  const ControlUpdates shown = logic.Refresh(1132);
  EXPECT_EQ(TextOf(shown, 1132), "00:59:59");
  EXPECT_EQ(TextOf(shown, 1133), "01.01.2027");
  EXPECT_FALSE(logic.ClockSet());
  EXPECT_TRUE(logic.SentOnRefresh(1000).empty());
}

}  // namespace
}  // namespace quorvel
