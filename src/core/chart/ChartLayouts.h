// The chart layouts: which channels a device window plots, as rows, overlays or value boxes, with
// their axis ranges and colours. One constexpr table per layout, chosen by device type and view
// style.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "chart/Canvas.h"

namespace quorvel {

enum class PlotKind : std::uint16_t {
  Row = 0,      // a curve in a row of its own
  Box = 1,      // a value box in the bottom strip
  Overlay = 2,  // a curve drawn in the row of its linked channel
};

struct ChartLayoutEntry {
  std::uint16_t channelId;
  double axisMaximum;  // in the unit the device describes
  double axisMinimum;
  Rgb colour;
  int lineWidth;  // curve pen width in pixels
  PlotKind kind;
  float weight;                   // rows: share of the chart height
  std::uint16_t linkedChannelId;  // overlays: the row they are drawn in
  bool stepUp;                    // show the channel in the next larger unit
};

struct ChartLayout {
  char name;     // 'A'..'H'
  double scale;  // scales the chart fonts and the bottom strip
  std::span<const ChartLayoutEntry> entries;
};

// The layout for a device type (identification record code) and a view style (0 development,
// 1 service, 2 production, 3 presentation). Unknown types and styles get layout A.
const ChartLayout& ChooseChartLayout(std::uint16_t deviceType, int viewStyle);

// All eight layouts, A first.
std::span<const ChartLayout> AllChartLayouts();

// The first entry for the channel, or nullptr.
const ChartLayoutEntry* FindLayoutEntry(const ChartLayout& layout, std::uint16_t channelId);

// The unit and full scale a channel is shown in: the next larger unit when some layout of the
// device type steps it up, whatever the view style. The measurement viewer and the CSV exports
// take it from here, so a file's values read the same on the chart and in a spreadsheet.
struct ChannelUnitScale {
  std::string unit;
  double fullScale = 0;  // the value raw 4095 stands for, in 'unit'
};
ChannelUnitScale ShownUnitScale(std::uint16_t deviceType, std::uint16_t channelId,
                                std::uint16_t unitType, double fullScale);
bool ChartStepsUp(std::uint16_t deviceType, std::uint16_t channelId);

}  // namespace quorvel
