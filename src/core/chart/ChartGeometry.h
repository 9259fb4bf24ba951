// Where each plot of a chart layout goes in the client rectangle: rows, overlays and value boxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chart/AxisScaling.h"
#include "chart/Canvas.h"
#include "chart/ChartLayouts.h"

namespace quorvel {

struct PlotPlacement {
  std::size_t entryIndex = 0;  // into the layout's entries
  std::uint16_t channelId = 0;
  PlotKind kind = PlotKind::Row;
  ChartRect rect;  // row rectangle for rows and overlays, box rectangle for boxes
  int labelX = 0;  // name baseline (rows and overlays)
  int labelY = 0;
};

struct ChartGeometry {
  ChartRect client;
  ChartRect chartArea;  // the client without the bottom strip: the off-screen bitmap
  std::vector<PlotPlacement> placements;  // one per layout entry, whether the channel exists or not
};

// Rows share the chart height by weight (counting rows of channels the device lacks, whose space
// stays empty); overlays take the rectangle of their row with names stacked a name and a unit line
// apart (30 pixels at scale 1); value boxes line up in the bottom strip, in as many rows of the
// strip's height as it takes to show every box whole.
// 'labelColumn' moves the strip's first box along with a widened label column.
ChartGeometry LayoutChartGeometry(const ChartLayout& layout, ChartRect client,
                                  int labelColumn = kLabelColumnWidth);

}  // namespace quorvel
