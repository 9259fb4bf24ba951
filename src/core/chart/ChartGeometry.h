// Where each plot of a chart layout goes in the client rectangle: rows, overlays and value boxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chart/AxisScaling.h"
#include "chart/Canvas.h"
#include "chart/ChartLayouts.h"

namespace quorvel {

// The text lines a curve shows at its name: name and unit, the name alone, or nothing (the row's
// tooltip then names it), as the row's height allows.
enum class LabelLines : std::uint8_t { None = 0, Name = 1, NameAndUnit = 2 };

// The line extents of the chart fonts the layout stacks texts by.
struct ChartTextExtents {
  TextExtent label, name, value, readout;
};
// From 'measure' when given, else the cell model at the layout's scale.
ChartTextExtents TextExtentsFor(const TextMeasure* measure, double chartScale);

struct PlotPlacement {
  std::size_t entryIndex = 0;  // into the layout's entries
  std::uint16_t channelId = 0;
  PlotKind kind = PlotKind::Row;
  ChartRect rect;  // row rectangle for rows and overlays, box rectangle for boxes
  int labelX = 0;  // name baseline (rows and overlays)
  int labelY = 0;
  int unitOffset = 0;  // unit baseline below the name baseline
  LabelLines lines = LabelLines::NameAndUnit;
};

// Where a drawn text lies, and the area it must stay in.
struct ChartTextBox {
  ChartRect rect;
  ChartRect bounds;
  std::string text;
};

// Whether two rectangles share a pixel.
constexpr bool Overlaps(const ChartRect& a, const ChartRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
constexpr bool Contains(const ChartRect& outer, const ChartRect& inner) {
  return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
         inner.bottom <= outer.bottom;
}

struct ChartGeometry {
  ChartRect client;
  ChartRect chartArea;  // the client without the bottom strip: the off-screen bitmap
  std::vector<PlotPlacement> placements;  // one per layout entry, whether the channel exists or not
};

// Rows share the chart height by weight (counting rows of channels the device lacks, whose space
// stays empty); overlays take the rectangle of their row with names stacked a name and a unit line
// apart (30 pixels at scale 1, more when the fonts need it); value boxes line up in the bottom
// strip, in as many rows of the strip's height as it takes to show every box whole.
// A row too low for its stack drops the unit lines, then the names that do not fit (from the
// last overlay up), and never lets two lines overprint or leave the row.
// 'labelColumn' moves the strip's first box along with a widened label column; 'boxWidth' widens
// the boxes for their texts (never below the layout's width).
ChartGeometry LayoutChartGeometry(const ChartLayout& layout, ChartRect client,
                                  int labelColumn = kLabelColumnWidth,
                                  const TextMeasure* measure = nullptr, int boxWidth = 0);

}  // namespace quorvel
