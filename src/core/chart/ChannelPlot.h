// The plot of one measurement channel (a curve in a row, a curve over another row, or a value box)
// and the window-free half of the chart view: axis scaling, ticks, bands, layout geometry and the
// drawing of new samples, all through the Canvas port.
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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chart/Canvas.h"
#include "chart/ChannelCatalogue.h"
#include "chart/ChartLayouts.h"
#include "chart/MeasureChannel.h"

namespace quorvel {

// x that divides the label column (white, names and tick labels) from the plot column, unless a
// name and the tick labels beside it need more (then the column grows to hold them).
inline constexpr int kLabelColumnWidth = 80;
// Space between the widest name or unit and the tick labels of the label column.
inline constexpr int kLabelGap = 4;
// The label column never takes more than this share of the client width.
inline constexpr int kMaxLabelColumnDivisor = 3;
// The time axis runs at this speed; the newest sample sits at the right edge.
inline constexpr double kPixelsPerSecond = 20.0;
// Readout beside a curve, from the window's left edge.
inline constexpr int kCurveReadoutX = 90;
// Height of the bottom strip of value boxes and width of one box, before scaling.
inline constexpr double kBoxStripHeight = 50.0;
inline constexpr double kBoxWidth = 70.0;
inline constexpr int kBoxStripFirstLeft = 83;
inline constexpr int kRowGap = 3;  // between rows and between boxes
inline constexpr int kMaxTicks = 50;
inline constexpr int kMaxBands = 4;

inline constexpr Rgb kPlotBackground{0x80, 0x80, 0x80};
inline constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};
inline constexpr Rgb kBlack{0x00, 0x00, 0x00};

// Fill colour of a limit band by its kind; unknown kinds blend into the plot background.
Rgb BandColour(std::int32_t kind);

// WCAG contrast ratio of two colours (1 to 21).
double ContrastRatio(Rgb a, Rgb b);
// 'colour' as drawn on 'background': a shade of it dark (or light) enough to read (contrast 3:1 at
// least), unchanged when it already is. Yellow on white becomes olive, never another hue.
Rgb ReadableOn(Rgb colour, Rgb background);

// trunc(pixels × scale + 0.5): geometry that grows with the chart scale.
int ScaledPixels(double pixels, double scale);

// ---- axis scaling ----

struct TickMark {
  int y = 0;
  int labelY = 0;  // baseline of the label
  std::string label;
  friend bool operator==(const TickMark&, const TickMark&) = default;
};

struct TickChoice {
  float step = 0.0F;  // 0 when no step gives 20 pixels: no ticks at all
  int decimals = 0;
  std::vector<TickMark> marks;  // from the axis minimum upwards, the top tick last
};

// Ticks of a row from 'top' to 'bottom'. The spacing test measures a step against the axis
// maximum, and ticks start at the minimum, so rows that do not start at 0 keep their familiar
// labels.
TickChoice ChooseTicks(double axisMaximum, double axisMinimum, int top, int bottom,
                       double chartScale);
// Decimals that show both the step and the axis maximum.
int TickDecimals(float step, double axisMaximum);
// Decimals of a readout: 2 for spans up to 10, 1 up to 100, else 0.
int ReadoutDecimals(double span);
// Fixed-point text of the chart: "0" near zero, "0." for values that round to nothing.
std::string FormatAxisValue(double value, int decimals);
// The next larger unit ("mV" → "V", "uA" → "mA", "mA" → "A", "mL" → "L"), or none.
std::optional<std::string_view> StepUpUnit(std::string_view unit);

struct PlotBand {
  int highY = 0;
  int lowY = 0;  // may lie above highY: such a band counts but fills nothing
  Rgb colour;
  friend bool operator==(const PlotBand&, const PlotBand&) = default;
};

// Limit bands of a row clipped to it, at most kMaxBands. 'deviceFullScale' is the channel's full
// scale in the unit the bands are given in.
std::vector<PlotBand> BuildBands(std::span<const ChannelBand> bands, double deviceFullScale,
                                 double pixelsPerRawUnit, int zeroY, int top, int height);

// ---- layout geometry ----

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

// ---- the plot of one channel ----

class CChannelPlot {
 public:
  // Takes axis, colour, width, kind and step-up flag from the first layout entry for the
  // channel's id (defaults without one). The channel must outlive the plot.
  CChannelPlot(const CMeasureChannel& channel, const ChartLayout& layout);

  // Placement; both re-read the channel's description and apply the unit step-up, which
  // therefore happens once however often the view lays out.
  void LayoutRow(const ChartRect& row, int labelX, int labelY, double chartScale);
  void LayoutBox(const ChartRect& box);
  // The label column's width: the tick labels end there and the readout starts past it.
  void SetLabelColumn(int width);
  // Widths in the label column (0 for boxes and plots not placed): the wider of name and unit,
  // and the widest tick label.
  int LabelTextWidth(const TextMeasure& measure) const;
  int TickLabelWidth(const TextMeasure& measure) const;

  // Positions the reader so the next drawn sample is 'firstSample', drawn from 'startX'.
  void RewindTo(std::int64_t firstSample, int startX);
  // Stripe under the row, bands and dotted grid over [leftX, rightX); grid dots lie where
  // (x − dotOriginX) is a multiple of 4, so columns drawn later continue the pattern.
  void DrawBackground(Canvas& canvas, int leftX, int rightX, int dotOriginX) const;
  // Draws the samples stored since the last call, spread evenly from the last x to 'targetX';
  // samples sharing a pixel column become one vertical min–max stroke.
  void DrawNewSamples(Canvas& canvas, int targetX);
  void DrawLabels(Canvas& canvas) const;
  // Reads the newest sample into the readout text.
  void UpdateReadout();
  void DrawReadout(Canvas& canvas) const;
  // The view scrolled the bitmap left.
  void ShiftLeft(int pixels) { lastX_ -= pixels; }

  const CMeasureChannel& Channel() const { return *channel_; }
  std::uint16_t ChannelId() const { return info_.id; }
  PlotKind Kind() const { return kind_; }
  bool IsCurve() const { return isCurve_; }
  bool IsPlaced() const { return placed_; }
  double PixelsPerSample() const { return pixelsPerSample_; }
  double PixelsPerRawUnit() const { return pixelsPerRawUnit_; }
  // Shown unit, full scale and axis, after any step-up.
  const std::string& Unit() const { return unit_; }
  double FullScale() const { return fullScale_; }
  double AxisMaximum() const { return axisMaximum_; }
  double AxisMinimum() const { return axisMinimum_; }
  int Decimals() const { return decimals_; }
  int ZeroY() const { return zeroY_; }
  int LastX() const { return lastX_; }
  int LastY() const { return lastY_; }
  // y of a raw sample.
  int SampleY(std::uint32_t raw) const;
  const ChartRect& Rect() const { return rect_; }
  const ChartRect& ReadoutBox() const { return readoutBox_; }
  int ReadoutX() const { return readoutX_; }
  int ReadoutY() const { return readoutY_; }
  int LabelX() const { return labelX_; }
  int LabelY() const { return labelY_; }
  const std::string& ReadoutText() const { return readoutText_; }
  const std::vector<TickMark>& Ticks() const { return ticks_; }
  const std::vector<PlotBand>& Bands() const { return bands_; }
  Rgb Colour() const { return colour_; }
  int LineWidth() const { return lineWidth_; }

 private:
  void RefreshDescription();
  void PlaceCommon(const ChartRect& rect);

  const CMeasureChannel* channel_;
  CChannelReader reader_;
  // Copy of the description taken at placement: the receiving thread may describe the channel
  // again at any time, and the chart's step-up must not change what the channel stores.
  ChannelInfo info_;
  double axisMaximumEntry_ = 3300.0;  // as the layout gives it, in the device's unit
  double axisMinimumEntry_ = 0.0;
  Rgb colour_ = kBlack;
  int lineWidth_ = 1;
  PlotKind kind_ = PlotKind::Row;
  bool stepUp_ = false;

  bool isCurve_ = false;
  bool placed_ = false;
  std::string unit_;
  double fullScale_ = 0.0;
  double axisMaximum_ = 3300.0;
  double axisMinimum_ = 0.0;
  double pixelsPerSample_ = 0.0;
  double pixelsPerRawUnit_ = 0.0;
  std::uint32_t lastRaw_ = 0;
  int zeroY_ = 0;
  int lastX_ = 0;
  int lastY_ = 0;
  int top_ = 0;
  int height_ = 0;
  int readoutX_ = 0;
  int readoutY_ = 0;
  ChartRect readoutBox_;
  int decimals_ = 0;
  std::string readoutText_ = "0";
  int labelX_ = 0;
  int labelY_ = 0;
  int unitOffset_ = 0;  // unit baseline below the name baseline, at the chart's scale
  int labelColumn_ = kLabelColumnWidth;
  ChartRect rect_;
  std::vector<TickMark> ticks_;
  std::vector<PlotBand> bands_;
  std::vector<int> yOfRaw_;  // y of every raw value for the current placement
};

// ---- the plots of one chart view ----

// The channel with the greatest rate above 0 (the first of equals), or nullptr.
CMeasureChannel* ChooseTimeBase(std::span<CMeasureChannel* const> channels);
// Seconds of data of the time-base channel: its sample count / its rate; 0 without one.
float ElapsedSeconds(const CMeasureChannel* timeBase);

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
  int Advance(float elapsedSeconds);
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
  float lastReadoutRefresh_ = 0.0F;
};

}  // namespace quorvel
