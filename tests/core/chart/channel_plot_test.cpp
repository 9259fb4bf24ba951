#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlotTestChannels.h"
#include "RecordingCanvas.h"
#include "chart/ChannelCatalogue.h"
#include "chart/ChannelPlot.h"
#include "chart/ChartLayouts.h"

namespace quorvel {
namespace {

using test::AppendSamples;
using test::ChannelSet;
using test::MakeChannel;
using test::RecordingCanvas;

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

}  // namespace
}  // namespace quorvel
