/*
 * Places, draws and scrolls the plots of one chart view. LayoutCharts must run first: until it has
 * fixed the rectangles, DrawBitmap, DrawScreen and DrawNewColumns do nothing. Advance turns the
 * data time into scroll_ and adds the movement to pendingShift_. DrawNewColumns takes that shift
 * and paints the uncovered strip, or hands over to DrawBitmap when fullRepaintDue_ is set or the
 * shift spans the whole column. Both paths draw overlays last.
 */
#include "chart/ChartPlots.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace quorvel {
namespace {

std::uint16_t LockedChannelId(const CMeasureChannel& channel) {
  std::lock_guard guard(channel.Lock());
  return channel.id;
}

float LockedRate(const CMeasureChannel& channel) {
  std::lock_guard guard(channel.Lock());
  return channel.rate;
}

}  // namespace

// The strict comparison from 0 skips rates of 0 and keeps the first of equals: with rates 100, 200
// and 200 the second channel wins. An undescribed channel has a tiny rate above 0, so it wins only
// when no other rate is greater.
CMeasureChannel* ChooseTimeBase(std::span<CMeasureChannel* const> channels) {
  CMeasureChannel* best = nullptr;
  float bestRate = 0.0F;
  for (CMeasureChannel* channel : channels) {
    if (channel == nullptr) continue;
    const float rate = LockedRate(*channel);
    if (rate > bestRate) {
      best = channel;
      bestRate = rate;
    }
  }
  return best;
}

double ElapsedSeconds(const CMeasureChannel* timeBase) {
  if (timeBase == nullptr) return 0.0;
  const float rate = LockedRate(*timeBase);
  // Written as a negation so that a NaN rate is turned away too.
  if (!(rate > 0.0F)) return 0.0;
  // Double: a float's 24 bits of mantissa blur the scroll position by pixels after a few days.
  return static_cast<double>(timeBase->SampleCount()) / static_cast<double>(rate);
}

// Keeps the layout by address, so the layout must outlive this object. Ids are matched once, here:
// a channel described with another id later gains or loses no plot.
CChartPlots::CChartPlots(std::span<CMeasureChannel* const> channels, const ChartLayout& layout)
    : layout_(&layout) {
  for (CMeasureChannel* channel : channels) {
    if (channel == nullptr) continue;
    if (FindLayoutEntry(layout, LockedChannelId(*channel)) == nullptr) continue;
    plots_.push_back(std::make_unique<CChannelPlot>(*channel, layout));
  }
}

CChannelPlot* CChartPlots::FindPlot(std::uint16_t channelId) const {
  for (const auto& plot : plots_) {
    if (plot->ChannelId() == channelId) return plot.get();
  }
  return nullptr;
}

const CChannelPlot* CChartPlots::PlotFor(std::uint16_t channelId) const {
  return FindPlot(channelId);
}

ChartRect CChartPlots::LayoutCharts(ChartRect client, const TextMeasure* measure) {
  if (plots_.empty()) return {};
  const int valueHeight = TextExtentsFor(measure, layout_->scale).value.Height();
  int boxWidth = 0;
  // Reads labelColumn_ through this and boxWidth by reference, so a second run picks up the
  // measured widths.
  auto place = [this, &client, measure, valueHeight, &boxWidth] {
    geometry_ = LayoutChartGeometry(*layout_, client, labelColumn_, measure, boxWidth);
    for (const PlotPlacement& placement : geometry_.placements) {
      CChannelPlot* plot = FindPlot(placement.channelId);
      if (plot == nullptr) continue;  // the device lacks it: its space stays empty
      if (placement.kind == PlotKind::Box) {
        plot->LayoutBox(placement.rect, valueHeight);
      } else {
        plot->LayoutRow(placement.rect, placement.labelX, placement.labelY, layout_->scale,
                        placement.lines, placement.unitOffset);
      }
    }
  };
  // Back to the default width, so a column widened by an earlier layout does not carry over.
  labelColumn_ = kLabelColumnWidth;
  for (const auto& plot : plots_) plot->SetLabelColumn(labelColumn_);
  place();
  if (measure != nullptr) {
    // Names and tick labels share the column's height, so the column holds both side by side.
    int text = 0, ticks = 0, boxText = 0;
    for (const auto& plot : plots_) {
      text = std::max(text, plot->LabelTextWidth(*measure));
      ticks = std::max(ticks, plot->TickLabelWidth(*measure));
      boxText = std::max(boxText, plot->BoxTextWidth(*measure));
    }
    // A box as wide as its widest text, with a pixel on either side; values up to five digits.
    const int widestValue = measure->TextWidth("00000.0", ChartFont::Value);
    boxWidth = std::max(boxText, widestValue) + 2;
    const int need = client.left + 1 + text + kLabelGap + ticks + 1;
    // Raised to at least kLabelColumnWidth, because std::clamp needs a low bound that is not above
    // the high one, and a narrow client would break that.
    const int widest = std::max(kLabelColumnWidth, client.Width() / kMaxLabelColumnDivisor);
    const int column = std::clamp(need, kLabelColumnWidth, widest);
    // The first pass ran with boxWidth 0, so the measured box width calls for a second pass even
    // when the column stays as it was.
    if (column != labelColumn_ || boxWidth > 0) {
      labelColumn_ = column;
      for (const auto& plot : plots_) plot->SetLabelColumn(labelColumn_);
      place();  // the box strip starts past the wider column
    }
  }
  const TextExtent label = TextExtentsFor(measure, layout_->scale).label;
  for (const auto& plot : plots_) plot->FitTickLabels(label);
  laidOut_ = true;
  // Every curve position changed: whatever the view does next, the next tick redraws it all.
  fullRepaintDue_ = true;
  return geometry_.chartArea;
}

ChartRect CChartPlots::PlotColumn() const {
  const ChartRect& chart = geometry_.chartArea;
  return {labelColumn_, chart.top, chart.right, chart.bottom};
}

void CChartPlots::DrawBitmap(Canvas& bitmap) {
  if (!laidOut_) return;
  const ChartRect column = PlotColumn();
  bitmap.FillRect(column, kPlotBackground);
  // The newest sample sits at the right edge; older data scrolled off past the label column.
  const int right = geometry_.client.right;
  // Pixels of data that no longer fit in the column. With labelColumn_ 100 and right 900, scroll_
  // 300 gives -500, so the curve starts at x 600 with sample 0; scroll_ 1000 gives 200, so it
  // starts at x 100 with the data 200 pixels in.
  const int hidden = labelColumn_ + scroll_ - right;
  const int startX = hidden < 0 ? right - scroll_ : labelColumn_;
  const int firstPixel = hidden < 0 ? 0 : hidden;
  const int newestX = right - 1;
  auto rewind = [&](CChannelPlot& plot) {
    const double perSample = plot.PixelsPerSample();
    // The test keeps a zero or non-finite scale out of the division and the integer cast. At 0.5
    // pixels per sample, firstPixel 200 gives sample 400.
    const auto first = perSample > 0.0 && std::isfinite(perSample)
                           ? static_cast<std::int64_t>(firstPixel / perSample)
                           : std::int64_t{0};
    plot.RewindTo(first, startX);
  };
  for (const auto& plot : plots_) {
    if (!plot->IsCurve() || plot->Kind() == PlotKind::Overlay) continue;
    rewind(*plot);
    plot->DrawBackground(bitmap, labelColumn_, right, -scroll_);
    plot->DrawNewSamples(bitmap, newestX);
  }
  // Overlays lie over the bands and grid of their row.
  for (const auto& plot : plots_) {
    if (!plot->IsCurve() || plot->Kind() != PlotKind::Overlay) continue;
    rewind(*plot);
    plot->DrawNewSamples(bitmap, newestX);
  }
  // The repaint already shows everything up to scroll_; a shift left pending would make the next
  // tick paint its columns again.
  pendingShift_ = 0;
  fullRepaintDue_ = false;
}

void CChartPlots::DrawScreen(Canvas& screen) const {
  if (!laidOut_) return;
  const ChartRect& client = geometry_.client;
  const ChartRect& chart = geometry_.chartArea;
  screen.FillRect({client.left, client.top, labelColumn_, client.bottom}, kWhite);
  screen.FillRect({labelColumn_, chart.bottom, client.right, client.bottom}, kWhite);
  for (const auto& plot : plots_) {
    plot->DrawLabels(screen);
    plot->DrawReadout(screen);
  }
  screen.Line({labelColumn_, chart.bottom}, {labelColumn_, client.bottom}, kBlack, 1);
}

std::vector<ChartTextBox> CChartPlots::TextBoxes(const TextMeasure& measure) const {
  std::vector<ChartTextBox> boxes;
  for (const auto& plot : plots_) plot->AppendTextBoxes(measure, boxes);
  return boxes;
}

std::string CChartPlots::RowTooltip(int x, int y) const {
  // Only rows whose texts had to give way: elsewhere the chart shows everything already.
  const CChannelPlot* row = nullptr;
  for (const auto& plot : plots_) {
    const ChartRect& r = plot->Rect();
    if (plot->IsCurve() && plot->Kind() == PlotKind::Row && x >= r.left && x < r.right &&
        y >= r.top && y < r.bottom)
      row = plot.get();
  }
  if (row == nullptr) return {};
  bool reduced = false;
  std::vector<const CChannelPlot*> members;
  // Overlays are drawn in their row's rectangle, so equal rectangles find the whole group. One
  // member with fewer lines is enough to list them all.
  for (const auto& plot : plots_) {
    if (!plot->IsCurve() || !(plot->Rect() == row->Rect())) continue;
    members.push_back(plot.get());
    reduced = reduced || plot->Lines() != LabelLines::NameAndUnit;
  }
  if (!reduced) return {};
  std::string text;
  for (const CChannelPlot* plot : members) {
    if (!text.empty()) text += '\n';
    text += plot->Channel().Info().name + ": " + plot->ReadoutText() + ' ' + plot->Unit();
  }
  return text;
}

int CChartPlots::Advance(double elapsedSeconds) {
  const int oldScroll = scroll_;
  // Rounded from the total time, not added up per tick, so rounding errors do not build up: 10.4
  // pixels give 10 and 10.6 give 11.
  scroll_ = static_cast<int>(std::trunc(elapsedSeconds * kPixelsPerSecond + 0.5));
  // 0.0 stands for no refresh yet. After a refresh at 5.0 the next one comes on the first tick
  // past 6.0.
  if (lastReadoutRefresh_ == 0.0 || elapsedSeconds - 1.0 > lastReadoutRefresh_) {
    lastReadoutRefresh_ = elapsedSeconds;
    for (const auto& plot : plots_) plot->UpdateReadout();
  }
  if (!advanced_) {
    // The bitmap was drawn before the data time was known; draw it again for the real one.
    advanced_ = true;
    fullRepaintDue_ = true;
    return 0;
  }
  if (scroll_ <= oldScroll) return 0;
  const int shift = scroll_ - oldScroll;
  // Added up, not overwritten: two ticks of 3 and 4 pixels before one drawing uncover 7 columns.
  // The plots shift along, so their last drawn x stays in step with the scrolled bitmap.
  pendingShift_ += shift;
  for (const auto& plot : plots_) plot->ShiftLeft(shift);
  return shift;
}

ChartRect CChartPlots::DrawNewColumns(Canvas& bitmap) {
  if (!laidOut_) return {};
  const ChartRect column = PlotColumn();
  const int shift = pendingShift_;
  pendingShift_ = 0;
  if (fullRepaintDue_ || shift >= column.Width()) {
    DrawBitmap(bitmap);
    return column;
  }
  const int right = column.right;
  // The dirty area reaches back to the leftmost last point of the curves. LastX has to be read
  // here, before DrawNewSamples below draws further.
  int dirtyLeft = right - 1;
  for (const auto& plot : plots_) {
    if (plot->IsCurve()) dirtyLeft = std::min(dirtyLeft, plot->LastX());
  }
  if (shift > 0) {
    // With right 900 and a shift of 5, columns 895 to 899 were uncovered. They get their
    // background before any curve is drawn into them.
    const int newLeft = right - shift;
    dirtyLeft = std::min(dirtyLeft, newLeft);
    bitmap.FillRect({newLeft, column.top, right, column.bottom}, kPlotBackground);
    for (const auto& plot : plots_) {
      if (plot->Kind() != PlotKind::Overlay) plot->DrawBackground(bitmap, newLeft, right, -scroll_);
    }
  }
  for (const auto& plot : plots_) {
    if (plot->Kind() != PlotKind::Overlay) plot->DrawNewSamples(bitmap, right - 1);
  }
  for (const auto& plot : plots_) {
    if (plot->Kind() == PlotKind::Overlay) plot->DrawNewSamples(bitmap, right - 1);
  }
  // A curve's last point may have scrolled past the left edge, so the area is cut off at the label
  // column.
  return {std::max(dirtyLeft, column.left), column.top, right, column.bottom};
}

}  // namespace quorvel
