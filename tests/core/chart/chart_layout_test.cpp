/*
 * Checks the chart layouts from two sides: which layout a device type and view style select, and
 * what each layout's table holds. The table test flattens the entries into one string of names and
 * kinds, so a wrong channel, kind or order shows up in a single comparison. While building that
 * string it also checks the links, weights and axis limits, which the string leaves out.
 */
#include <gtest/gtest.h>

#include "chart/ChannelCatalogue.h"
#include "chart/ChartLayouts.h"

namespace quorvel {
namespace {

TEST(ChartLayoutChoice, ByDeviceTypeAndViewStyle) {
  struct Case {
    std::uint16_t deviceType;
    const char* byStyle;  // styles 0..3
  };
  // The style indexes the string: type 3 expects 'E' for style 1 and 'H' for style 3.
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
  // Type 3 gives 'D' for style 0 and 'H' for style 3, so clamping a bad style into 0..3 would fail
  // here.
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
  // Each token ends in a space, the last one too, because the loop below appends it after every
  // entry.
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
  // Must stop the test on a mismatch, since the loop indexes expected by layout position.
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
        // Searches the whole layout, as an overlay may precede its row: in 'A', "Mot 13A" comes
        // before "Mot I".
        const ChartLayoutEntry* row = FindLayoutEntry(layout, entry.linkedChannelId);
        ASSERT_NE(row, nullptr) << layout.name << " " << ChannelName(entry.channelId);
        EXPECT_EQ(row->kind, PlotKind::Row) << layout.name << " " << ChannelName(entry.channelId);
      }
      if (entry.kind == PlotKind::Row) {
        EXPECT_GT(entry.weight, 0.0F);
      }
      // Strictly greater, for boxes and overlays too: equal limits would give an axis no span.
      EXPECT_GT(entry.axisMaximum, entry.axisMinimum);
    }
    EXPECT_EQ(channels, expected[i].channels);
  }
}

}  // namespace
}  // namespace quorvel
