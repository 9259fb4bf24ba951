/*
 * Checks the helpers that panels share: packing commands into 16-bit words, mapping percentages
 * onto sliders, formatting identification texts and committing a typed number to a document value.
 * They return plain data such as commands, control updates and messages, which the tests read back
 * through Words, TextOf and SliderOf. Committing is the path with state: the text is parsed,
 * optionally cross-checked, then stored in the caller's field or record, and a record command is
 * built from the result.
 */
#include <gtest/gtest.h>

#include "core/panels/PanelTestSupport.h"
#include "panels/PanelCommon.h"

namespace quorvel {
namespace {

using testing::SliderOf;
using testing::TextOf;
using testing::Words;

// The first word holds the command number in its high byte and the length in words, itself
// included, in its low byte: 0x3402 heads two words, 0x2C08 heads eight (header, 0x2000, six
// values).
TEST(PanelCommands, SingleCommandAndRecordWriteWords) {
  EXPECT_EQ(Words({Command(0x34, MessageKind::Switch, 1)}),
            (std::vector<std::uint16_t>{0x3402, 0x6001}));
  const std::uint16_t record[] = {1000, 1000, 80, 0, 0, 0};
  EXPECT_EQ(Words({RecordWrite(0x2C, record)}),
            (std::vector<std::uint16_t>{0x2C08, 0x2000, 1000, 1000, 80, 0, 0, 0}));
}

// The scale is inverted: position = 101 - percentage, so 60 gives 41 and 41 leads back to 60.
// Values are held to 1..100 first, which puts 0 at 100 and 65535 at 1.
TEST(PercentSlider, HighEndAtTopAndOutOfRangeValuesStopAtTheEnds) {
  struct Case {
    std::uint32_t value;
    int position;
  };
  for (const Case c :
       {Case{1, 100}, Case{100, 1}, Case{60, 41}, Case{0, 100}, Case{101, 1}, Case{65535, 1}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(PercentSliderPosition(c.value), c.position);
  }
  EXPECT_EQ(PercentFromSliderPosition(1), 100);
  EXPECT_EQ(PercentFromSliderPosition(100), 1);
  EXPECT_EQ(PercentFromSliderPosition(41), 60);
}

TEST(PercentSlider, TextShowsAValueTheThumbCannot) {
  for (const std::uint32_t value : {0u, 250u}) {
    const ControlUpdates u = PercentSliderUpdates(1000, 1002, value);
    EXPECT_EQ(TextOf(u, 1002), std::to_string(value));
    EXPECT_EQ(SliderOf(u, 1000), value == 0 ? 100 : 1);
  }
}

TEST(IdentificationTexts, VersionsSerialAndControllerId) {
  // The high byte goes before the dot and the low byte after it, both in decimal.
  EXPECT_EQ(FormatVersion(0x0105), "1.5");
  EXPECT_EQ(FormatVersion(0x0A00), "10.0");
  // The twelfth byte is padded with a space instead of a zero, so 12 ends the text as " C", while
  // 0xAB below fills both places.
  EXPECT_EQ(FormatControllerId({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
            "01.02.03.04.05.06.07.08.09.0A.0B. C");
  EXPECT_EQ(FormatControllerId({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB}),
            "00.00.00.00.00.00.00.00.00.00.00.AB");

  DeviceInfo device;  // as before the device answers
  EXPECT_EQ(TextOf(IdentificationUpdates(device, 1121), 1121),
            "FF.FF.FF.FF.FF.FF.FF.FF.FF.FF.FF.FF");
  EXPECT_EQ(TextOf(IdentificationUpdates(device, 1012), 1012), "Unknown");
  EXPECT_EQ(TextOf(IdentificationUpdates(device, 1013), 1013), "255.255");
  EXPECT_EQ(TextOf(IdentificationUpdates(device, 1023), 1023), "4294967295");

  device.deviceType = 1;
  device.hardwareVersion = 0x0203;
  device.serialNumber = 123456;
  EXPECT_EQ(TextOf(IdentificationUpdates(device, 1012), 1012), "PALVA Motion");
  EXPECT_EQ(TextOf(IdentificationUpdates(device, 1014), 1014), "2.3");
  EXPECT_EQ(TextOf(IdentificationUpdates(device, 1023), 1023), "123456");
  EXPECT_TRUE(IdentificationUpdates(device, 1018).empty());
}

TEST(FieldCommit, EmptyRejectedCrossCheckedAndStored) {
  std::uint16_t field = 1000;

  FieldCommit c = CommitWordField(1003, "", field);
  EXPECT_EQ(c.outcome, FieldCommit::Outcome::LeftAlone);
  EXPECT_TRUE(c.message.empty());
  EXPECT_TRUE(c.rewrite.empty());

  c = CommitWordField(1003, "4a", field);
  EXPECT_EQ(c.outcome, FieldCommit::Outcome::Rejected);
  EXPECT_EQ(c.message, "Invalid number");
  EXPECT_EQ(TextOf(c.rewrite, 1003), "1000");  // the document's value again
  EXPECT_EQ(field, 1000);

  // An empty view accepts the value; any other text refuses it and becomes the message.
  const CrossCheck belowPeriod = [](std::uint16_t v) -> std::string_view {
    return v < 100 ? "" : "Pulse length must be shorter than the period";
  };
  // The text parses as 150, so the rewrite drops the leading zero; the check then refuses it and
  // the field keeps 1000.
  c = CommitWordField(1003, "0150", field, belowPeriod);
  EXPECT_EQ(c.outcome, FieldCommit::Outcome::CrossCheckFailed);
  EXPECT_EQ(c.message, "Pulse length must be shorter than the period");
  EXPECT_EQ(TextOf(c.rewrite, 1003), "150");  // the number just entered
  EXPECT_EQ(field, 1000);

  c = CommitWordField(1003, "42", field, belowPeriod);
  EXPECT_EQ(c.outcome, FieldCommit::Outcome::Stored);
  EXPECT_EQ(field, 42);
}

TEST(FieldCommit, RecordFieldSendsTheWholeRecordOnlyWhenStored) {
  std::array<std::uint16_t, 2> record{1000, 60};
  // The last argument is the index of the edited value within the record.
  PanelAction a = CommitRecordField(1021, "250", 0x2D, record, 0);
  EXPECT_EQ(Words(a.commands), (std::vector<std::uint16_t>{0x2D04, 0x2000, 250, 60}));
  a = CommitRecordField(1021, "250", 0x2D, record, 0);  // unchanged: sent again
  EXPECT_EQ(a.commands.size(), 1u);
  a = CommitRecordField(1021, "-1", 0x2D, record, 0);
  EXPECT_TRUE(a.commands.empty());
  EXPECT_EQ(a.message, "Number must be positive");
  EXPECT_TRUE(CommitRecordField(1021, "", 0x2D, record, 0).empty());
}

}  // namespace
}  // namespace quorvel
