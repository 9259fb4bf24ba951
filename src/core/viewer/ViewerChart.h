// The measurement viewer's chart, window-free: the file's channels in the chart layout of its
// device family over a time range that can be zoomed and panned, one min/max stroke per pixel
// column, a time axis along the top with the sequences' GMT starts, and a cursor with the time
// and the value of every channel under it. Everything is drawn through the Canvas port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chart/AxisScaling.h"
#include "chart/Bands.h"
#include "chart/Canvas.h"
#include "chart/ChartGeometry.h"
#include "chart/ChartLayouts.h"
#include "viewer/MeasurementIndex.h"

namespace quorvel {

// A time range in seconds on the file's time axis.
struct ViewerRange {
  double from = 0;
  double to = 1;
  double Width() const { return to - from; }
  friend bool operator==(const ViewerRange&, const ViewerRange&) = default;
};

// The layout of a file: its identification's device type in the view style; a file without an
// identification record gets the default layout.
const ChartLayout& ViewerLayoutFor(const CMeasurementIndex& index, int viewStyle);

// "14:16:45" (with 'decimals' fractions of a second) of a time on the file's axis, in GMT.
std::string FormatViewerClock(const CMeasurementIndex& index, double t, int decimals);
// "31.03.2024" of a time on the file's axis, in GMT.
std::string FormatViewerDate(const CMeasurementIndex& index, double t);

class CViewerChart {
 public:
  // Height of the time axis strip at the top, before scaling.
  static constexpr double kTimeAxisHeight = 36.0;
  // The narrowest range one can zoom to: a few samples of the fastest channel.
  static constexpr double kMinSamplesVisible = 8.0;
  // A time tick label needs this much room.
  static constexpr int kMinTickSpacing = 110;

  // 'index' must outlive the chart.
  CViewerChart(const CMeasurementIndex& index, const ChartLayout& layout, std::uint16_t deviceType);

  const ChartLayout& Layout() const { return *layout_; }
  // Places the plots in 'client'; 'measure' widens the label column for long names.
  void LayoutChart(ChartRect client, const TextMeasure* measure = nullptr);
  const ChartGeometry& Geometry() const { return geometry_; }
  int LabelColumn() const { return labelColumn_; }
  // The pixel columns of the curves: from the label column to the right edge.
  ChartRect PlotColumn() const;
  int PlotColumns() const { return PlotColumn().Width(); }

  // ---- the visible time range ----
  ViewerRange Range() const { return range_; }
  ViewerRange FullRange() const;
  void SetRange(ViewerRange range);  // kept inside the file and no narrower than the minimum
  void FitAll() { range_ = FullRange(); }
  // Zooms by 'factor' (> 1 magnifies) keeping the time at pixel 'anchorX' where it is.
  void Zoom(double factor, int anchorX);
  // Moves the view by 'pixels' columns (positive: later times come into view).
  void Pan(double pixels);
  double TimeAtX(int x) const;
  // Pixel x of a time (may lie outside the plot column).
  double XOfTime(double t) const;

  // ---- the cursor ----
  void SetCursorX(std::optional<int> x);
  std::optional<double> CursorTime() const { return cursor_; }
  struct CursorValue {
    std::uint16_t channelId = 0;
    std::string name;
    std::string text;  // value and unit, or "-" where the channel has no sample there
  };
  // Time and the value of every channel of the file under the cursor, in file order.
  std::vector<CursorValue> CursorValues() const;

  // The whole chart: label column, plots, time axis, sequence marks, cursor.
  void Draw(Canvas& canvas) const;

  // The plot of a channel the layout names (tests look at its axis).
  struct Plot {
    const ViewerChannel* channel = nullptr;
    PlotKind kind = PlotKind::Row;
    ChartRect rect;
    int labelX = 0, labelY = 0;
    std::string name, unit;
    double fullScale = 0, axisMaximum = 0, axisMinimum = 0;
    int zeroY = 0;
    double pixelsPerRawUnit = 0;
    int decimals = 0;
    Rgb colour;
    int lineWidth = 1;
    std::vector<TickMark> ticks;
    std::vector<PlotBand> bands;
    int SampleY(std::uint16_t raw) const;
    double Physical(std::uint16_t raw) const { return fullScale * raw / kRawFullScale; }
  };
  const std::vector<Plot>& Plots() const { return plots_; }
  // A plot's value text of a raw sample ("-" without one).
  std::string ValueText(const Plot& plot, std::optional<std::uint16_t> raw) const;

 private:
  void PlacePlots();
  void DrawTimeAxis(Canvas& canvas) const;
  void DrawCurve(Canvas& canvas, const Plot& plot) const;
  std::optional<std::uint16_t> RawAtCursor(const ViewerChannel& channel) const;
  // Where the cursor's time is written on the time axis (x from, x to), without a cursor none.
  std::optional<std::pair<int, int>> CursorLabelSpan() const;
  std::string CursorClockText() const;

  const CMeasurementIndex* index_;
  const ChartLayout* layout_;
  std::uint16_t deviceType_;
  ChartRect client_;
  ChartGeometry geometry_;
  int labelColumn_ = kLabelColumnWidth;
  int axisHeight_ = 0;
  std::vector<Plot> plots_;
  ViewerRange range_;
  std::optional<double> cursor_;
  mutable std::vector<ColumnRange> columns_;  // scratch of Draw
};

}  // namespace quorvel
