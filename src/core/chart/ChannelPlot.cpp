#include "chart/ChannelPlot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>

#include "text/NumberText.h"

namespace quorvel {
namespace {

constexpr int kRawValues = 4096;
constexpr double kRawFullScale = 4095.0;
constexpr double kMillisPerUnit = 1000.0;

// Ticks closer than this are too dense to label.
constexpr int kMinTickSpacing = 20;
constexpr double kTickLabelOffset = 8.0;  // before scaling
// Magnitudes tried for tick steps: 1, 10, ... while below this.
constexpr float kTickMagnitudeLimit = 9999999.0F;
constexpr double kDecimalTolerance = 0.005;
constexpr int kMaxDecimals = 9;
constexpr double kNearZero = 0.001;

constexpr double kTwoDecimalSpan = 10.0;
constexpr double kOneDecimalSpan = 100.0;

constexpr int kGridDotSpacing = 4;
constexpr int kStripeTopGap = 1;     // white stripe under a row, from bottom + 1 ...
constexpr int kStripeBottomGap = 3;  // ... to bottom + 3
constexpr int kUnitLineOffset = 14;  // unit baseline below the name baseline
constexpr int kBoxReadoutHalfHeight = 9;
constexpr int kBoxReadoutHeight = 18;
// Between stacked overlay names at scale 1: a name line and its unit line, without touching.
constexpr int kStackedNameStep = 30;
constexpr int kNameBaselineDivisor = 3;
constexpr double kReadableContrast = 3.0;
constexpr double kShadeStep = 0.05;

// Far outside any window, but safe to convert: pixel results of degenerate axes end up here.
constexpr double kPixelLimit = 1.0e7;

// trunc() into an int without undefined behaviour for huge or invalid values.
int TruncPixels(double value) {
  if (!(value > -kPixelLimit)) return static_cast<int>(-kPixelLimit);
  if (!(value < kPixelLimit)) return static_cast<int>(kPixelLimit);
  return static_cast<int>(value);
}

struct TickRow {
  float base;
  std::array<float, 5> divisors;
  int divisorCount;
};

constexpr std::array kTickRows{
    TickRow{100000.0F, {10.0F, 5.0F, 4.0F, 2.0F, 1.0F}, 5},
    TickRow{50000.0F, {10.0F, 5.0F, 2.0F, 1.0F}, 4},
    TickRow{20000.0F, {10.0F, 4.0F, 2.0F, 1.0F}, 4},
};

bool NeedsMoreDecimals(double value, int decimals) {
  const double scaled = value * std::pow(10.0, decimals);
  return std::fabs(scaled - std::nearbyint(scaled)) > kDecimalTolerance;
}

struct UnitStep {
  std::string_view from;
  std::string_view to;
};

constexpr std::array kUnitSteps{
    UnitStep{"mV", "V"},
    UnitStep{"uA", "mA"},
    UnitStep{"mA", "A"},
    UnitStep{"mL", "L"},
};

constexpr std::array kBandColours{
    Rgb{0x96, 0x80, 0x80}, Rgb{0x80, 0x96, 0x80}, Rgb{0x80, 0x80, 0x96},
    Rgb{0x96, 0x80, 0x80}, Rgb{0x80, 0x96, 0x80},
};

std::uint16_t LockedChannelId(const CMeasureChannel& channel) {
  std::lock_guard guard(channel.Lock());
  return channel.id;
}

float LockedRate(const CMeasureChannel& channel) {
  std::lock_guard guard(channel.Lock());
  return channel.rate;
}

int PositiveModulo(int value, int divisor) {
  const int rest = value % divisor;
  return rest < 0 ? rest + divisor : rest;
}

}  // namespace

Rgb BandColour(std::int32_t kind) {
  if (kind < 0 || kind >= static_cast<std::int32_t>(kBandColours.size())) return kPlotBackground;
  return kBandColours[static_cast<std::size_t>(kind)];
}

namespace {
double Linear(std::uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double Luminance(Rgb c) {
  return 0.2126 * Linear(c.r) + 0.7152 * Linear(c.g) + 0.0722 * Linear(c.b);
}
std::uint8_t Towards(std::uint8_t from, std::uint8_t to, double share) {
  return static_cast<std::uint8_t>(std::lround(from + (to - from) * share));
}
}  // namespace

double ContrastRatio(Rgb a, Rgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb ReadableOn(Rgb colour, Rgb background) {
  // Darkens towards black on a light background, lightens towards white on a dark one; the hue
  // stays, so a channel keeps its colour's identity.
  const Rgb target = Luminance(background) > 0.5 ? kBlack : kWhite;
  Rgb shade = colour;
  for (double share = kShadeStep;
       ContrastRatio(shade, background) < kReadableContrast && share <= 1.0; share += kShadeStep) {
    shade = {Towards(colour.r, target.r, share), Towards(colour.g, target.g, share),
             Towards(colour.b, target.b, share)};
  }
  return shade;
}

int ScaledPixels(double pixels, double scale) {
  return TruncPixels(pixels * scale + 0.5);
}

// ---- axis scaling ----

int TickDecimals(float step, double axisMaximum) {
  int decimals = 0;
  while (decimals < kMaxDecimals && NeedsMoreDecimals(step, decimals)) ++decimals;
  while (decimals < kMaxDecimals && NeedsMoreDecimals(axisMaximum, decimals)) ++decimals;
  return decimals;
}

int ReadoutDecimals(double span) {
  if (span <= kTwoDecimalSpan) return 2;
  if (span <= kOneDecimalSpan) return 1;
  return 0;
}

TickChoice ChooseTicks(double axisMaximum, double axisMinimum, int top, int bottom,
                       double chartScale) {
  TickChoice choice;
  const float maximum = static_cast<float>(axisMaximum);
  const int rowHeight = bottom - top;
  float step = 0.0F;
  for (float magnitude = 1.0F; magnitude < kTickMagnitudeLimit && step == 0.0F;
       magnitude *= 10.0F) {
    for (const TickRow& row : kTickRows) {
      if (!(maximum >= row.base / magnitude)) continue;
      for (int i = 0; i < row.divisorCount; ++i) {
        const float candidate = row.base / (row.divisors[i] * magnitude);
        const int spacing = TruncPixels(candidate / axisMaximum * rowHeight + 0.5);
        if (spacing >= kMinTickSpacing) {
          step = candidate;
          break;
        }
      }
      if (step != 0.0F) break;
    }
  }
  if (step == 0.0F) return choice;

  choice.step = step;
  choice.decimals = TickDecimals(step, axisMaximum);
  const int labelOffset = ScaledPixels(kTickLabelOffset, chartScale);
  const double span = axisMaximum - axisMinimum;
  // One place stays free for the tick that labels the top.
  for (double value = axisMinimum; axisMaximum > value && choice.marks.size() < kMaxTicks - 1;
       value += step) {
    const int y = bottom - TruncPixels((value - axisMinimum) / span * rowHeight);
    const int labelY = choice.marks.empty() ? y : y + labelOffset / 2;
    choice.marks.push_back({y, labelY, FormatAxisValue(value, choice.decimals)});
  }
  if (!choice.marks.empty() && choice.marks.back().y - top < kMinTickSpacing) {
    choice.marks.pop_back();
  }
  choice.marks.push_back({top, top + labelOffset, FormatAxisValue(axisMaximum, choice.decimals)});
  return choice;
}

std::string FormatAxisValue(double value, int decimals) {
  if (value > -kNearZero && value < kNearZero) return "0";
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  const bool negative = value < 0.0;

  // Round |value| to the decimals, then read it back as digits and the place of the point.
  const std::string text = FormatFixed(std::fabs(value), decimals);
  if (text.empty()) return "0";
  const std::string_view rounded(text);
  const std::size_t pointAt = rounded.find('.');
  const std::string_view integerPart = rounded.substr(0, pointAt);
  std::string allDigits(integerPart);
  if (pointAt != std::string_view::npos) allDigits += rounded.substr(pointAt + 1);
  const std::size_t firstDigit = allDigits.find_first_not_of('0');
  std::string digits;
  int point = 0;  // integer digits; zeros between point and first digit when negative
  if (firstDigit != std::string::npos) {
    digits = allDigits.substr(firstDigit);
    point = static_cast<int>(integerPart.size()) - static_cast<int>(firstDigit);
  }

  std::string result;
  if (point <= 0) {
    result = negative ? "-0." : "0.";
    result.append(static_cast<std::size_t>(-point), '0');
    result += digits;
    return result;
  }
  if (negative) result = "-";
  result.append(digits, 0, static_cast<std::size_t>(point));
  if (decimals > 0) {
    result += '.';
    result.append(digits, static_cast<std::size_t>(point));
  }
  return result;
}

std::optional<std::string_view> StepUpUnit(std::string_view unit) {
  for (const UnitStep& step : kUnitSteps) {
    if (step.from == unit) return step.to;
  }
  return std::nullopt;
}

std::vector<PlotBand> BuildBands(std::span<const ChannelBand> bands, double deviceFullScale,
                                 double pixelsPerRawUnit, int zeroY, int top, int height) {
  std::vector<PlotBand> result;
  const double pixelsPerUnit = pixelsPerRawUnit * kRawFullScale / deviceFullScale;
  for (const ChannelBand& band : bands) {
    if (result.size() >= kMaxBands) break;
    int highY = zeroY - TruncPixels(band.high * pixelsPerUnit + 0.5);
    if (highY < top) highY = top;
    int lowY = zeroY - TruncPixels(band.low * pixelsPerUnit + 0.5);
    if (lowY > top + height) lowY = top + height;
    if (highY < top + height || lowY > top) result.push_back({highY, lowY, BandColour(band.kind)});
  }
  return result;
}

// ---- layout geometry ----

ChartGeometry LayoutChartGeometry(const ChartLayout& layout, ChartRect client, int labelColumn) {
  ChartGeometry geometry;
  geometry.client = client;
  const double scale = layout.scale;
  const int stripHeight = ScaledPixels(kBoxStripHeight, scale);
  const int boxWidth = ScaledPixels(kBoxWidth, scale);
  const int firstBoxLeft = client.left + labelColumn + (kBoxStripFirstLeft - kLabelColumnWidth);

  // Boxes that do not fit beside each other wrap to another strip row rather than being cut.
  int boxes = 0;
  for (const ChartLayoutEntry& entry : layout.entries)
    if (entry.kind == PlotKind::Box) ++boxes;
  const int boxesPerRow =
      std::max(1, (client.right - firstBoxLeft + kRowGap) / (boxWidth + kRowGap));
  const int stripRows = std::max(1, (boxes + boxesPerRow - 1) / boxesPerRow);

  ChartRect chart = client;
  chart.bottom -= stripRows * stripHeight;
  geometry.chartArea = chart;

  int rows = 0;
  float totalWeight = 0.0F;
  for (const ChartLayoutEntry& entry : layout.entries) {
    if (entry.kind != PlotKind::Row) continue;
    ++rows;
    totalWeight += entry.weight;
  }
  const int available = chart.bottom - rows * kRowGap - chart.top + kRowGap;

  const int labelX = client.left + 1;
  const int nameStep = ScaledPixels(kStackedNameStep, scale);
  int rowTop = chart.top;
  int boxNumber = 0;

  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    const ChartLayoutEntry& entry = layout.entries[i];
    if (entry.kind == PlotKind::Row) {
      const float share = entry.weight / totalWeight * static_cast<float>(available);
      int rowBottom = rowTop + TruncPixels(share + 0.5F);
      if (rowBottom >= chart.bottom) rowBottom = chart.bottom - 1;
      const int rowHeight = rowBottom - rowTop;
      const ChartRect rect{client.left, rowTop, client.right, rowBottom};
      auto overlays = [&](std::size_t j) {
        return layout.entries[j].kind == PlotKind::Overlay &&
               layout.entries[j].linkedChannelId == entry.channelId;
      };
      int overlayCount = 0;
      for (std::size_t j = 0; j < layout.entries.size(); ++j) overlayCount += overlays(j) ? 1 : 0;
      // A stack that would run past the row starts higher, and is squeezed only when the row
      // cannot hold it at all.
      int nameY = rowTop + rowHeight / kNameBaselineDivisor;
      int step = nameStep;
      if (overlayCount > 0 && nameY + step * overlayCount > rowBottom) {
        nameY = std::max(rowTop + nameStep / 2, rowBottom - step * overlayCount);
        step = std::min(step, (rowBottom - nameY) / overlayCount);
      }
      geometry.placements.push_back({i, entry.channelId, PlotKind::Row, rect, labelX, nameY});
      int overlayNumber = 0;
      for (std::size_t j = 0; j < layout.entries.size(); ++j) {
        if (!overlays(j)) continue;
        ++overlayNumber;
        geometry.placements.push_back({j, layout.entries[j].channelId, PlotKind::Overlay, rect,
                                       labelX, std::min(nameY + step * overlayNumber, rowBottom)});
      }
      rowTop = rowBottom + kRowGap;
    } else if (entry.kind == PlotKind::Box) {
      const int left = firstBoxLeft + (boxNumber % boxesPerRow) * (boxWidth + kRowGap);
      const int top = chart.bottom + 1 + (boxNumber / boxesPerRow) * stripHeight;
      const ChartRect rect{left, top, left + boxWidth, top + stripHeight - 2};
      geometry.placements.push_back({i, entry.channelId, PlotKind::Box, rect, 0, 0});
      ++boxNumber;
    }
  }
  return geometry;
}

// ---- CChannelPlot ----

CChannelPlot::CChannelPlot(const CMeasureChannel& channel, const ChartLayout& layout)
    : channel_(&channel), reader_(channel), info_(channel.Info()) {
  if (const ChartLayoutEntry* entry = FindLayoutEntry(layout, info_.id)) {
    axisMaximumEntry_ = entry->axisMaximum;
    axisMinimumEntry_ = entry->axisMinimum;
    colour_ = entry->colour;
    lineWidth_ = entry->lineWidth;
    kind_ = entry->kind;
    stepUp_ = entry->stepUp;
  }
  RefreshDescription();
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
    if (const auto larger = StepUpUnit(info_.unit)) {
      unit_ = *larger;
      fullScale_ /= kMillisPerUnit;
      axisMaximum_ /= kMillisPerUnit;
      axisMinimum_ /= kMillisPerUnit;
    }
  }
  pixelsPerSample_ = info_.rate > 0.0F ? kPixelsPerSecond / info_.rate : 0.0;
}

void CChannelPlot::LayoutRow(const ChartRect& row, int labelX, int labelY, double chartScale) {
  RefreshDescription();
  isCurve_ = true;
  placed_ = true;
  rect_ = row;
  labelX_ = labelX;
  labelY_ = labelY;
  top_ = row.top;
  height_ = row.Height();
  const double span = axisMaximum_ - axisMinimum_;
  if (span > 0.0) {
    zeroY_ = top_ + TruncPixels(axisMaximum_ * height_ / span + 0.5);
    pixelsPerRawUnit_ = fullScale_ * height_ / (span * kRawFullScale);
  } else {  // a degenerate axis draws everything on the bottom line
    zeroY_ = row.bottom;
    pixelsPerRawUnit_ = 0.0;
  }
  for (int raw = 0; raw < kRawValues; ++raw) {
    yOfRaw_[static_cast<std::size_t>(raw)] = zeroY_ - TruncPixels(raw * pixelsPerRawUnit_);
  }
  unitOffset_ = ScaledPixels(kUnitLineOffset, chartScale);
  readoutX_ = labelColumn_ + (kCurveReadoutX - kLabelColumnWidth);
  readoutY_ = labelY;
  decimals_ = ReadoutDecimals(span);
  lastY_ = SampleY(lastRaw_);
  ticks_.clear();
  bands_.clear();
  if (kind_ != PlotKind::Overlay) {
    ticks_ = ChooseTicks(axisMaximum_, axisMinimum_, row.top, row.bottom, chartScale).marks;
    bands_ = BuildBands(info_.bands, info_.fullScale, pixelsPerRawUnit_, zeroY_, top_, height_);
  }
}

void CChannelPlot::SetLabelColumn(int width) {
  labelColumn_ = width;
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

void CChannelPlot::LayoutBox(const ChartRect& box) {
  RefreshDescription();
  isCurve_ = false;
  placed_ = true;
  rect_ = box;
  readoutX_ = (box.left + box.right) / 2;
  readoutY_ = (box.top + box.bottom) / 2 - kBoxReadoutHalfHeight;
  readoutBox_ = {box.left, readoutY_, box.right, readoutY_ + kBoxReadoutHeight};
  decimals_ = ReadoutDecimals(axisMaximum_ - axisMinimum_);
  ticks_.clear();
  bands_.clear();
}

int CChannelPlot::SampleY(std::uint32_t raw) const {
  return yOfRaw_[raw & kRawSampleMask];
}

void CChannelPlot::RewindTo(std::int64_t firstSample, int startX) {
  reader_.Seek(firstSample);
  lastX_ = startX;
  lastRaw_ = reader_.Peek() & kRawSampleMask;
  lastY_ = SampleY(lastRaw_);
}

void CChannelPlot::DrawBackground(Canvas& canvas, int leftX, int rightX, int dotOriginX) const {
  if (!placed_ || !isCurve_ || kind_ == PlotKind::Overlay) return;
  canvas.FillRect({leftX, rect_.bottom + kStripeTopGap, rightX, rect_.bottom + kStripeBottomGap},
                  kWhite);
  for (const PlotBand& band : bands_) {
    if (band.lowY > band.highY)
      canvas.FillRect({leftX, band.highY, rightX, band.lowY}, band.colour);
  }
  const int firstDot = leftX + PositiveModulo(dotOriginX - leftX, kGridDotSpacing);
  for (const TickMark& tick : ticks_) {
    for (int x = firstDot; x <= rightX; x += kGridDotSpacing) canvas.Pixel(x, tick.y, kBlack);
  }
}

void CChannelPlot::DrawNewSamples(Canvas& canvas, int targetX) {
  if (!placed_ || !isCurve_) return;
  const std::int64_t position =
      reader_.BlockNumber() * SamplesPerBlock + reader_.Index() + 1;  // samples handed out
  std::int64_t pending = channel_->SampleCount() - position;
  if (pending <= 0) return;

  const double dx =
      targetX < lastX_ ? 0.0 : static_cast<double>(targetX - lastX_) / static_cast<double>(pending);
  ChartPoint pen{lastX_, lastY_};
  double xf = lastX_;
  int column = lastX_;
  lastX_ = targetX;

  const std::uint32_t* run = nullptr;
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
    canvas.Text(labelX_, labelY_, info_.name, ChartFont::Name, TextAlign::LeftBaseline, onWhite);
    canvas.Text(labelX_, labelY_ + unitOffset_, unit_, ChartFont::Label, TextAlign::LeftBaseline,
                onWhite);
    for (const TickMark& tick : ticks_) {
      canvas.Text(rect_.left + labelColumn_, tick.labelY, tick.label, ChartFont::Label,
                  TextAlign::RightBaseline, onWhite);
    }
    return;
  }
  const int centreX = (rect_.left + rect_.right) / 2;
  canvas.FillRect(rect_, kPlotBackground);
  canvas.Text(centreX, rect_.top, info_.name, ChartFont::Name, TextAlign::CentreTop, colour_);
  canvas.Text(readoutX_, readoutY_, readoutText_, ChartFont::Value, TextAlign::CentreTop, colour_);
  canvas.Text(centreX, rect_.bottom, unit_, ChartFont::Label, TextAlign::CentreBottom, colour_);
}

void CChannelPlot::UpdateReadout() {
  std::uint32_t raw = 0;
  const std::int64_t count = channel_->SampleCount();
  if (count > 0) {
    CChannelReader newest(*channel_);
    newest.Seek(count);  // lands on the newest sample
    const std::uint32_t* run = nullptr;
    const int length = newest.ReadRun(run);
    if (length > 0) raw = run[length - 1] & kRawSampleMask;
  }
  readoutText_ = FormatAxisValue(fullScale_ * raw / kRawFullScale, decimals_);
}

void CChannelPlot::DrawReadout(Canvas& canvas) const {
  if (!placed_) return;
  if (isCurve_) {
    canvas.Text(readoutX_, readoutY_, readoutText_, ChartFont::Readout, TextAlign::LeftBaseline,
                colour_);
    return;
  }
  canvas.FillRect(readoutBox_, kPlotBackground);
  canvas.Text(readoutX_, readoutY_, readoutText_, ChartFont::Value, TextAlign::CentreTop, colour_);
}

// ---- CChartPlots ----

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

float ElapsedSeconds(const CMeasureChannel* timeBase) {
  if (timeBase == nullptr) return 0.0F;
  const float rate = LockedRate(*timeBase);
  if (!(rate > 0.0F)) return 0.0F;
  return static_cast<float>(timeBase->SampleCount()) / rate;
}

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
  auto place = [this, &client] {
    geometry_ = LayoutChartGeometry(*layout_, client, labelColumn_);
    for (const PlotPlacement& placement : geometry_.placements) {
      CChannelPlot* plot = FindPlot(placement.channelId);
      if (plot == nullptr) continue;  // the device lacks it: its space stays empty
      if (placement.kind == PlotKind::Box) {
        plot->LayoutBox(placement.rect);
      } else {
        plot->LayoutRow(placement.rect, placement.labelX, placement.labelY, layout_->scale);
      }
    }
  };
  labelColumn_ = kLabelColumnWidth;
  for (const auto& plot : plots_) plot->SetLabelColumn(labelColumn_);
  place();
  if (measure != nullptr) {
    // Names and tick labels share the column's height, so the column holds both side by side.
    int text = 0, ticks = 0;
    for (const auto& plot : plots_) {
      text = std::max(text, plot->LabelTextWidth(*measure));
      ticks = std::max(ticks, plot->TickLabelWidth(*measure));
    }
    const int need = client.left + 1 + text + kLabelGap + ticks + 1;
    const int widest = std::max(kLabelColumnWidth, client.Width() / kMaxLabelColumnDivisor);
    const int column = std::clamp(need, kLabelColumnWidth, widest);
    if (column != labelColumn_) {
      labelColumn_ = column;
      for (const auto& plot : plots_) plot->SetLabelColumn(labelColumn_);
      place();  // the box strip starts past the wider column
    }
  }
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
  const int hidden = labelColumn_ + scroll_ - right;
  const int startX = hidden < 0 ? right - scroll_ : labelColumn_;
  const int firstPixel = hidden < 0 ? 0 : hidden;
  const int newestX = right - 1;
  auto rewind = [&](CChannelPlot& plot) {
    const double perSample = plot.PixelsPerSample();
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

int CChartPlots::Advance(float elapsedSeconds) {
  const int oldScroll = scroll_;
  scroll_ =
      static_cast<int>(std::trunc(elapsedSeconds * static_cast<float>(kPixelsPerSecond) + 0.5F));
  if (lastReadoutRefresh_ == 0.0F || elapsedSeconds - 1.0F > lastReadoutRefresh_) {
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
  int dirtyLeft = right - 1;
  for (const auto& plot : plots_) {
    if (plot->IsCurve()) dirtyLeft = std::min(dirtyLeft, plot->LastX());
  }
  if (shift > 0) {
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
  return {std::max(dirtyLeft, column.left), column.top, right, column.bottom};
}

}  // namespace quorvel
