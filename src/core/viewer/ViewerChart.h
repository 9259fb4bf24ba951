// The measurement viewer's chart, window-free: every channel of the file as a curve row (in the
// order, colours and axes of its device family's chart layout where that names it), over a time
// range that can be zoomed and panned, one min/max stroke per pixel column, a time axis along the
// top with the sequences' GMT starts, and a cursor with the time and the value of every channel
// under it. Everything is drawn through the Canvas port.
//
// The time axis: long gaps between recordings are shortened to kGapShare of the mean recording,
// so every sequence keeps its width; the axis marks each shortened gap with its real length.
// "Axis seconds" are time with those gaps shortened; they equal the file's time up to the first
// shortened gap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chart/AxisScaling.h"
#include "chart/Bands.h"
#include "chart/Canvas.h"
#include "chart/ChartGeometry.h"
#include "chart/ChartLayouts.h"
#include "viewer/MeasurementIndex.h"

namespace quorvel {

// A range in axis seconds.
struct ViewerRange {
  double from = 0;
  double to = 1;
  double Width() const { return to - from; }
  friend bool operator==(const ViewerRange&, const ViewerRange&) = default;
};

// The layout of a file: its identification's device type in the view style; a file without an
// identification record gets the default layout.
const ChartLayout& ViewerLayoutFor(const CMeasurementIndex& index, int viewStyle);
// The device type of the file's identification record, 0 without one.
std::uint16_t ViewerDeviceType(const CMeasurementIndex& index);

// "14:16:45" (with 'decimals' fractions of a second) of a time on the file's axis, in GMT.
std::string FormatViewerClock(const CMeasurementIndex& index, double t, int decimals);
// "31.03.2024" of a time on the file's axis, in GMT.
std::string FormatViewerDate(const CMeasurementIndex& index, double t);
// The title of an exported chart: device, serial number, file name and the time range shown,
// "VOQ · Serial No. 4711 · 65a1b2c3.mts · 01.03.2026 22:00:00 – 03.03.2026 22:10:00 GMT".
std::string ViewerTitle(const CMeasurementIndex& index, std::string_view fileName, double from,
                        double to);
// A length of time as a person reads it: "2 d 23 h", "5 h 12 min", "12 min", "45 s".
std::string FormatSpan(double seconds);

class CViewerChart {
 public:
  // Height of the time axis strip at the top, before scaling.
  static constexpr double kTimeAxisHeight = 36.0;
  // The narrowest range one can zoom to: a few samples of the fastest channel.
  static constexpr double kMinSamplesVisible = 8.0;
  // A time tick label needs this much room.
  static constexpr int kMinTickSpacing = 110;
  // A gap between recordings longer than this share of their mean length is shortened to it.
  static constexpr double kGapShare = 0.2;

  // 'index' must outlive the chart. 'familyLayout' gives the rows' order, colours and axes.
  CViewerChart(const CMeasurementIndex& index, const ChartLayout& familyLayout,
               std::uint16_t deviceType);
  CViewerChart(const CViewerChart&) = delete;
  CViewerChart& operator=(const CViewerChart&) = delete;

  // The chart's own layout: a row (or an overlay) for every channel of the file, and no more.
  const ChartLayout& Layout() const { return layout_; }
  // Places the plots in 'client'; 'measure' widens the label column for long names and stacks
  // the texts by the fonts' metrics.
  void LayoutChart(ChartRect client, const TextMeasure* measure = nullptr);
  const ChartGeometry& Geometry() const { return geometry_; }
  int LabelColumn() const { return labelColumn_; }
  // The pixel columns of the curves: from the label column to the right edge.
  ChartRect PlotColumn() const;
  int PlotColumns() const { return PlotColumn().Width(); }
  // The strip of the time axis above the rows.
  ChartRect TimeAxis() const;

  // ---- the time axis ----
  // A gap between recordings drawn shorter than it lasted.
  struct AxisBreak {
    double from = 0, to = 0;  // the gap's times (end of one recording, start of the next)
    double axisFrom = 0;      // where it begins on the axis
    double axisWidth = 0;     // the axis seconds it is drawn in
  };
  const std::vector<AxisBreak>& Breaks() const { return breaks_; }
  double AxisOfTime(double t) const;
  double TimeOfAxis(double a) const;

  // ---- the visible range, in axis seconds ----
  ViewerRange Range() const { return range_; }
  ViewerRange FullRange() const;
  void SetRange(ViewerRange range);  // kept inside the file and no narrower than the minimum
  void FitAll() { range_ = FullRange(); }
  // The file's times at the left and right edge.
  std::pair<double, double> VisibleTimes() const;
  // Zooms by 'factor' (> 1 magnifies) keeping the time at pixel 'anchorX' where it is.
  void Zoom(double factor, int anchorX);
  // Moves the view by 'pixels' columns (positive: later times come into view).
  void Pan(double pixels);
  // The file's time at pixel x, and the pixel x of a time (may lie outside the plot column).
  double TimeAtX(int x) const;
  double XOfTime(double t) const;

  // ---- the cursor ----
  void SetCursorX(std::optional<int> x);
  // The file's time under the cursor.
  std::optional<double> CursorTime() const;
  struct CursorValue {
    std::uint16_t channelId = 0;
    std::string name;
    std::string text;  // value and unit, or "-" where the channel has no sample there
  };
  // Time and the value of every channel of the file under the cursor, in file order.
  std::vector<CursorValue> CursorValues() const;

  // One curve row or overlay.
  struct Plot {
    const ViewerChannel* channel = nullptr;
    PlotKind kind = PlotKind::Row;
    ChartRect rect;
    int labelX = 0, labelY = 0, unitOffset = 0;
    LabelLines lines = LabelLines::NameAndUnit;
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
  const Plot* PlotFor(std::uint16_t channelId) const;
  // A plot's value text of a raw sample ("-" without one).
  std::string ValueText(const Plot& plot, std::optional<std::uint16_t> raw) const;

  // A curve as drawn, inside its row: one vertical stroke per pixel column that has samples, and
  // where the samples lie further apart than the columns, a line from one to the next (never
  // across a gap between recordings); where the values leave the axis, the columns they leave it
  // in.
  struct Stroke {
    ChartPoint from, to;
  };
  struct ScaleExit {
    int left = 0, right = 0;  // columns, right exclusive
    bool above = false;       // above the axis maximum (else below the minimum)
  };
  struct Curve {
    std::vector<Stroke> strokes;
    std::vector<ScaleExit> exits;
  };
  Curve CurveOf(const Plot& plot) const;
  // Height of the mark along a row's edge where a curve leaves the scale.
  int ExitMarkHeight() const;

  // Every text of the chart where it is drawn, and the area it must stay in.
  struct Text {
    int x = 0, y = 0;
    std::string text;
    ChartFont font = ChartFont::Label;
    TextAlign align = TextAlign::LeftBaseline;
    Rgb colour;
    ChartRect rect;            // the text's box
    ChartRect bounds;          // where it must stay
    std::optional<Rgb> field;  // drawn on a field of this colour
  };
  std::vector<Text> Texts(const TextMeasure* measure = nullptr) const;

  // The whole chart: label column, plots, time axis, sequence marks, gaps, cursor.
  void Draw(Canvas& canvas, const TextMeasure* measure = nullptr) const;

 private:
  void BuildRows(const ChartLayout& family);
  void BuildTimeAxis();
  void PlacePlots(const TextMeasure* measure);
  void ColumnsOf(const ViewerChannel& channel, std::vector<ColumnRange>& out) const;
  std::optional<std::uint16_t> RawAtCursor(const ViewerChannel& channel) const;
  double AxisPerPixel() const;
  // The clock ticks of the visible range: x and label.
  std::vector<std::pair<int, std::string>> ClockTicks() const;
  double XOfAxis(double a) const;

  const CMeasurementIndex* index_;
  std::uint16_t deviceType_;
  std::vector<ChartLayoutEntry> entries_;
  ChartLayout layout_;
  std::vector<AxisBreak> breaks_;
  ChartRect client_;
  ChartGeometry geometry_;
  int labelColumn_ = kLabelColumnWidth;
  int axisHeight_ = 0;
  std::vector<Plot> plots_;
  ViewerRange range_;
  std::optional<double> cursor_;  // axis seconds
};

}  // namespace quorvel
