#include "chart/Bands.h"

#include <gtest/gtest.h>

#include "chart/AxisScaling.h"

namespace quorvel {
namespace {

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

}  // namespace
}  // namespace quorvel
