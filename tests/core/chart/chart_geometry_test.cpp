#include <gtest/gtest.h>

#include "chart/ChartGeometry.h"
#include "chart/ChartLayouts.h"

namespace quorvel {
namespace {

const PlotPlacement* Placement(const ChartGeometry& geometry, std::uint16_t channelId) {
  for (const PlotPlacement& placement : geometry.placements) {
    if (placement.channelId == channelId) return &placement;
  }
  return nullptr;
}

TEST(ChartGeometry, RowsShareTheHeightByWeightAndBoxesLineUp) {
  // Layout A: 7 rows of total weight 9; 600 px chart area above a 50 px strip.
  const ChartGeometry g = LayoutChartGeometry(ChooseChartLayout(1, 0), {0, 0, 880, 650});
  EXPECT_EQ(g.chartArea, (ChartRect{0, 0, 880, 600}));
  ASSERT_EQ(g.placements.size(), 12U);  // every entry, present or not

  // available = 600 - 7 * 3 + 3 = 582; weight 1 -> 65 px, weight 2 -> 129 px. "Val I" starts
  // two pixels higher than a third down, so that the unit line of "Aux I" under it stays inside.
  struct Row {
    std::uint16_t id;
    int top, bottom, nameY;
  };
  const Row rows[] = {
      {0x2200, 0, 65, 21},     {0x2400, 68, 133, 89},   {0x2500, 136, 265, 179},
      {0x2700, 268, 333, 287}, {0x2900, 336, 465, 379}, {0x2A00, 468, 533, 489},
      {0x3800, 536, 599, 557},  // would end at 601: kept above the chart bottom
  };
  for (const Row& row : rows) {
    const PlotPlacement* p = Placement(g, row.id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, PlotKind::Row);
    EXPECT_EQ(p->rect, (ChartRect{0, row.top, 880, row.bottom})) << ChannelName(row.id);
    EXPECT_EQ(p->labelX, 1);
    EXPECT_EQ(p->labelY, row.nameY) << ChannelName(row.id);
  }

  // "Mot 13A" comes before its row "Mot I" in the table and still lands in that row.
  const PlotPlacement* mot13 = Placement(g, 0x2300);
  ASSERT_NE(mot13, nullptr);
  EXPECT_EQ(mot13->kind, PlotKind::Overlay);
  EXPECT_EQ(mot13->rect, (ChartRect{0, 336, 880, 465}));
  EXPECT_EQ(mot13->labelY, 336 + 129 / 3 + 30);

  EXPECT_EQ(Placement(g, 0x2000)->rect, (ChartRect{83, 601, 153, 649}));   // "CP I"
  EXPECT_EQ(Placement(g, 0x2B00)->rect, (ChartRect{156, 601, 226, 649}));  // "CPU Temp"
}

// A name and its unit line take 30 pixels at scale 1; the next name starts below them.
TEST(ChartGeometry, OverlayNamesStackANameAndAUnitLineApartWithinTheRow) {
  // Layout D: "Mix. high" has five overlays.
  const ChartLayout& d = ChooseChartLayout(3, 0);
  const std::uint16_t overlays[] = {0x5600, 0x5800, 0x6000, 0x6200, 0x6400};

  const ChartGeometry tall = LayoutChartGeometry(d, {0, 0, 700, 1050});
  const PlotPlacement* row = Placement(tall, 0x5400);
  ASSERT_NE(row, nullptr);
  for (int k = 1; k <= 5; ++k) {
    const PlotPlacement* overlay = Placement(tall, overlays[k - 1]);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->rect, row->rect);
    EXPECT_EQ(overlay->labelY, row->labelY + 30 * k);
  }

  // A row too low for the stack below its usual name line starts it higher; lower still, it drops
  // the unit lines, then the last names, but never squeezes two lines into each other or lets
  // one leave the row. The model fonts: name 11 above the baseline, readout 16 above and 4 below,
  // unit line 14 below the name with 2 under it.
  struct Case {
    int height;
    LabelLines lines;
    int step;
    int shown;  // of the six channels
  };
  for (const Case c :
       {Case{1050, LabelLines::NameAndUnit, 30, 6}, Case{700, LabelLines::Name, 21, 6},
        Case{300, LabelLines::Name, 21, 2}, Case{160, LabelLines::Name, 21, 0}}) {
    const ChartGeometry low = LayoutChartGeometry(d, {0, 0, 700, c.height});
    const PlotPlacement* lowRow = Placement(low, 0x5400);
    int previous = 0;
    int shown = 0;
    for (const std::uint16_t id :
         {std::uint16_t{0x5400}, overlays[0], overlays[1], overlays[2], overlays[3], overlays[4]}) {
      const PlotPlacement* p = Placement(low, id);
      if (shown == c.shown) {
        EXPECT_EQ(p->lines, LabelLines::None) << c.height << ' ' << id;
        continue;
      }
      EXPECT_EQ(p->lines, c.lines) << c.height;
      EXPECT_GE(p->labelY - 16, lowRow->rect.top) << c.height;
      EXPECT_LE(p->labelY + (c.lines == LabelLines::Name ? 4 : 16), lowRow->rect.bottom);
      if (shown > 0) {
        EXPECT_EQ(p->labelY - previous, c.step) << c.height;
      }
      previous = p->labelY;
      ++shown;
    }
  }
}

TEST(ChartGeometry, PresentationScaleDoublesStripAndBoxes) {
  const ChartGeometry g = LayoutChartGeometry(ChooseChartLayout(3, 3), {0, 0, 800, 600});
  EXPECT_EQ(g.chartArea.bottom, 500);
  EXPECT_EQ(Placement(g, 0x6800)->rect, (ChartRect{83, 501, 223, 599}));  // "Press", 140 wide
  // Layout B, scale 1.2: 60 px strip, 84 px boxes.
  const ChartGeometry b = LayoutChartGeometry(ChooseChartLayout(1, 1), {0, 0, 800, 600});
  EXPECT_EQ(b.chartArea.bottom, 540);
  EXPECT_EQ(Placement(b, 0x2400)->rect, (ChartRect{83, 541, 167, 599}));
  EXPECT_EQ(Placement(b, 0x2A00)->rect, (ChartRect{170, 541, 254, 599}));
}

// Boxes that do not fit beside each other wrap to another strip row: none is cut off, none
// overlaps another, and the chart gives up the height.
TEST(ChartGeometry, ValueBoxesWrapInsteadOfBeingCut) {
  const ChartLayout& c = ChooseChartLayout(2, 1);  // the Biocide Sensor: four boxes
  struct Case {
    int width;
    int stripRows;
  };
  for (const Case& k : {Case{800, 1}, Case{340, 2}, Case{200, 4}}) {
    const ChartRect client{0, 0, k.width, 700};
    const ChartGeometry g = LayoutChartGeometry(c, client);
    EXPECT_EQ(g.chartArea.bottom, 700 - 50 * k.stripRows) << k.width;
    std::vector<ChartRect> boxes;
    for (const PlotPlacement& p : g.placements) {
      if (p.kind != PlotKind::Box) continue;
      EXPECT_LE(p.rect.right, client.right) << k.width;
      EXPECT_GT(p.rect.top, g.chartArea.bottom) << k.width;
      EXPECT_LT(p.rect.bottom, client.bottom) << k.width;
      for (const ChartRect& other : boxes) {
        const bool apart = p.rect.left >= other.right || other.left >= p.rect.right ||
                           p.rect.top >= other.bottom || other.top >= p.rect.bottom;
        EXPECT_TRUE(apart) << k.width;
      }
      boxes.push_back(p.rect);
    }
    EXPECT_EQ(boxes.size(), 4U);
  }
}

}  // namespace
}  // namespace quorvel
