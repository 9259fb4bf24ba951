// The plots of one chart view, the window-free half of the chart view: layout, bitmap and screen
// drawing and the drawing of new samples, all through the Canvas port.
//
// How a view drives it (all on the UI thread):
//   build:    timeBase = ChooseTimeBase(channels);
//             CChartPlots plots(channels, ChooseChartLayout(type, style));
//             area = plots.LayoutCharts(clientRect);  // place and size of the off-screen bitmap
//             plots.DrawBitmap(bitmapCanvas);
//   paint:    copy the bitmap's PlotColumn() to the screen; plots.DrawScreen(screenCanvas);
//   tick:     d = plots.Advance(ElapsedSeconds(timeBase));
//             if (d > 0) scroll the bitmap's PlotColumn() left by d pixels;
//             dirty = plots.DrawNewColumns(bitmapCanvas);  // only the new columns
//             repaint 'dirty' on the screen (DrawScreen puts the readouts back over it).
//   resize:   LayoutCharts(newClient), a new bitmap, DrawBitmap.
// The first tick after building or laying out redraws the whole bitmap for the data time it
// brings; so does a jump wider than the plot column.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "chart/AxisScaling.h"
#include "chart/Canvas.h"
#include "chart/ChannelPlot.h"
#include "chart/ChartGeometry.h"
#include "chart/ChartLayouts.h"
#include "chart/MeasureChannel.h"

namespace quorvel {

// The channel with the greatest rate above 0 (the first of equals), or nullptr.
CMeasureChannel* ChooseTimeBase(std::span<CMeasureChannel* const> channels);
// Seconds of data of the time-base channel: its sample count / its rate; 0 without one.
double ElapsedSeconds(const CMeasureChannel* timeBase);

class CChartPlots {
 public:
  // One plot for each channel the layout names, in channel order; other channels get none.
  CChartPlots(std::span<CMeasureChannel* const> channels, const ChartLayout& layout);

  const ChartLayout& Layout() const { return *layout_; }
  double Scale() const { return layout_->scale; }
  std::span<const std::unique_ptr<CChannelPlot>> Plots() const { return plots_; }
  // The plot of a channel id, or nullptr.
  const CChannelPlot* PlotFor(std::uint16_t channelId) const;

  // Places every plot in the client rectangle (left 0). Returns the chart area, the size and
  // place of the off-screen bitmap, in client coordinates. With 'measure' the label column widens
  // to hold the widest name with its tick labels (up to a third of the client).
  ChartRect LayoutCharts(ChartRect client, const TextMeasure* measure = nullptr);
  int LabelColumnWidth() const { return labelColumn_; }
  const ChartGeometry& Geometry() const { return geometry_; }
  // Every text DrawScreen puts on the screen, measured with 'measure'.
  std::vector<ChartTextBox> TextBoxes(const TextMeasure& measure) const;
  // Name, readout and unit of every channel in the row at (x, y), one a line, when the row shows
  // fewer than all its lines; else empty.
  std::string RowTooltip(int x, int y) const;
  // The part of the bitmap the curves scroll in: x from the label column to the right edge.
  ChartRect PlotColumn() const;

  // Full repaint of the bitmap from the sample store: background, bands, grid, curves, for the
  // time window that ends at the current scroll position.
  void DrawBitmap(Canvas& bitmap);
  // What goes on the screen around and over the copied bitmap: the white label column, names,
  // units, tick labels, value boxes, readouts, and the divider beside the boxes.
  void DrawScreen(Canvas& screen) const;

  // One timer tick with the data time reached. Refreshes the readouts about once per second of
  // data and returns how many pixels the chart moved: the view scrolls the bitmap's
  // PlotColumn() left by that much before DrawNewColumns.
  int Advance(double elapsedSeconds);
  // Draws what the last Advance brought: the columns uncovered by the scroll, or new samples in
  // the newest column. Returns the bitmap area to copy to the screen again (empty before the
  // first layout).
  ChartRect DrawNewColumns(Canvas& bitmap);

  int ScrollPixels() const { return scroll_; }

 private:
  CChannelPlot* FindPlot(std::uint16_t channelId) const;

  const ChartLayout* layout_;
  std::vector<std::unique_ptr<CChannelPlot>> plots_;
  ChartGeometry geometry_;
  int labelColumn_ = kLabelColumnWidth;
  bool laidOut_ = false;
  bool advanced_ = false;        // the data time is known
  bool fullRepaintDue_ = false;  // the next DrawNewColumns redraws the whole bitmap
  int scroll_ = 0;
  int pendingShift_ = 0;
  double lastReadoutRefresh_ = 0.0;
};

}  // namespace quorvel
