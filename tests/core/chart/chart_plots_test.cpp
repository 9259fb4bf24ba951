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
#include "chart/ChartLayouts.h"
#include "chart/ChartPlots.h"

namespace quorvel {
namespace {

using test::AppendSamples;
using test::ChannelSet;
using test::MakeChannel;
using test::RecordingCanvas;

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

// After three days a single-precision time blurs the scroll position by a pixel or more: every
// tick must still scroll by the data time it brought, to the pixel.
TEST(ChartPlotsLongSession, ScrollKeepsItsResolutionAfterThreeDays) {
  ChannelSet set;
  CMeasureChannel* slow = &set.Add(MakeChannel(0x2200, 3300, 3, 1));
  CChartPlots plots(set.pointers, ChooseChartLayout(1, 1));
  plots.LayoutCharts({0, 0, 580, 400});
  constexpr std::int64_t kThreeDays = 72 * 3600 * 3;
  for (std::int64_t i = 0; i < kThreeDays; ++i) slow->Append(1);
  plots.Advance(ElapsedSeconds(slow));
  plots.Advance(ElapsedSeconds(slow));
  for (std::int64_t k = kThreeDays + 1; k <= kThreeDays + 30; ++k) {
    slow->Append(1);
    plots.Advance(ElapsedSeconds(slow));
    // 20 pixels per second at 3 samples per second, rounded to the nearest pixel.
    EXPECT_EQ(plots.ScrollPixels(), (20 * k + 1) / 3) << "sample " << k;
  }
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

// Fixed widths per character: 7 px in the name font, 6 px in the label font.
class CharacterMeasure final : public TextMeasure {
 public:
  int TextWidth(std::string_view text, ChartFont font) const override {
    return static_cast<int>(text.size()) * (font == ChartFont::Name ? 7 : 6);
  }
  TextExtent Extent(ChartFont font) const override { return ChartFontExtent(font, 1.0); }
};

// "Chem. Pump" (10 characters, 70 px) and the tick label "3300" (24 px) need more than 80 px:
// the label column widens, and the plot column, the readouts and the box strip move with it.
TEST(ChartPlots, LabelColumnHoldsTheWidestNameBesideItsTickLabels) {
  ChannelSet set;
  set.Add(MakeChannel(0x5400, 3300, 10, 1));  // "Mix. high" row, ticks up to "3300"
  set.Add(MakeChannel(0x6400, 3300, 10, 1));  // "Chem. Pump" overlay
  set.Add(MakeChannel(0x2300, 3300, 10, 1));  // "Mot 13A" box
  CChartPlots plots(set.pointers, ChooseChartLayout(3, 0));
  const CharacterMeasure measure;

  plots.LayoutCharts({0, 0, 900, 700}, &measure);
  const int column = 1 + 70 + kLabelGap + 24 + 1;
  EXPECT_EQ(plots.LabelColumnWidth(), column);
  EXPECT_EQ(plots.PlotColumn().left, column);
  const CChannelPlot* row = plots.PlotFor(0x5400);
  const CChannelPlot* pump = plots.PlotFor(0x6400);
  EXPECT_EQ(row->Ticks().back().label, "3300");
  EXPECT_EQ(pump->ReadoutX(), column + 10);
  EXPECT_EQ(plots.PlotFor(0x2300)->Rect().left, column + 3);
  test::RecordingCanvas canvas;
  plots.DrawScreen(canvas);
  for (const auto& text : canvas.texts) {
    if (text.align == TextAlign::RightBaseline) {
      EXPECT_EQ(text.x, column) << text.text;
    }
    if (text.text == "Chem. Pump") {
      EXPECT_LE(text.x + 70 + kLabelGap, column - 24);
    }
  }

  // Without a measure, and in a narrow chart, the column keeps its bounds.
  plots.LayoutCharts({0, 0, 900, 700});
  EXPECT_EQ(plots.LabelColumnWidth(), kLabelColumnWidth);
  plots.LayoutCharts({0, 0, 270, 700}, &measure);
  EXPECT_EQ(plots.LabelColumnWidth(), 90);
}

TEST(ChartPlots, MissingChannelsKeepTheirSlotsAndUnnamedChannelsGetNoPlot) {
  ChannelSet set;
  set.Add(MakeChannel(0x2B00, 100, 10, 5));    // "CPU Temp" box; "CP I" before it is missing
  set.Add(MakeChannel(0x2A00, 33000, 10, 1));  // "Mot U" row
  set.Add(MakeChannel(0x7700, 4000, 10, 1));   // "VBAT": not in layout A
  set.Add(MakeChannel(0x2202, 3300, 10, 1));   // low byte set: matches no entry

  CChartPlots plots(set.pointers, ChooseChartLayout(1, 0));
  ASSERT_EQ(plots.Plots().size(), 2U);
  EXPECT_EQ(plots.Plots()[0]->ChannelId(), 0x2B00);  // channel order, not table order
  EXPECT_EQ(plots.Plots()[1]->ChannelId(), 0x2A00);

  const ChartRect chart = plots.LayoutCharts({0, 0, 880, 650});
  EXPECT_EQ(chart, (ChartRect{0, 0, 880, 600}));
  const CChannelPlot* cpu = plots.PlotFor(0x2B00);
  EXPECT_FALSE(cpu->IsCurve());
  EXPECT_EQ(cpu->Rect(), (ChartRect{156, 601, 226, 649}));
  EXPECT_EQ(cpu->ReadoutBox(), (ChartRect{156, 616, 226, 634}));
  const CChannelPlot* motU = plots.PlotFor(0x2A00);
  EXPECT_TRUE(motU->IsCurve());
  EXPECT_EQ(motU->Rect(), (ChartRect{0, 468, 880, 533}));  // rows of absent channels kept
}

TEST(ChartPlots, NoPlotsLayNothingOut) {
  ChannelSet set;
  set.Add(MakeChannel(0x7700, 4000, 10, 1));
  CChartPlots plots(set.pointers, ChooseChartLayout(1, 0));
  EXPECT_TRUE(plots.Plots().empty());
  EXPECT_EQ(plots.LayoutCharts({0, 0, 880, 650}), ChartRect{});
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
