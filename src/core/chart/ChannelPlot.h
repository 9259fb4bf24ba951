// The plot of one measurement channel: a curve in a row, a curve over another row, or a value box,
// drawn through the Canvas port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chart/AxisScaling.h"
#include "chart/Bands.h"
#include "chart/Canvas.h"
#include "chart/ChartGeometry.h"
#include "chart/ChartLayouts.h"
#include "chart/MeasureChannel.h"

namespace quorvel {

class CChannelPlot {
 public:
  // Takes axis, colour, width, kind and step-up flag from the first layout entry for the
  // channel's id (defaults without one). The channel must outlive the plot.
  CChannelPlot(const CMeasureChannel& channel, const ChartLayout& layout);

  // Placement; both re-read the channel's description and apply the unit step-up, which
  // therefore happens once however often the view lays out.
  // 'lines' says which texts fit at the name (none: the readout is hidden as well).
  void LayoutRow(const ChartRect& row, int labelX, int labelY, double chartScale,
                 LabelLines lines = LabelLines::NameAndUnit, int unitOffset = 0);
  // 'valueHeight' is the line height of the value font: the value sits centred in the box.
  void LayoutBox(const ChartRect& box, int valueHeight = 0);
  // Keeps every tick label's line inside the row (the top and bottom ones would reach into the
  // neighbouring rows' labels).
  void FitTickLabels(TextExtent label);
  // Every text DrawLabels and DrawReadout put on the screen, with the area each must keep to.
  void AppendTextBoxes(const TextMeasure& measure, std::vector<ChartTextBox>& out) const;
  // The wider of name, value and unit of a value box (0 for curves).
  int BoxTextWidth(const TextMeasure& measure) const;
  LabelLines Lines() const { return lines_; }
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
  LabelLines lines_ = LabelLines::NameAndUnit;
  ChartRect rect_;
  std::vector<TickMark> ticks_;
  std::vector<PlotBand> bands_;
  std::vector<int> yOfRaw_;  // y of every raw value for the current placement
};

}  // namespace quorvel
