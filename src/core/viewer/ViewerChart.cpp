#include "viewer/ViewerChart.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "chart/ChannelCatalogue.h"
#include "devices/DeviceCatalogue.h"
#include "text/NumberText.h"

namespace quorvel {
namespace {

constexpr double kMillisPerUnit = 1000.0;
constexpr int kGridDotSpacing = 4;
constexpr int kStripeTopGap = 1;
constexpr int kStripeBottomGap = 3;
constexpr int kUnitLineOffset = 14;
constexpr int kReadoutGap = kCurveReadoutX - kLabelColumnWidth;
constexpr int kTickLength = 4;
constexpr int kSequenceLabelGap = 8;
constexpr int kMinSequenceLineSpacing = 24;
constexpr int kCursorDash = 3;
constexpr double kWheelZoomLimit = 1e-9;
constexpr int kSecondsPerDay = 86400;

constexpr Rgb kSequenceColour{0x00, 0x40, 0xC0};
constexpr Rgb kCursorColour{0xFF, 0xFF, 0xFF};
constexpr Rgb kCursorLabel{0xFF, 0xFF, 0xE0};

// Steps of the time axis, in seconds: round numbers of the clock.
constexpr std::array<double, 28> kTimeSteps = {
    0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1,  0.2,  0.5,  1,     2,     5,     10,    15,
    30,    60,    120,   300,  600,  900,  1800, 3600, 7200, 10800, 21600, 43200, 86400, 604800};

struct Civil {
  int year;
  unsigned month, day;
};

// Date of days since 1970-01-01 (H. Hinnant's algorithm).
Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2)), m, d};
}

std::string Two(long long v) {
  return FormatInteger(v, 2);
}

void DottedVertical(Canvas& canvas, int x, int top, int bottom, Rgb colour) {
  for (int y = top; y < bottom; y += 2 * kCursorDash)
    canvas.Line({x, y}, {x, std::min(y + kCursorDash - 1, bottom - 1)}, colour, 1);
}

}  // namespace

const ChartLayout& ViewerLayoutFor(const CMeasurementIndex& index, int viewStyle) {
  const ReportData& r = index.Report();
  const std::uint16_t type =
      r.hasIdentification
          ? static_cast<std::uint16_t>(r.identification[0] | r.identification[1] << 8)
          : 0;
  return ChooseChartLayout(type, viewStyle);
}

std::string FormatViewerClock(const CMeasurementIndex& index, double t, int decimals) {
  const double absolute = static_cast<double>(index.OriginUnixSeconds()) + t;
  const double scale = std::pow(10.0, decimals);
  const auto ticks = static_cast<long long>(std::floor(absolute * scale + 0.5));
  const auto units = static_cast<long long>(scale);
  long long seconds = ticks / units;
  long long fraction = ticks % units;
  if (fraction < 0) {
    fraction += units;
    --seconds;
  }
  long long inDay = seconds % kSecondsPerDay;
  if (inDay < 0) inDay += kSecondsPerDay;
  std::string text = Two(inDay / 3600) + ":" + Two(inDay / 60 % 60) + ":" + Two(inDay % 60);
  if (decimals > 0) text += "." + FormatInteger(fraction, decimals);
  return text;
}

std::string FormatViewerDate(const CMeasurementIndex& index, double t) {
  const auto seconds =
      static_cast<std::int64_t>(std::floor(static_cast<double>(index.OriginUnixSeconds()) + t));
  std::int64_t days = seconds / kSecondsPerDay;
  if (seconds % kSecondsPerDay < 0) --days;
  const Civil c = CivilFromDays(days);
  return Two(c.day) + "." + Two(c.month) + "." + FormatInteger(c.year, 4);
}

CViewerChart::CViewerChart(const CMeasurementIndex& index, const ChartLayout& layout,
                           std::uint16_t deviceType)
    : index_(&index), layout_(&layout), deviceType_(deviceType) {
  range_ = FullRange();
}

int CViewerChart::Plot::SampleY(std::uint16_t raw) const {
  return zeroY - TruncPixels(raw * pixelsPerRawUnit);
}

ViewerRange CViewerChart::FullRange() const {
  ViewerRange full{index_->TimeStart(), index_->TimeEnd()};
  if (!(full.to > full.from)) full.to = full.from + 1;
  return full;
}

void CViewerChart::SetRange(ViewerRange range) {
  const ViewerRange full = FullRange();
  double fastest = 0;
  for (const ViewerChannel& c : index_->Channels()) fastest = std::max<double>(fastest, c.rate);
  const double narrowest =
      std::min(full.Width(), fastest > 0 ? kMinSamplesVisible / fastest : full.Width());
  double width = std::clamp(range.Width(), narrowest, full.Width());
  if (!std::isfinite(width)) width = full.Width();
  const double centre = std::isfinite(range.from + range.to) ? (range.from + range.to) / 2
                                                             : (full.from + full.to) / 2;
  double from = std::clamp(centre - width / 2, full.from, full.to - width);
  range_ = {from, from + width};
}

ChartRect CViewerChart::PlotColumn() const {
  const ChartRect& chart = geometry_.chartArea;
  return {labelColumn_, chart.top, client_.right, chart.bottom};
}

double CViewerChart::TimeAtX(int x) const {
  const int columns = std::max(PlotColumns(), 1);
  return range_.from + (x - labelColumn_) * range_.Width() / columns;
}

double CViewerChart::XOfTime(double t) const {
  const int columns = std::max(PlotColumns(), 1);
  return labelColumn_ + (t - range_.from) * columns / range_.Width();
}

void CViewerChart::Zoom(double factor, int anchorX) {
  if (!(factor > kWheelZoomLimit) || !std::isfinite(factor)) return;
  const double anchor = TimeAtX(anchorX);
  const double width = range_.Width() / factor;
  const double share = (anchor - range_.from) / range_.Width();
  const ViewerRange before = range_;
  SetRange({anchor - share * width, anchor - share * width + width});
  // Held at a limit the range would drift towards the middle; keep the anchor still instead.
  if (range_.Width() == before.Width()) range_ = before;
}

void CViewerChart::Pan(double pixels) {
  const double seconds = pixels * range_.Width() / std::max(PlotColumns(), 1);
  SetRange({range_.from + seconds, range_.to + seconds});
}

void CViewerChart::SetCursorX(std::optional<int> x) {
  const ChartRect column = PlotColumn();
  if (!x || *x < column.left || *x >= column.right) {
    cursor_.reset();
    return;
  }
  cursor_ = TimeAtX(*x);
}

void CViewerChart::LayoutChart(ChartRect client, const TextMeasure* measure) {
  client_ = client;
  axisHeight_ = ScaledPixels(kTimeAxisHeight, layout_->scale);
  labelColumn_ = kLabelColumnWidth;
  PlacePlots();
  if (measure != nullptr) {
    int text = 0, ticks = 0;
    for (const Plot& plot : plots_) {
      if (plot.kind == PlotKind::Box) continue;
      text = std::max({text, measure->TextWidth(plot.name, ChartFont::Name),
                       measure->TextWidth(plot.unit, ChartFont::Label)});
      for (const TickMark& tick : plot.ticks)
        ticks = std::max(ticks, measure->TextWidth(tick.label, ChartFont::Label));
    }
    const int need = client.left + 1 + text + kLabelGap + ticks + 1;
    const int widest = std::max(kLabelColumnWidth, client.Width() / kMaxLabelColumnDivisor);
    const int column = std::clamp(need, kLabelColumnWidth, widest);
    if (column != labelColumn_) {
      labelColumn_ = column;
      PlacePlots();
    }
  }
}

void CViewerChart::PlacePlots() {
  ChartRect below = client_;
  below.top += axisHeight_;
  geometry_ = LayoutChartGeometry(*layout_, below, labelColumn_);
  plots_.clear();
  const ChannelBandTable* bandTable = ChannelBandTableFor(deviceType_);
  for (const PlotPlacement& placement : geometry_.placements) {
    const ViewerChannel* channel = index_->FindChannel(placement.channelId);
    if (channel == nullptr) continue;  // the file lacks it: its space stays empty
    const ChartLayoutEntry& entry = layout_->entries[placement.entryIndex];
    Plot plot;
    plot.channel = channel;
    plot.kind = placement.kind;
    plot.rect = placement.rect;
    plot.labelX = placement.labelX;
    plot.labelY = placement.labelY;
    plot.name = std::string(ChannelName(channel->id));
    plot.unit = std::string(UnitText(channel->unitType));
    plot.fullScale = channel->fullScale;
    plot.axisMaximum = entry.axisMaximum;
    plot.axisMinimum = entry.axisMinimum;
    plot.colour = entry.colour;
    plot.lineWidth = entry.lineWidth;
    if (entry.stepUp) {
      if (const auto larger = StepUpUnit(plot.unit)) {
        plot.unit = *larger;
        plot.fullScale /= kMillisPerUnit;
        plot.axisMaximum /= kMillisPerUnit;
        plot.axisMinimum /= kMillisPerUnit;
      }
    }
    const double span = plot.axisMaximum - plot.axisMinimum;
    plot.decimals = ReadoutDecimals(span);
    if (plot.kind != PlotKind::Box) {
      const ChartRect& row = plot.rect;
      const int height = row.Height();
      if (span > 0.0) {
        plot.zeroY = row.top + TruncPixels(plot.axisMaximum * height / span + 0.5);
        plot.pixelsPerRawUnit = plot.fullScale * height / (span * kRawFullScale);
      } else {
        plot.zeroY = row.bottom;
      }
      if (plot.kind == PlotKind::Row) {
        plot.ticks =
            ChooseTicks(plot.axisMaximum, plot.axisMinimum, row.top, row.bottom, layout_->scale)
                .marks;
        if (bandTable != nullptr)
          plot.bands = BuildBands(bandTable->BandsFor(channel->id), channel->fullScale,
                                  plot.pixelsPerRawUnit, plot.zeroY, row.top, height);
      }
    }
    plots_.push_back(std::move(plot));
  }
}

std::optional<std::uint16_t> CViewerChart::RawAtCursor(const ViewerChannel& channel) const {
  if (!cursor_) return std::nullopt;
  // Half a column either side, and never less than half a sample period.
  const double tolerance =
      std::max(range_.Width() / std::max(PlotColumns(), 1), 1.0 / channel.rate) / 2;
  return index_->SampleAt(channel, *cursor_, tolerance);
}

std::string CViewerChart::ValueText(const Plot& plot, std::optional<std::uint16_t> raw) const {
  if (!raw) return "-";
  return FormatAxisValue(plot.Physical(*raw), plot.decimals);
}

std::vector<CViewerChart::CursorValue> CViewerChart::CursorValues() const {
  std::vector<CursorValue> values;
  for (const ViewerChannel& channel : index_->Channels()) {
    CursorValue v;
    v.channelId = channel.id;
    v.name = std::string(ChannelName(channel.id));
    const std::optional<std::uint16_t> raw = RawAtCursor(channel);
    const Plot* shown = nullptr;
    for (const Plot& plot : plots_)
      if (plot.channel == &channel) shown = &plot;
    if (!raw) {
      v.text = "-";
    } else if (shown != nullptr) {
      v.text = ValueText(*shown, raw) + " " + shown->unit;
    } else {
      const double value = channel.fullScale * *raw / kRawFullScale;
      v.text = FormatAxisValue(value, ReadoutDecimals(channel.fullScale)) + " " +
               std::string(UnitText(channel.unitType));
    }
    values.push_back(std::move(v));
  }
  return values;
}

void CViewerChart::DrawCurve(Canvas& canvas, const Plot& plot) const {
  const ChartRect column = PlotColumn();
  index_->ColumnRanges(*plot.channel, range_.from, range_.to, column.Width(), columns_);
  const ColumnRange* previous = nullptr;
  for (int i = 0; i < column.Width(); ++i) {
    const ColumnRange& r = columns_[static_cast<std::size_t>(i)];
    if (!r.any) {
      previous = nullptr;  // a gap between sequences stays open
      continue;
    }
    std::uint16_t low = r.low, high = r.high;
    // Reach over to the neighbour's stroke so the curve stays one line.
    if (previous != nullptr) {
      low = std::min(low, previous->high);
      high = std::max(high, previous->low);
    }
    const int x = column.left + i;
    canvas.Line({x, plot.SampleY(low)}, {x, plot.SampleY(high)}, plot.colour, plot.lineWidth);
    previous = &r;
  }
}

std::optional<std::pair<int, int>> CViewerChart::CursorLabelSpan() const {
  if (!cursor_) return std::nullopt;
  const ChartRect column = PlotColumn();
  const int x = static_cast<int>(std::lround(XOfTime(*cursor_)));
  const int height = ChartFontHeight(ChartFont::Label, layout_->scale);
  const int half = static_cast<int>(CursorClockText().size()) * height / 4 + 2;
  const int centre = std::clamp(x, column.left + half, column.right - half);
  return std::pair{centre - half, centre + half};
}

std::string CViewerChart::CursorClockText() const {
  return cursor_ ? FormatViewerClock(*index_, *cursor_, 3) : std::string();
}

void CViewerChart::DrawTimeAxis(Canvas& canvas) const {
  const std::optional<std::pair<int, int>> cursorLabel = CursorLabelSpan();
  const ChartRect column = PlotColumn();
  const int top = client_.top;
  const int bottom = top + axisHeight_;
  const int lineHeight = ChartFontHeight(ChartFont::Label, layout_->scale);
  canvas.FillRect({client_.left, top, client_.right, bottom}, kWhite);
  canvas.Line({column.left, bottom - 1}, {client_.right - 1, bottom - 1}, kBlack, 1);
  // The date of the left edge and the time zone, in the label column.
  canvas.Text(client_.left + 2, top + lineHeight, FormatViewerDate(*index_, range_.from),
              ChartFont::Label, TextAlign::LeftBaseline, kBlack);
  canvas.Text(client_.left + 2, top + 2 * lineHeight + 2, "GMT", ChartFont::Label,
              TextAlign::LeftBaseline, kBlack);

  const double perPixel = range_.Width() / std::max(column.Width(), 1);
  double step = kTimeSteps.back();
  for (double s : kTimeSteps) {
    if (s / perPixel >= kMinTickSpacing) {
      step = s;
      break;
    }
  }
  // A view wider than the largest step allows (years of samples) takes whole multiples of it, so
  // a paint never draws more ticks than the axis has room for.
  if (step / perPixel < kMinTickSpacing) step *= std::ceil(kMinTickSpacing * perPixel / step);
  int decimals = 0;
  for (double s = step; s < 1.0 - 1e-12 && decimals < 3; s *= 10) ++decimals;
  // Ticks sit on round clock times of GMT; counted, since adding a step to a large time can
  // leave it unchanged.
  const double origin = static_cast<double>(index_->OriginUnixSeconds());
  const double lastTick = std::floor((origin + range_.to) / step);
  for (double n = std::ceil((origin + range_.from) / step); n <= lastTick; ++n) {
    const double t = n * step - origin;
    const int x = static_cast<int>(std::lround(XOfTime(t)));
    if (x < column.left || x >= column.right) continue;
    canvas.Line({x, bottom - 1 - kTickLength}, {x, bottom - 1}, kBlack, 1);
    // Whole days are named by their date.
    const std::string label = step >= kSecondsPerDay ? FormatViewerDate(*index_, t + 0.5)
                                                     : FormatViewerClock(*index_, t, decimals);
    // Labels stay whole and clear of the date in the label column.
    const int half = static_cast<int>(label.size()) * lineHeight / 4;
    if (x - half < column.left || x + half >= client_.right) continue;
    if (cursorLabel && x + half + kLabelGap > cursorLabel->first &&
        x - half - kLabelGap < cursorLabel->second)
      continue;  // the cursor's time stands there
    canvas.Text(x, top + 1, label, ChartFont::Label, TextAlign::CentreTop, kBlack);
  }

  // Sequence starts: a mark on the axis, a line through the plots while they stand apart (close
  // together they would hide the curves), and the time where it fits.
  std::vector<int> marks;
  for (const ViewerSequence& sequence : index_->Sequences()) {
    const double xf = XOfTime(sequence.start);
    if (xf >= column.left && xf < column.right) marks.push_back(static_cast<int>(xf));
  }
  std::vector<int> sorted = marks;
  std::sort(sorted.begin(), sorted.end());
  int closest = column.Width();
  for (std::size_t i = 1; i < sorted.size(); ++i)
    closest = std::min(closest, sorted[i] - sorted[i - 1]);
  const bool apart = closest >= kMinSequenceLineSpacing;
  int freeFrom = column.left;
  std::size_t m = 0;
  for (const ViewerSequence& sequence : index_->Sequences()) {
    const double xf = XOfTime(sequence.start);
    if (xf < column.left || xf >= column.right) continue;
    const int x = marks[m++];
    canvas.Line({x, top + lineHeight + 2}, {x, bottom - 1}, kSequenceColour, apart ? 2 : 1);
    if (apart) DottedVertical(canvas, x, bottom, geometry_.chartArea.bottom, kSequenceColour);
    const std::string text = FormatSequenceTime(sequence.words);
    const int room = static_cast<int>(text.size()) * lineHeight / 2 + kSequenceLabelGap;
    if (x + 3 >= freeFrom && x + room < client_.right) {
      canvas.Text(x + 3, bottom - 3, text, ChartFont::Label, TextAlign::LeftBaseline,
                  kSequenceColour);
      freeFrom = x + room;
    }
  }
}

void CViewerChart::Draw(Canvas& canvas) const {
  const ChartRect& chart = geometry_.chartArea;
  const ChartRect column = PlotColumn();
  canvas.FillRect(client_, kWhite);
  canvas.FillRect(column, kPlotBackground);
  for (const Plot& plot : plots_) {
    if (plot.kind != PlotKind::Row) continue;
    canvas.FillRect({column.left, plot.rect.bottom + kStripeTopGap, column.right,
                     plot.rect.bottom + kStripeBottomGap},
                    kWhite);
    for (const PlotBand& band : plot.bands)
      if (band.lowY > band.highY)
        canvas.FillRect({column.left, band.highY, column.right, band.lowY}, band.colour);
    for (const TickMark& tick : plot.ticks)
      for (int x = column.left; x < column.right; x += kGridDotSpacing)
        canvas.Pixel(x, tick.y, kBlack);
  }
  for (PlotKind kind : {PlotKind::Row, PlotKind::Overlay})
    for (const Plot& plot : plots_)
      if (plot.kind == kind) DrawCurve(canvas, plot);

  DrawTimeAxis(canvas);

  const int unitOffset = ScaledPixels(kUnitLineOffset, layout_->scale);
  for (const Plot& plot : plots_) {
    const std::optional<std::uint16_t> raw = RawAtCursor(*plot.channel);
    if (plot.kind == PlotKind::Box) {
      const int centreX = (plot.rect.left + plot.rect.right) / 2;
      canvas.FillRect(plot.rect, kPlotBackground);
      canvas.Text(centreX, plot.rect.top, plot.name, ChartFont::Name, TextAlign::CentreTop,
                  plot.colour);
      canvas.Text(centreX, (plot.rect.top + plot.rect.bottom) / 2 - 9, ValueText(plot, raw),
                  ChartFont::Value, TextAlign::CentreTop, plot.colour);
      canvas.Text(centreX, plot.rect.bottom, plot.unit, ChartFont::Label, TextAlign::CentreBottom,
                  plot.colour);
      continue;
    }
    const Rgb onWhite = ReadableOn(plot.colour, kWhite);
    canvas.Text(plot.labelX, plot.labelY, plot.name, ChartFont::Name, TextAlign::LeftBaseline,
                onWhite);
    canvas.Text(plot.labelX, plot.labelY + unitOffset, plot.unit, ChartFont::Label,
                TextAlign::LeftBaseline, onWhite);
    for (const TickMark& tick : plot.ticks)
      canvas.Text(labelColumn_, tick.labelY, tick.label, ChartFont::Label, TextAlign::RightBaseline,
                  onWhite);
    if (cursor_)
      canvas.Text(labelColumn_ + kReadoutGap, plot.labelY, ValueText(plot, raw), ChartFont::Readout,
                  TextAlign::LeftBaseline, plot.colour);
  }
  if (chart.bottom < client_.bottom)
    canvas.Line({labelColumn_, chart.bottom}, {labelColumn_, client_.bottom}, kBlack, 1);

  if (const auto span = CursorLabelSpan()) {
    const int x = static_cast<int>(std::lround(XOfTime(*cursor_)));
    DottedVertical(canvas, x, column.top, column.bottom, kCursorColour);
    const int height = ChartFontHeight(ChartFont::Label, layout_->scale);
    canvas.FillRect({span->first, client_.top, span->second, client_.top + height + 2},
                    kCursorLabel);
    canvas.Text((span->first + span->second) / 2, client_.top + 1, CursorClockText(),
                ChartFont::Label, TextAlign::CentreTop, kBlack);
  }
}

}  // namespace quorvel
