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

using test::ChannelSet;
using test::MakeChannel;

TEST(ChartLayoutChoice, ByDeviceTypeAndViewStyle) {
  struct Case {
    std::uint16_t deviceType;
    const char* byStyle;  // styles 0..3
  };
  const Case cases[] = {
      {1, "ABAA"}, {2, "CCCC"}, {3, "DEDH"}, {8, "DEDH"},
      {5, "FGFH"}, {4, "AAAA"}, {6, "AAAA"}, {0xFFFF, "AAAA"},
  };
  for (const Case& c : cases) {
    for (int style = 0; style < 4; ++style) {
      EXPECT_EQ(ChooseChartLayout(c.deviceType, style).name, c.byStyle[style])
          << "type " << c.deviceType << " style " << style;
    }
  }
  for (int style : {-1, 4, 99}) EXPECT_EQ(ChooseChartLayout(3, style).name, 'A');
}

// The channel names, kinds and scales as the tables must hold them; a mistyped channel id or
// kind shows up here as a wrong name.
TEST(ChartLayoutTables, ChannelsKindsAndScales) {
  struct Expected {
    char name;
    double scale;
    const char* channels;  // name:kind (r row, b box, o overlay), in table order
  };
  const Expected expected[] = {
      {'A', 1.0,
       "CP I:b W. Level:r Mot 13A:o FET Temp:r AM 95:r AM 100:o Val I:r Aux I:o Mot I:r "
       "Mot U:r CPU Temp:b 3V3A:r "},
      {'B', 1.2, "W. Level:r FET Temp:b AM 95:r AM 100:o Val I:r Mot I:r Mot U:b "},
      {'C', 1.0,
       "UH2O2:r H2O2:o UPhen:o Phen:b Sigma:r IH exc:r IP exc:o T amb:r CPU Temp:b 3V3A:b "
       "VBAT:b "},
      {'D', 1.0,
       "Mot 13A:b FET Temp:b Valve WI:r Valve CA:o Valve CH:o Valve AC:o Mot I:r Mot U:o "
       "CPU Temp:b 3V3A:b 3V3AI:b UH2O2:b H2O2:b T UV-Diode:b IH exc:b Mix. high:r Mix. low:o "
       "Air Cush:o Mix. Overfl.:o Chem. Hose:o Chem. Pump:o Press:r "},
      {'E', 1.0,
       "Mot 13A:b FET Temp:b Valve WI:r Valve CA:r Valve CH:o Valve AC:o Mot I:r Mot U:o "
       "Mix. high:r Mix. low:o Air Cush:o Mix. Overfl.:o Chem. Hose:o Chem. Pump:o Press:b "},
      {'F', 1.0,
       "Valve CA:r Valve CH:o CPU Temp:b 3V3A:b 3V3AI:b Chem. Hose:r Chem. Pump:o Vol:r "
       "Vtot:b "},
      {'G', 1.0, "Valve CA:r Valve CH:o Chem. Hose:r Chem. Pump:o Vol:r Vtot:b "},
      {'H', 2.0, "H2O2:r UH2O2:o Press:b "},
  };
  const auto layouts = AllChartLayouts();
  ASSERT_EQ(layouts.size(), std::size(expected));
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    const ChartLayout& layout = layouts[i];
    EXPECT_EQ(layout.name, expected[i].name);
    EXPECT_DOUBLE_EQ(layout.scale, expected[i].scale) << layout.name;
    std::string channels;
    for (const ChartLayoutEntry& entry : layout.entries) {
      const char kind = entry.kind == PlotKind::Row ? 'r' : entry.kind == PlotKind::Box ? 'b' : 'o';
      channels += std::string(ChannelName(entry.channelId)) + ':' + kind + ' ';
      // Every overlay must have a row to be drawn in, and every row a share of the height.
      if (entry.kind == PlotKind::Overlay) {
        const ChartLayoutEntry* row = FindLayoutEntry(layout, entry.linkedChannelId);
        ASSERT_NE(row, nullptr) << layout.name << " " << ChannelName(entry.channelId);
        EXPECT_EQ(row->kind, PlotKind::Row) << layout.name << " " << ChannelName(entry.channelId);
      }
      if (entry.kind == PlotKind::Row) {
        EXPECT_GT(entry.weight, 0.0F);
      }
      EXPECT_GT(entry.axisMaximum, entry.axisMinimum);
    }
    EXPECT_EQ(channels, expected[i].channels);
  }
}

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

  // available = 600 - 7 * 3 + 3 = 582; weight 1 -> 65 px, weight 2 -> 129 px.
  struct Row {
    std::uint16_t id;
    int top, bottom, nameY;
  };
  const Row rows[] = {
      {0x2200, 0, 65, 21},     {0x2400, 68, 133, 89},   {0x2500, 136, 265, 179},
      {0x2700, 268, 333, 289}, {0x2900, 336, 465, 379}, {0x2A00, 468, 533, 489},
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

  // A row too low for the stack below its usual name line starts the stack higher, so that the
  // names keep their spacing and end at the row bottom; a row lower still squeezes them, in order.
  for (const int height : {700, 300}) {
    const ChartGeometry low = LayoutChartGeometry(d, {0, 0, 700, height});
    const PlotPlacement* lowRow = Placement(low, 0x5400);
    EXPECT_LE(Placement(low, 0x6400)->labelY, lowRow->rect.bottom) << height;
    EXPECT_GT(lowRow->labelY, lowRow->rect.top) << height;
    int previous = lowRow->labelY;
    for (const std::uint16_t id : overlays) {
      const int y = Placement(low, id)->labelY;
      EXPECT_GT(y, previous) << height;
      if (height == 700) {
        EXPECT_EQ(y - previous, 30);
      }
      previous = y;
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

// Fixed widths per character: 7 px in the name font, 6 px in the label font.
class CharacterMeasure final : public TextMeasure {
 public:
  int TextWidth(std::string_view text, ChartFont font) const override {
    return static_cast<int>(text.size()) * (font == ChartFont::Name ? 7 : 6);
  }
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
