#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "PlotTestChannels.h"
#include "RecordingCanvas.h"
#include "chart/ChannelCatalogue.h"
#include "chart/ChannelPlot.h"
#include "chart/ChartLayouts.h"
#include "support/ScopedLocale.h"

namespace quorvel {
namespace {

using test::AppendSamples;
using test::ChannelSet;
using test::MakeChannel;
using test::RecordingCanvas;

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

TEST(BuildBands, ClippedToTheRowAndAtMostFour) {
  // 1 px per unit: zero at y 100, row from 0 to 100.
  const ChannelBand bands[] = {
      {0, 50, 150},   // reaches over the top: clipped there
      {1, 200, 300},  // entirely above the axis: counts, fills nothing
      {2, -50, 10},   // reaches below the row: clipped to its bottom
      {7, 20, 30},    // unknown kind: background colour
      {4, 40, 45},    // fifth: over the limit
  };
  const auto result = BuildBands(bands, 4095, 1.0, 100, 0, 100);
  ASSERT_EQ(result.size(), 4U);
  EXPECT_EQ(result[0], (PlotBand{0, 50, BandColour(0)}));
  EXPECT_EQ(result[1].highY, 0);
  EXPECT_LT(result[1].lowY, 0);
  EXPECT_EQ(result[2], (PlotBand{90, 100, BandColour(2)}));
  EXPECT_EQ(result[3], (PlotBand{70, 80, kPlotBackground}));
  EXPECT_EQ(BandColour(1), (Rgb{0x80, 0x96, 0x80}));
  EXPECT_EQ(BandColour(3), BandColour(0));

  // A band wholly below the row clips to an empty one.
  const ChannelBand below[] = {{0, -300, -200}};
  const auto clipped = BuildBands(below, 4095, 1.0, 100, 0, 100);
  ASSERT_EQ(clipped.size(), 1U);
  EXPECT_LE(clipped[0].lowY, clipped[0].highY);
}

TEST(ChannelPlot, BandFillsOnlyWhatLiesInTheRow) {
  // "W. Level" of PALVA Motion in layout B (0..3300, no step-up): 4 bands, all inside.
  auto channel = MakeChannel(0x2200, 3300, 10, 1, ChannelBandTableFor(1));
  CChannelPlot plot(*channel, ChooseChartLayout(1, 1));
  plot.LayoutRow({0, 0, 600, 330}, 1, 110, 1.0);
  ASSERT_EQ(plot.Bands().size(), 4U);
  EXPECT_EQ(plot.Bands()[3], (PlotBand{0, 30, BandColour(0)}));  // 3001..3300 at the top

  RecordingCanvas canvas;
  plot.DrawBackground(canvas, 80, 600, 80);
  ASSERT_EQ(canvas.fills.size(), 5U);  // white stripe and four bands
  EXPECT_EQ(canvas.fills[0].rect, (ChartRect{80, 331, 600, 333}));
  EXPECT_EQ(canvas.fills[0].colour, kWhite);
  EXPECT_EQ(canvas.fills[4].rect, (ChartRect{80, 0, 600, 30}));
  // Grid dots every 4 px on each tick line, ends included.
  const std::size_t ticks = plot.Ticks().size();
  EXPECT_EQ(canvas.pixels.size(), ticks * ((600 - 80) / 4 + 1));
}

TEST(ChannelPlot, UnitStepsUpOnceAndBandsStayInDeviceUnits) {
  // "Mot U" of layout A: mV, full scale 33000, step-up.
  auto motU = MakeChannel(0x2A00, 33000, 100, 1);
  CChannelPlot plot(*motU, ChooseChartLayout(1, 0));
  for (int layout = 0; layout < 2; ++layout) {  // a resize lays out again
    plot.LayoutRow({0, 0, 600, 330}, 1, 110, 1.0);
    EXPECT_EQ(plot.Unit(), "V");
    EXPECT_DOUBLE_EQ(plot.FullScale(), 33.0);
    EXPECT_DOUBLE_EQ(plot.AxisMaximum(), 33.0);
    EXPECT_DOUBLE_EQ(plot.AxisMinimum(), 0.0);
    EXPECT_EQ(plot.Decimals(), 1);
  }
  // The stored channel keeps the device's unit: a measurement file saved later must not get a
  // volt full scale beside a millivolt unit type.
  EXPECT_EQ(motU->Info().unit, "mV");
  EXPECT_FLOAT_EQ(motU->Info().fullScale, 33000.0F);
  AppendSamples(*motU, {4095});
  plot.UpdateReadout();
  EXPECT_EQ(plot.ReadoutText(), "33.0");

  // "Mot I" bands (PALVA Motion, 3: 0..100 first) must land at the same place whether or not
  // the unit could step up.
  struct Case {
    std::uint16_t unitType;
    const char* shownUnit;
  };
  for (const Case& c : {Case{3, "A"}, Case{2, "A"}, Case{7, "ppm"}}) {
    auto motI = MakeChannel(0x2900, 6000, 100, c.unitType, ChannelBandTableFor(1));
    CChannelPlot motIPlot(*motI, ChooseChartLayout(1, 0));
    motIPlot.LayoutRow({0, 0, 600, 600}, 1, 200, 1.0);
    EXPECT_EQ(motIPlot.Unit(), c.shownUnit);
    ASSERT_FALSE(motIPlot.Bands().empty());
    EXPECT_EQ(motIPlot.Bands()[0].highY, 590) << c.shownUnit;  // 100 of 6000 on 600 px
    EXPECT_EQ(motIPlot.Bands()[0].lowY, 600) << c.shownUnit;
  }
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

// A row where y = 4095 - raw: 0..3300 axis, full scale 3300, 4095 px high.
class DrawNewSamplesTest : public ::testing::Test {
 protected:
  DrawNewSamplesTest() : channel(MakeChannel(0x2200, 3300, 1000, 1)), plot(*channel, Layout()) {
    plot.LayoutRow({0, 0, 600, 4095}, 1, 100, 1.0);
  }
  static const ChartLayout& Layout() { return ChooseChartLayout(1, 1); }  // W. Level 0..3300
  static int Y(int raw) { return 4095 - raw; }

  std::unique_ptr<CMeasureChannel> channel;
  CChannelPlot plot;
  RecordingCanvas canvas;
};

TEST_F(DrawNewSamplesTest, HundredsOfSamplesInOneColumnDrawOneMinMaxStroke) {
  ASSERT_EQ(plot.ZeroY(), 4095);
  for (int i = 0; i < 600; ++i) channel->Append(static_cast<std::uint16_t>(1000 + (i * 37) % 500));
  plot.RewindTo(0, 500);
  plot.DrawNewSamples(canvas, 500);
  ASSERT_EQ(canvas.lines.size(), 1U);
  const auto& stroke = canvas.lines[0];
  EXPECT_EQ(stroke.from.x, 500);
  EXPECT_EQ(stroke.to.x, 500);
  EXPECT_EQ(std::minmax(stroke.from.y, stroke.to.y), std::minmax(Y(1000), Y(1499)));
  EXPECT_EQ(plot.LastY(), Y(1000 + (599 * 37) % 500));

  // The next batch in the same column starts its range at the last value drawn.
  canvas.Clear();
  AppendSamples(*channel, {2000, 2100, 1995});
  plot.DrawNewSamples(canvas, 500);
  ASSERT_EQ(canvas.lines.size(), 1U);
  EXPECT_EQ(std::minmax(canvas.lines[0].from.y, canvas.lines[0].to.y),
            std::minmax(Y(1000 + (599 * 37) % 500), Y(2100)));
  EXPECT_EQ(plot.LastY(), Y(1995));

  // Nothing new: nothing drawn.
  canvas.Clear();
  plot.DrawNewSamples(canvas, 501);
  EXPECT_TRUE(canvas.lines.empty());
}

TEST_F(DrawNewSamplesTest, OneSamplePerColumnDrawsAConnectedCurve) {
  for (int i = 0; i <= 10; ++i) channel->Append(static_cast<std::uint16_t>(i * 100));
  plot.RewindTo(0, 100);
  plot.DrawNewSamples(canvas, 111);  // 11 samples over 11 columns
  ASSERT_EQ(canvas.lines.size(), 11U);
  ChartPoint pen{100, Y(0)};
  for (int i = 0; i <= 10; ++i) {
    EXPECT_EQ(canvas.lines[i].from, pen);
    pen = {101 + i, Y(i * 100)};
    EXPECT_EQ(canvas.lines[i].to, pen);
  }
  EXPECT_EQ(plot.LastX(), 111);
  EXPECT_EQ(canvas.lines[0].colour, (Rgb{0x80, 0x00, 0x80}));
  EXPECT_EQ(canvas.lines[0].width, 3);
}

TEST_F(DrawNewSamplesTest, ManySamplesPerColumnCostAboutOneLinePerColumn) {
  // 5000 samples, crossing block boundaries, spread over 10 columns.
  for (int i = 0; i < 5000; ++i) channel->Append(static_cast<std::uint16_t>(i % 4096));
  plot.RewindTo(0, 200);
  plot.DrawNewSamples(canvas, 210);
  EXPECT_LE(canvas.lines.size(), 2U * 10U + 1U);
  int lowest = 4095;
  int highest = 0;
  for (const auto& line : canvas.lines) {
    EXPECT_GE(line.to.x, 200);
    EXPECT_LE(line.to.x, 210);
    lowest = std::min({lowest, line.from.y, line.to.y});
    highest = std::max({highest, line.from.y, line.to.y});
  }
  // The strokes cover the whole range the samples took.
  EXPECT_EQ(lowest, Y(4095));
  EXPECT_EQ(highest, Y(0));
}

TEST(ChannelPlot, OutOfMemoryChannelDrawsNothingAndReadsZero) {
  auto channel = MakeChannel(0x2200, 3300, 1000, 1);
  CChannelPlot plot(*channel, ChooseChartLayout(1, 1));
  plot.LayoutRow({0, 0, 600, 300}, 1, 100, 1.0);
  CMeasureChannel::FailBlockAllocationsForTest(1);
  for (int i = 0; i < SamplesPerBlock + 1; ++i) channel->Append(4000);
  CMeasureChannel::FailBlockAllocationsForTest(0);
  ASSERT_TRUE(channel->OutOfMemory());

  RecordingCanvas canvas;
  plot.RewindTo(0, 100);
  plot.DrawNewSamples(canvas, 500);
  EXPECT_TRUE(canvas.lines.empty());
  plot.UpdateReadout();
  EXPECT_EQ(plot.ReadoutText(), "0");
}

TEST(ChannelPlot, LabelsAndReadouts) {
  auto level = MakeChannel(0x2200, 3300, 10, 1);
  auto fet = MakeChannel(0x2400, 100, 10, 5);
  const ChartLayout& b = ChooseChartLayout(1, 1);
  CChannelPlot row(*level, b);
  CChannelPlot box(*fet, b);
  row.LayoutRow({0, 0, 600, 300}, 1, 100, 1.0);
  box.LayoutBox({83, 541, 167, 599});
  AppendSamples(*level, {0, 4095});
  AppendSamples(*fet, {2048});
  row.UpdateReadout();
  box.UpdateReadout();
  EXPECT_EQ(row.ReadoutText(), "3300");
  EXPECT_EQ(box.ReadoutText(), "50.0");  // span 55: one decimal

  RecordingCanvas canvas;
  row.DrawLabels(canvas);
  row.DrawReadout(canvas);
  const auto* name = canvas.FindText("W. Level");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::tuple(name->x, name->y, name->font), std::tuple(1, 100, ChartFont::Name));
  const auto* unit = canvas.FindText("mV");
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->y, 114);
  const auto* top = canvas.FindText("3300");  // tick label first, then the readout
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(std::tuple(top->x, top->align), std::tuple(80, TextAlign::RightBaseline));
  EXPECT_EQ(canvas.texts.back().font, ChartFont::Readout);
  EXPECT_EQ(std::tuple(canvas.texts.back().x, canvas.texts.back().y), std::tuple(90, 100));

  canvas.Clear();
  box.DrawLabels(canvas);
  box.DrawReadout(canvas);
  ASSERT_EQ(canvas.texts.size(), 4U);
  EXPECT_EQ(canvas.fills[0].rect, box.Rect());
  EXPECT_EQ(canvas.texts[0].align, TextAlign::CentreTop);  // name on the box top
  EXPECT_EQ(canvas.texts[0].y, 541);
  EXPECT_EQ(canvas.texts[2].align, TextAlign::CentreBottom);  // unit on the box bottom
  EXPECT_EQ(canvas.texts[2].text,
            "\xC2\xB0"
            "C");
  EXPECT_EQ(canvas.fills[1].rect, box.ReadoutBox());
  EXPECT_EQ(canvas.fills[1].colour, kPlotBackground);
}

// The unit line keeps its distance to the name as both grow with the chart's scale.
TEST(ChannelPlot, UnitLineScalesWithTheChart) {
  auto level = MakeChannel(0x2200, 3300, 10, 1);
  CChannelPlot row(*level, ChooseChartLayout(1, 1));
  for (const double scale : {1.0, 1.2, 2.0}) {
    row.LayoutRow({0, 0, 600, 300}, 1, 100, scale);
    RecordingCanvas canvas;
    row.DrawLabels(canvas);
    const auto* unit = canvas.FindText("mV");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->y, 100 + ScaledPixels(14, scale)) << scale;
  }
}

// ---- the chart as the view drives it ----

// c.right = 580: a plot column 500 px wide. A 20 Hz channel: one sample per pixel.
class ChartPlotsTest : public ::testing::Test {
 protected:
  ChartPlotsTest() {
    level = &set.Add(MakeChannel(0x2200, 3300, 20, 1));
    plots = std::make_unique<CChartPlots>(set.pointers, ChooseChartLayout(1, 1));
    plots->LayoutCharts({0, 0, 580, 400});
  }
  void Feed(int samples) {
    for (int i = 0; i < samples; ++i) {
      level->Append(static_cast<std::uint16_t>(fed++ % 4096));
    }
  }
  // The first curve segment of a full repaint.
  ChartPoint CurveStart() {
    RecordingCanvas bitmap;
    plots->DrawBitmap(bitmap);
    EXPECT_FALSE(bitmap.lines.empty());
    return bitmap.lines.empty() ? ChartPoint{} : bitmap.lines.front().from;
  }

  ChannelSet set;
  CMeasureChannel* level = nullptr;
  std::unique_ptr<CChartPlots> plots;
  int fed = 0;
};

TEST_F(ChartPlotsTest, FullRepaintStartsWhereTheDataBegins) {
  const CChannelPlot& plot = *plots->PlotFor(0x2200);
  Feed(200);  // 10 s
  plots->Advance(ElapsedSeconds(level));
  EXPECT_EQ(plots->ScrollPixels(), 200);
  EXPECT_EQ(CurveStart(), (ChartPoint{380, plot.SampleY(0)}));

  Feed(400);  // 30 s: the first 100 px scrolled out, so the curve starts with sample 100
  plots->Advance(ElapsedSeconds(level));
  EXPECT_EQ(plots->ScrollPixels(), 600);
  EXPECT_EQ(CurveStart(), (ChartPoint{80, plot.SampleY(99)}));
}

TEST_F(ChartPlotsTest, TicksDrawOnlyTheNewColumns) {
  Feed(200);
  plots->Advance(ElapsedSeconds(level));
  RecordingCanvas bitmap;
  // The first tick after building redraws everything for the real data time.
  EXPECT_EQ(plots->DrawNewColumns(bitmap), plots->PlotColumn());

  for (int tick = 0; tick < 5; ++tick) {
    bitmap.Clear();
    Feed(2);  // 100 ms
    EXPECT_EQ(plots->Advance(ElapsedSeconds(level)), 2);
    const ChartRect dirty = plots->DrawNewColumns(bitmap);
    EXPECT_EQ(dirty.right, 580);
    EXPECT_GE(dirty.left, 580 - 4);
    EXPECT_GE(bitmap.LeftmostX(), dirty.left);
    EXPECT_LE(bitmap.lines.size(), 3U);
    EXPECT_EQ(bitmap.fills.front().rect, (ChartRect{578, 0, 580, 340}));
  }

  // Less than a pixel of time (the time base has not moved): the new samples go into the newest
  // column only.
  bitmap.Clear();
  const float sameTime = ElapsedSeconds(level);
  level->Append(4000);
  EXPECT_EQ(plots->Advance(sameTime), 0);
  plots->DrawNewColumns(bitmap);
  ASSERT_EQ(bitmap.lines.size(), 1U);
  EXPECT_EQ(bitmap.lines[0].to.x, 579);
  EXPECT_TRUE(bitmap.fills.empty());

  // A jump wider than the plot column (after a pause) repaints it whole.
  Feed(20 * 60);
  EXPECT_GT(plots->Advance(ElapsedSeconds(level)), 500);
  bitmap.Clear();
  EXPECT_EQ(plots->DrawNewColumns(bitmap), plots->PlotColumn());
  EXPECT_EQ(bitmap.fills.front().rect, plots->PlotColumn());

  // A resize moves every curve: the next tick redraws the new plot column whole.
  plots->LayoutCharts({0, 0, 700, 400});
  Feed(2);
  plots->Advance(ElapsedSeconds(level));
  bitmap.Clear();
  EXPECT_EQ(plots->DrawNewColumns(bitmap), (ChartRect{80, 0, 700, 340}));
}

TEST_F(ChartPlotsTest, ReadoutsRefreshAboutOncePerSecondOfData) {
  Feed(1);
  plots->Advance(ElapsedSeconds(level));
  const CChannelPlot& plot = *plots->PlotFor(0x2200);
  const std::string first = plot.ReadoutText();
  level->Append(4095);
  plots->Advance(ElapsedSeconds(level));  // 0.1 s later: unchanged
  EXPECT_EQ(plot.ReadoutText(), first);
  Feed(40);
  level->Append(4095);
  plots->Advance(ElapsedSeconds(level));
  EXPECT_EQ(plot.ReadoutText(), "3300");
}

TEST_F(ChartPlotsTest, ScreenHasLabelColumnNamesAndDivider) {
  RecordingCanvas screen;
  plots->DrawScreen(screen);
  EXPECT_EQ(screen.fills[0].rect, (ChartRect{0, 0, 80, 400}));
  EXPECT_NE(screen.FindText("W. Level"), nullptr);
  ASSERT_FALSE(screen.lines.empty());
  EXPECT_EQ(screen.lines.back().from, (ChartPoint{80, 340}));
  EXPECT_EQ(screen.lines.back().to, (ChartPoint{80, 400}));
}

TEST(ChooseTimeBase, FastestChannelFirstOfEquals) {
  ChannelSet set;
  set.Add(MakeChannel(0x2200, 3300, 10, 1));
  CMeasureChannel& fast = set.Add(MakeChannel(0x2400, 100, 50, 5));
  set.Add(MakeChannel(0x2500, 330, 50, 1));
  EXPECT_EQ(ChooseTimeBase(set.pointers), &fast);

  ChannelSet silent;
  silent.Add(MakeChannel(0x2200, 3300, 0, 1));
  EXPECT_EQ(ChooseTimeBase(silent.pointers), nullptr);
  EXPECT_EQ(ElapsedSeconds(nullptr), 0.0F);
  AppendSamples(fast, {1, 2, 3, 4, 5});
  EXPECT_FLOAT_EQ(ElapsedSeconds(&fast), 0.1F);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// The receiving thread appends and describes again while the UI thread ticks and lays out.
TEST(ChartPlotsThreaded, TicksWhileSamplesArriveSeeEverySample) {
  ChannelSet set;
  CMeasureChannel& level = set.Add(MakeChannel(0x2200, 3300, 1000, 1, ChannelBandTableFor(1)));
  CMeasureChannel& motI = set.Add(MakeChannel(0x2900, 6000, 500, 3, ChannelBandTableFor(1)));
  CChartPlots plots(set.pointers, ChooseChartLayout(1, 0));
  plots.LayoutCharts({0, 0, 700, 500});
  RecordingCanvas bitmap;
  plots.DrawBitmap(bitmap);

  constexpr int kSamples = 20000;
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    const std::uint16_t again[4] = {0x2900, 6000, 500, 3};
    for (int i = 0; i < kSamples; ++i) {
      level.Append(static_cast<std::uint16_t>(i & 0x0FFF));
      if (i % 2 == 0) motI.Append(static_cast<std::uint16_t>(4095 - (i & 0x0FFF)));
      if (i % 5000 == 0) motI.Describe(again, ChannelBandTableFor(1));
    }
    done.store(true);
  });
  while (!done.load()) {
    bitmap.Clear();
    plots.Advance(ElapsedSeconds(&level));
    plots.DrawNewColumns(bitmap);
    plots.LayoutCharts({0, 0, 700, 500});
  }
  receiver.join();
  plots.Advance(ElapsedSeconds(&level));
  plots.DrawNewColumns(bitmap);
  bitmap.Clear();
  plots.DrawNewColumns(bitmap);
  EXPECT_TRUE(bitmap.lines.empty()) << "every stored sample was drawn before";
  EXPECT_EQ(plots.ScrollPixels(), kSamples / 50);
  EXPECT_EQ(plots.PlotFor(0x2900)->Unit(), "A");
}

}  // namespace
}  // namespace quorvel
