/*
 * Draws by table lookup: placing a curve works out a y for every raw value, and drawing then only
 * looks up points and joins them. LayoutRow or LayoutBox has to come first, as the drawing methods
 * return at once on a plot that is not placed. RewindTo sets the reader and the pen position, and
 * each DrawNewSamples call carries both on from where the last one stopped. The number shown takes
 * its own path: UpdateReadout formats the newest sample into a text, which DrawReadout, and
 * DrawLabels for boxes, then print.
 */
#include "chart/ChannelPlot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace quorvel {
namespace {

constexpr double kMillisPerUnit = 1000.0;
constexpr int kUnitLineOffset = 14;  // unit baseline below the name baseline
// Used when LayoutBox is given no value height.
constexpr int kBoxReadoutHeight = 18;

}  // namespace

CChannelPlot::CChannelPlot(const CMeasureChannel& channel, const ChartLayout& layout)
    : channel_(&channel), reader_(channel), info_(channel.Info()) {
  if (const ChartLayoutEntry* entry = FindLayoutEntry(layout, info_.id)) {
    // The layout's limits are kept apart from the shown axis, so that every placement can start
    // again from the undivided numbers.
    axisMaximumEntry_ = entry->axisMaximum;
    axisMinimumEntry_ = entry->axisMinimum;
    colour_ = entry->colour;
    lineWidth_ = entry->lineWidth;
    kind_ = entry->kind;
    stepUp_ = entry->stepUp;
  }
  RefreshDescription();
  // The table has its full size from the start, so SampleY can index it before the first
  // placement; until then each y is 0.
  yOfRaw_.assign(kRawValues, 0);
}

void CChannelPlot::RefreshDescription() {
  info_ = channel_->Info();
  unit_ = info_.unit;
  fullScale_ = info_.fullScale;
  axisMaximum_ = axisMaximumEntry_;
  axisMinimum_ = axisMinimumEntry_;
  // Derived from the stored description every time, so a second layout cannot step twice.
  if (stepUp_) {
    // Unit, full scale and axis change together or not at all: with a larger unit an axis of 6000
    // becomes 6, and without one everything stays in the device's unit.
    if (const auto larger = StepUpUnit(info_.unit)) {
      unit_ = *larger;
      fullScale_ /= kMillisPerUnit;
      axisMaximum_ /= kMillisPerUnit;
      axisMinimum_ /= kMillisPerUnit;
    }
  }
  // A channel without a rate gets 0 here instead of a division by zero.
  pixelsPerSample_ = info_.rate > 0.0F ? kPixelsPerSecond / info_.rate : 0.0;
}

void CChannelPlot::LayoutRow(const ChartRect& row, int labelX, int labelY, double chartScale,
                             LabelLines lines, int unitOffset) {
  RefreshDescription();
  lines_ = lines;
  isCurve_ = true;
  placed_ = true;
  rect_ = row;
  labelX_ = labelX;
  labelY_ = labelY;
  top_ = row.top;
  height_ = row.Height();
  const double span = axisMaximum_ - axisMinimum_;
  if (span > 0.0) {
    // The zero line may lie outside the row. With an axis of 25 to 80 and a height of 110, a unit
    // takes 2 pixels, so zero lands 160 below the top, which is 50 below the bottom edge, and the
    // value 25 falls on that edge.
    zeroY_ = top_ + TruncPixels(axisMaximum_ * height_ / span + 0.5);
    // Full scale and span were divided by the same 1000 in a step-up, so the factor cancels and
    // the curve keeps its shape in either unit.
    pixelsPerRawUnit_ = fullScale_ * height_ / (span * kRawFullScale);
  } else {  // a degenerate axis draws everything on the bottom line
    zeroY_ = row.bottom;
    pixelsPerRawUnit_ = 0.0;
  }
  for (int raw = 0; raw < kRawValues; ++raw) {
    // Subtracted because y grows downwards. Values beyond the axis get a y beyond the row; nothing
    // is clamped here.
    yOfRaw_[static_cast<std::size_t>(raw)] = zeroY_ - TruncPixels(raw * pixelsPerRawUnit_);
  }
  unitOffset_ = unitOffset > 0 ? unitOffset : ScaledPixels(kUnitLineOffset, chartScale);
  readoutX_ = labelColumn_ + (kCurveReadoutX - kLabelColumnWidth);
  readoutY_ = labelY;
  decimals_ = ReadoutDecimals(span);
  // Has to follow the table's rebuild: the pen keeps its last value but needs that value's y in
  // the new placement.
  lastY_ = SampleY(lastRaw_);
  ticks_.clear();
  bands_.clear();
  if (kind_ != PlotKind::Overlay) {
    ticks_ = ChooseTicks(axisMaximum_, axisMinimum_, row.top, row.bottom, chartScale).marks;
    // The bands come from the stored description, so they go with its full scale and not with the
    // stepped-up one.
    bands_ = BuildBands(info_.bands, info_.fullScale, pixelsPerRawUnit_, zeroY_, top_, height_);
  }
}

void CChannelPlot::SetLabelColumn(int width) {
  labelColumn_ = width;
  // A box keeps its centred readout; the stored width then takes effect at the next LayoutRow.
  if (isCurve_) readoutX_ = labelColumn_ + (kCurveReadoutX - kLabelColumnWidth);
}

int CChannelPlot::LabelTextWidth(const TextMeasure& measure) const {
  if (!placed_ || !isCurve_) return 0;
  return std::max(measure.TextWidth(info_.name, ChartFont::Name),
                  measure.TextWidth(unit_, ChartFont::Label));
}

int CChannelPlot::TickLabelWidth(const TextMeasure& measure) const {
  int widest = 0;
  if (!placed_ || !isCurve_) return widest;
  for (const TickMark& tick : ticks_)
    widest = std::max(widest, measure.TextWidth(tick.label, ChartFont::Label));
  return widest;
}

void CChannelPlot::LayoutBox(const ChartRect& box, int valueHeight) {
  RefreshDescription();
  isCurve_ = false;
  placed_ = true;
  lines_ = LabelLines::NameAndUnit;
  rect_ = box;
  const int height = valueHeight > 0 ? valueHeight : kBoxReadoutHeight;
  readoutX_ = (box.left + box.right) / 2;
  // A box from 0 to 60 with a value height of 18 puts the text's top at 30 - 9 = 21, and the
  // readout box covers 21 to 39 over the box's whole width.
  readoutY_ = (box.top + box.bottom) / 2 - height / 2;
  readoutBox_ = {box.left, readoutY_, box.right, readoutY_ + height};
  decimals_ = ReadoutDecimals(axisMaximum_ - axisMinimum_);
  ticks_.clear();
  bands_.clear();
}

int CChannelPlot::SampleY(std::uint32_t raw) const {
  // Masking confines the index to the sample's own bits, so callers may pass a slot's value
  // unmasked.
  return yOfRaw_[raw & kRawSampleMask];
}

void CChannelPlot::RewindTo(std::int64_t firstSample, int startX) {
  reader_.Seek(firstSample);
  lastX_ = startX;
  // The pen takes the height of the value at the new position, so the first stroke does not slope
  // in from wherever the pen was before.
  lastRaw_ = reader_.Peek() & kRawSampleMask;
  lastY_ = SampleY(lastRaw_);
}

void CChannelPlot::DrawBackground(Canvas& canvas, int leftX, int rightX, int dotOriginX) const {
  // An overlay shares its row's rectangle, so a background painted for it could cover curves
  // already drawn there.
  if (!placed_ || !isCurve_ || kind_ == PlotKind::Overlay) return;
  PaintRowBackground(canvas, {.bottom = rect_.bottom, .bands = bands_, .ticks = ticks_}, leftX,
                     rightX, dotOriginX, rightX);
}

void CChannelPlot::DrawNewSamples(Canvas& canvas, int targetX) {
  if (!placed_ || !isCurve_) return;
  const std::int64_t position =
      reader_.BlockNumber() * SamplesPerBlock + reader_.Index() + 1;  // samples handed out
  std::int64_t pending = channel_->SampleCount() - position;
  // The pen stays where it is when nothing is new, so the next samples are spread over the whole
  // gap since the last drawn x.
  if (pending <= 0) return;

  // From x 10 to 14 with 8 samples pending, dx is 0.5 and the samples fall on columns 11, 11, 12,
  // 12, 13, 13, 14, 14. A target left of the pen gives 0, which stacks them all in the pen's
  // column.
  const double dx =
      targetX < lastX_ ? 0.0 : static_cast<double>(targetX - lastX_) / static_cast<double>(pending);
  ChartPoint pen{lastX_, lastY_};
  double xf = lastX_;
  int column = lastX_;
  lastX_ = targetX;

  const SampleSlot* run = nullptr;
  int runLength = 0;
  int inRun = 0;
  // Fetches runs only while samples are pending; a run that brings more is drawn whole, since
  // the reader has moved past it.
  auto next = [&](std::uint32_t& raw) {
    if (inRun == runLength) {
      if (pending <= 0) return false;
      runLength = reader_.ReadRun(run);
      inRun = 0;
      if (runLength <= 0) return false;
      // Drops below zero when samples arrived after the count was taken; the next fetch then ends
      // the drawing.
      pending -= runLength;
    }
    raw = run[inRun++] & kRawSampleMask;
    return true;
  };
  // Samples beyond the pending count must not run past the target.
  auto columnOf = [&](double x) {
    const int c = static_cast<int>(x + 0.5);
    return dx > 0.0 ? std::min(c, targetX) : c;
  };

  std::uint32_t raw = 0;
  if (!next(raw)) return;
  for (;;) {
    xf += dx;
    int nextColumn = columnOf(xf);
    if (nextColumn == column) {
      // All samples of this column collapse into one vertical stroke.
      std::uint32_t low = lastRaw_;
      // Both ends start from the last drawn value, so the stroke connects to the line that led
      // into this column.
      std::uint32_t high = lastRaw_;
      bool more = true;
      for (;;) {
        lastRaw_ = raw;
        low = std::min(low, raw);
        high = std::max(high, raw);
        more = next(raw);
        if (!more) break;
        xf += dx;
        nextColumn = columnOf(xf);
        if (nextColumn != column) break;
      }
      canvas.Line({column, SampleY(low)}, {column, SampleY(high)}, colour_, lineWidth_);
      // The pen leaves from the column's last sample, not from its minimum or maximum, so the next
      // line follows the order in time.
      pen = {column, SampleY(lastRaw_)};
      if (!more) {
        lastY_ = pen.y;
        return;
      }
    }
    // 'raw' is the first sample of a new column.
    lastRaw_ = raw;
    column = nextColumn;
    lastY_ = SampleY(raw);
    const ChartPoint point{column, lastY_};
    canvas.Line(pen, point, colour_, lineWidth_);
    pen = point;
    if (!next(raw)) return;
  }
}

void CChannelPlot::DrawLabels(Canvas& canvas) const {
  if (!placed_) return;
  if (isCurve_) {
    // The label column is white: light colours are drawn in a darker shade of themselves there.
    const Rgb onWhite = ReadableOn(colour_, kWhite);
    if (lines_ != LabelLines::None)
      canvas.Text(labelX_, labelY_, info_.name, ChartFont::Name, TextAlign::LeftBaseline, onWhite);
    if (lines_ == LabelLines::NameAndUnit)
      canvas.Text(labelX_, labelY_ + unitOffset_, unit_, ChartFont::Label, TextAlign::LeftBaseline,
                  onWhite);
    for (const TickMark& tick : ticks_) {
      canvas.Text(rect_.left + labelColumn_, tick.labelY, tick.label, ChartFont::Label,
                  TextAlign::RightBaseline, onWhite);
    }
    return;
  }
  const int centreX = (rect_.left + rect_.right) / 2;
  const Rgb onGrey = ReadableOn(colour_, kPlotBackground);
  // Clears the whole box, the old number included, which is why the readout is printed again
  // below.
  canvas.FillRect(rect_, kPlotBackground);
  canvas.Text(centreX, rect_.top, info_.name, ChartFont::Name, TextAlign::CentreTop, onGrey);
  canvas.Text(readoutX_, readoutY_, readoutText_, ChartFont::Value, TextAlign::CentreTop, onGrey);
  canvas.Text(centreX, rect_.bottom, unit_, ChartFont::Label, TextAlign::CentreBottom, onGrey);
}

void CChannelPlot::UpdateReadout() {
  std::uint32_t raw = 0;
  const std::int64_t count = channel_->SampleCount();
  if (count > 0) {
    // A reader of its own leaves reader_ alone, whose position marks what DrawNewSamples has still
    // to draw.
    CChannelReader newest(*channel_);
    newest.Seek(count);  // lands on the newest sample
    const SampleSlot* run = nullptr;
    const int length = newest.ReadRun(run);
    if (length > 0) raw = run[length - 1] & kRawSampleMask;
  }
  // Without samples raw is still 0 and the text shows zero. Half the raw full scale with a shown
  // full scale of 5 gives 2.5, rounded to the decimals set at placement.
  readoutText_ = FormatAxisValue(fullScale_ * raw / kRawFullScale, decimals_);
}

void CChannelPlot::DrawReadout(Canvas& canvas) const {
  if (!placed_) return;
  if (isCurve_) {
    // Nothing is cleared under a curve's readout, unlike a box's, so the caller has to restore the
    // plot there before a changed text is drawn.
    if (lines_ != LabelLines::None)
      canvas.Text(readoutX_, readoutY_, readoutText_, ChartFont::Readout, TextAlign::LeftBaseline,
                  ReadableOn(colour_, kPlotBackground));
    return;
  }
  canvas.FillRect(readoutBox_, kPlotBackground);
  canvas.Text(readoutX_, readoutY_, readoutText_, ChartFont::Value, TextAlign::CentreTop,
              ReadableOn(colour_, kPlotBackground));
}

void CChannelPlot::FitTickLabels(TextExtent label) {
  for (TickMark& tick : ticks_) {
    // With a row from 0 to 100, an ascent of 10 and a descent of 3, baselines are held within 10
    // to 97. In a row lower than one line the bottom limit wins, as it is applied last. LayoutRow
    // rebuilds the ticks, so this has to run again after it.
    tick.labelY = std::max(tick.labelY, rect_.top + label.ascent);
    tick.labelY = std::min(tick.labelY, rect_.bottom - label.descent);
  }
}

int CChannelPlot::BoxTextWidth(const TextMeasure& measure) const {
  if (!placed_ || isCurve_) return 0;
  // Measures the current readout text, so the result can change after UpdateReadout.
  return std::max({measure.TextWidth(info_.name, ChartFont::Name),
                   measure.TextWidth(readoutText_, ChartFont::Value),
                   measure.TextWidth(unit_, ChartFont::Label)});
}

void CChannelPlot::AppendTextBoxes(const TextMeasure& measure,
                                   std::vector<ChartTextBox>& out) const {
  if (!placed_) return;
  // Turns an anchor point into the rectangle the text covers. For the centred alignments
  // 'baseline' is really the top or bottom edge. Positions, fonts and alignments below must match
  // DrawLabels and DrawReadout, or the boxes describe texts that are drawn elsewhere.
  auto line = [&](int x, int baseline, const std::string& text, ChartFont font, TextAlign align,
                  const ChartRect& bounds) {
    const int width = measure.TextWidth(text, font);
    const TextExtent extent = measure.Extent(font);
    int left = x;
    int top = baseline - extent.ascent;
    if (align == TextAlign::RightBaseline) left = x - width;
    if (align == TextAlign::CentreTop || align == TextAlign::CentreBottom) left = x - width / 2;
    if (align == TextAlign::CentreTop) top = baseline;
    if (align == TextAlign::CentreBottom) top = baseline - extent.Height();
    out.push_back({{left, top, left + width, top + extent.Height()}, bounds, text});
  };
  if (!isCurve_) {
    const int centreX = (rect_.left + rect_.right) / 2;
    line(centreX, rect_.top, info_.name, ChartFont::Name, TextAlign::CentreTop, rect_);
    line(readoutX_, readoutY_, readoutText_, ChartFont::Value, TextAlign::CentreTop, rect_);
    line(centreX, rect_.bottom, unit_, ChartFont::Label, TextAlign::CentreBottom, rect_);
    return;
  }
  const ChartRect labels{rect_.left, rect_.top, rect_.left + labelColumn_, rect_.bottom};
  const ChartRect plot{rect_.left + labelColumn_, rect_.top, rect_.right, rect_.bottom};
  if (lines_ != LabelLines::None) {
    line(labelX_, labelY_, info_.name, ChartFont::Name, TextAlign::LeftBaseline, labels);
    // The readout lies beside the name but belongs to the plot area, so it is held to other bounds
    // than the labels.
    line(readoutX_, readoutY_, readoutText_, ChartFont::Readout, TextAlign::LeftBaseline, plot);
  }
  if (lines_ == LabelLines::NameAndUnit)
    line(labelX_, labelY_ + unitOffset_, unit_, ChartFont::Label, TextAlign::LeftBaseline, labels);
  for (const TickMark& tick : ticks_) {
    line(rect_.left + labelColumn_, tick.labelY, tick.label, ChartFont::Label,
         TextAlign::RightBaseline, labels);
  }
}

}  // namespace quorvel
