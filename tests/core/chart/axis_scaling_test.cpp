#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlotTestChannels.h"
#include "RecordingCanvas.h"
#include "chart/AxisScaling.h"
#include "chart/ChartLayouts.h"
#include "chart/ChartPlots.h"
#include "support/ScopedLocale.h"

namespace quorvel {
namespace {

using test::AppendSamples;
using test::ChannelSet;
using test::MakeChannel;

std::vector<std::string> Labels(const TickChoice& ticks) {
  std::vector<std::string> labels;
  for (const TickMark& mark : ticks.marks) labels.push_back(mark.label);
  return labels;
}

TEST(ChooseTicks, StepsLabelsAndPositions) {
  struct Case {
    const char* what;
    double max, min;
    int top, bottom;
    float step;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      // 200 would be 18 px apart, so 500 (45 px) it is; the top tick labels the maximum.
      {"0..3300 on 300 px",
       3300,
       0,
       0,
       300,
       500.0F,
       {"0", "500", "1000", "1500", "2000", "2500", "3000", "3300"}},
      // Spacing measured against 2000, not the 700 span (which would pick 50); ticks start at
      // the minimum.
      {"1300..2000", 2000, 1300, 0, 300, 200.0F, {"1300", "1500", "1700", "1900", "2000"}},
      // 5 and 10 too close; the tick at 75 lies 10 px under the top and gives way to 80.
      {"25..80 on 100 px", 80, 25, 0, 100, 25.0F, {"25", "50", "80"}},
      // Step 1 needs no decimal, the maximum 3.3 does; 3 lies 8 px under the top.
      {"0..3.3 on 80 px", 3.3, 0, 0, 80, 1.0F, {"0", "1.0", "2.0", "3.3"}},
  };
  for (const Case& c : cases) {
    const TickChoice ticks = ChooseTicks(c.max, c.min, c.top, c.bottom, 1.0);
    EXPECT_FLOAT_EQ(ticks.step, c.step) << c.what;
    EXPECT_EQ(Labels(ticks), c.labels) << c.what;
  }

  const TickChoice full = ChooseTicks(3300, 0, 0, 300, 1.0);
  // First label on the tick, later ones 4 px (half of 8) lower, the top one 8 px below the top.
  EXPECT_EQ(full.marks[0], (TickMark{300, 300, "0"}));
  EXPECT_EQ(full.marks[1], (TickMark{255, 259, "500"}));
  EXPECT_EQ(full.marks[6], (TickMark{28, 32, "3000"}));
  EXPECT_EQ(full.marks[7], (TickMark{0, 8, "3300"}));
  // Scale 2 doubles the label offsets.
  const TickChoice scaled = ChooseTicks(3300, 0, 0, 300, 2.0);
  EXPECT_EQ(scaled.marks[1].labelY, 255 + 8);
  EXPECT_EQ(scaled.marks.back().labelY, 16);
}

TEST(ChooseTicks, NoQualifyingStepGivesNoTicks) {
  for (const auto& [max, height] : {std::pair{0.01, 300}, std::pair{3300.0, 15}}) {
    const TickChoice ticks = ChooseTicks(max, 0, 100, 100 + height, 1.0);
    EXPECT_EQ(ticks.step, 0.0F) << max << " on " << height;
    EXPECT_TRUE(ticks.marks.empty()) << max << " on " << height;
  }
}

TEST(ChooseTicks, ListStaysBoundedAndKeepsTheTopTick) {
  // The step suits the maximum 1, but ticks start at -1000: thousands of candidates.
  const TickChoice ticks = ChooseTicks(1, -1000, 0, 1000, 1.0);
  ASSERT_EQ(ticks.marks.size(), static_cast<std::size_t>(kMaxTicks));
  EXPECT_EQ(ticks.marks.back().y, 0);
  EXPECT_EQ(ticks.marks.back().label, "1.0");
}

TEST(TickDecimals, ShowStepAndMaximum) {
  struct Case {
    float step;
    double max;
    int decimals;
  };
  for (const Case& c : {Case{0.25F, 1, 2}, Case{1, 3.3, 1}, Case{500, 3300, 0}, Case{0.2F, 6, 1},
                        Case{0.01F, 0.05, 2}}) {
    EXPECT_EQ(TickDecimals(c.step, c.max), c.decimals) << c.step << " " << c.max;
  }
}

TEST(FormatAxisValue, FixedPointRule) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {0.0004, 2, "0"},    {-0.0009, 3, "0"},      {-0.3, 0, "-0."},         {0.3, 0, "0."},
      {12, 2, "12.00"},    {1234.56, 1, "1234.6"}, {1234.56, 0, "1235"},     {0.05, 2, "0.05"},
      {-0.05, 2, "-0.05"}, {0.005, 3, "0.005"},    {-1234.56, 1, "-1234.6"}, {3300, 0, "3300"},
      {0.1, 1, "0.1"},     {33.0, 1, "33.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatAxisValue(c.value, c.decimals), c.text) << c.value << " / " << c.decimals;
  }
}

// Readouts, tick labels and values of the chart on a German desktop, where printf writes a
// decimal comma: the texts are those of the C locale.
struct ChartTexts {
  std::vector<std::string> values, ticks;
  std::string rowReadout, boxReadout;
};
ChartTexts MakeChartTexts() {
  ChartTexts texts;
  for (const auto& [value, decimals] : {std::pair{30.0, 1}, std::pair{0.004, 2}, std::pair{0.05, 2},
                                        std::pair{3298.0, 1}, std::pair{-1234.56, 1}})
    texts.values.push_back(FormatAxisValue(value, decimals));
  texts.ticks = Labels(ChooseTicks(3.3, 0, 0, 80, 1.0));
  auto level = MakeChannel(0x2200, 3300, 10, 1);
  auto fet = MakeChannel(0x2400, 100, 10, 5);
  const ChartLayout& b = ChooseChartLayout(1, 1);
  CChannelPlot row(*level, b);
  CChannelPlot box(*fet, b);
  row.LayoutRow({0, 0, 600, 300}, 1, 100, 1.0);
  box.LayoutBox({83, 541, 167, 599});
  AppendSamples(*level, {4093});
  AppendSamples(*fet, {1229});
  row.UpdateReadout();
  box.UpdateReadout();
  texts.rowReadout = row.ReadoutText();
  texts.boxReadout = box.ReadoutText();
  return texts;
}

TEST(ChartTexts, GermanLocaleWritesTheDecimalPoint) {
  const ChartTexts c = MakeChartTexts();
  EXPECT_EQ(c.values, (std::vector<std::string>{"30.0", "0.", "0.05", "3298.0", "-1234.6"}));
  EXPECT_EQ(c.ticks, (std::vector<std::string>{"0", "1.0", "2.0", "3.3"}));
  EXPECT_EQ(c.rowReadout, "3298");
  EXPECT_EQ(c.boxReadout, "30.0");
  const testing::ScopedLocale german(testing::kGermanLocale);
  if (!german.active()) GTEST_SKIP() << testing::kGermanLocale << " is not generated";
  const ChartTexts g = MakeChartTexts();
  EXPECT_EQ(g.values, c.values);
  EXPECT_EQ(g.ticks, c.ticks);
  EXPECT_EQ(g.rowReadout, c.rowReadout);
  EXPECT_EQ(g.boxReadout, c.boxReadout);
}

TEST(StepUpUnit, KnownUnitsOnly) {
  EXPECT_EQ(StepUpUnit("mV"), "V");
  EXPECT_EQ(StepUpUnit("uA"), "mA");
  EXPECT_EQ(StepUpUnit("mA"), "A");
  EXPECT_EQ(StepUpUnit("mL"), "L");
  EXPECT_FALSE(StepUpUnit("V").has_value());
  EXPECT_FALSE(StepUpUnit("\xC2\xB0"
                          "C")
                   .has_value());
}

// Light colours are drawn in a darker shade of themselves on the white label column.
TEST(ReadableOn, DarkensLightColoursOnWhiteAndKeepsTheHue) {
  const Rgb yellow{0xFF, 0xFF, 0x00}, green{0x00, 0xFF, 0x00}, darkRed{0x80, 0x00, 0x00};
  const Rgb yellowShade = ReadableOn(yellow, kWhite);
  EXPECT_GE(ContrastRatio(yellowShade, kWhite), 3.0);
  EXPECT_EQ(yellowShade.r, yellowShade.g);
  EXPECT_EQ(yellowShade.b, 0);
  EXPECT_GT(yellowShade.r, 0x60);  // still a yellow's shade, not black
  const Rgb greenShade = ReadableOn(green, kWhite);
  EXPECT_GE(ContrastRatio(greenShade, kWhite), 3.0);
  EXPECT_EQ(greenShade.r, 0);
  EXPECT_GT(greenShade.g, 0x60);
  EXPECT_EQ(ReadableOn(darkRed, kWhite), darkRed);
  EXPECT_EQ(ReadableOn(kBlack, kWhite), kBlack);
  EXPECT_GE(ContrastRatio(ReadableOn(kBlack, kBlack), kBlack), 3.0);

  // "Valve CH" (pure green) keeps its colour in the plot and gets the shade in the label column.
  ChannelSet set;
  set.Add(MakeChannel(0x4600, 250, 10, 2));  // "Valve WI" row
  set.Add(MakeChannel(0x5000, 250, 10, 2));  // "Valve CH" overlay
  CChartPlots plots(set.pointers, ChooseChartLayout(3, 0));
  plots.LayoutCharts({0, 0, 900, 700});
  EXPECT_EQ(plots.PlotFor(0x5000)->Colour(), green);
  test::RecordingCanvas canvas;
  plots.DrawScreen(canvas);
  const auto* name = canvas.FindText("Valve CH");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->colour, greenShade);
}

// Readouts and value boxes sit on the grey plot: every colour a layout gives a curve reads there
// at 3:1 at least, in the shade that changes it least, while the curve keeps the colour itself.
TEST(ReadableOn, EveryLayoutColourReadsOnTheGreyPlot) {
  for (const ChartLayout& layout : AllChartLayouts()) {
    for (const ChartLayoutEntry& entry : layout.entries) {
      const Rgb shade = ReadableOn(entry.colour, kPlotBackground);
      EXPECT_GE(ContrastRatio(shade, kPlotBackground), 3.0)
          << layout.name << ' ' << std::hex << entry.channelId;
    }
  }
  struct Case {
    Rgb colour;
    Rgb expected;
  };
  // Magenta and red grow darker (lighter would need more change); black and navy stay.
  for (const Case c :
       {Case{{0xFF, 0x00, 0xFF}, {0x66, 0x00, 0x66}}, Case{{0xFF, 0x00, 0x00}, {0x73, 0x00, 0x00}},
        Case{kBlack, kBlack}, Case{{0x00, 0x00, 0x80}, {0x00, 0x00, 0x80}}}) {
    const Rgb shade = ReadableOn(c.colour, kPlotBackground);
    EXPECT_EQ(shade, c.expected) << int(shade.r) << ',' << int(shade.g) << ',' << int(shade.b);
  }
  // A value box shows its readout in the shade, the curve keeps the layout's colour.
  ChannelSet set;
  set.Add(MakeChannel(0x2B00, 100, 1, 5));  // "CPU Temp" box, magenta in layout A
  CChartPlots plots(set.pointers, ChooseChartLayout(0, 0));
  plots.LayoutCharts({0, 0, 900, 700});
  EXPECT_EQ(plots.PlotFor(0x2B00)->Colour(), (Rgb{0xFF, 0x00, 0xFF}));
  test::RecordingCanvas canvas;
  plots.DrawScreen(canvas);
  for (const auto& text : canvas.texts)
    EXPECT_GE(ContrastRatio(text.colour, kPlotBackground), 3.0) << text.text;
}

}  // namespace
}  // namespace quorvel
