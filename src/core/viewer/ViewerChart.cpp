/*
 * Turns an indexed measurement file into a drawn chart: it decides which rows and overlays exist,
 * maps time to pixels, reduces samples to curve strokes and paints them with a time axis and
 * cursor. Two scales run side by side: file time in seconds, and axis seconds, in which long
 * pauses between recordings are shortened to breaks. The visible range and the cursor are kept in
 * axis seconds and converted when samples or clock texts are needed. Construction fixes the rows
 * and breaks. LayoutChart then has to run before painting, and again when the client area changes,
 * because it fills the plots and column widths the pixel conversions rely on.
 */
#include "viewer/ViewerChart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "chart/ChannelCatalogue.h"
#include "devices/DeviceCatalogue.h"
#include "text/NumberText.h"

namespace quorvel {
namespace {

constexpr double kMillisPerUnit = 1000.0;
// Distance of the cursor readouts from the label column. Texts adds it to the current
// labelColumn_, so the readouts keep this distance when LayoutChart widens the column.
constexpr int kReadoutGap = kCurveReadoutX - kLabelColumnWidth;
constexpr int kTickLength = 4;
constexpr int kTextGap = 8;  // between two texts of the time axis
// In pixels. If any two sequence marks stand closer than this, Draw leaves out the lines through
// the plots for all of them and keeps the marks on the axis.
constexpr int kMinSequenceLineSpacing = 24;
constexpr int kCursorDash = 3;
// Zoom ignores factors that are not above this. That covers zero, negative values and NaN, and
// keeps the division by the factor from blowing up.
constexpr double kWheelZoomLimit = 1e-9;
constexpr int kSecondsPerDay = 86400;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;
constexpr int kExitMark = 3;  // height of the out-of-scale mark, before scaling
constexpr float kBoxRowWeight = 1.0F;
constexpr float kOtherRowWeight = 1.0F;
constexpr int kBreakSlant = 4;
// Samples of a channel this many sample periods apart are neighbours on the curve.
constexpr double kJoinedSamples = 1.5;  // the break sign on the axis: two slanted strokes

constexpr Rgb kSequenceColour{0x00, 0x40, 0xC0};
constexpr Rgb kCursorColour{0xFF, 0xFF, 0xFF};
constexpr Rgb kCursorLabel{0xFF, 0xFF, 0xE0};
constexpr Rgb kGapColour{0xC8, 0xC8, 0xC8};
constexpr Rgb kGapText{0x60, 0x00, 0x00};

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
  // Shifts the day count so that it starts on 1 March of year 0. With years starting in March the
  // leap day is the last day of a year, and the month lengths follow one linear formula.
  z += 719468;
  // An era is 400 years, or 146097 days. The subtraction for negative z makes the division round
  // down instead of towards zero, so doe stays within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Year of the era, with the leap days taken out before dividing by 365. For z = 0 at entry, doe
  // is 135080 and yoe is (135080 - 92 + 3 - 0) / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0. Continuing with 1970-01-01: doy is 306, mp is 1532 / 153 = 10,
  // d is 306 - 306 + 1 = 1 and m is 1.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the added 1 for m <= 2: 369
  // + 4 * 400 + 1 = 1970.
  return {static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2)), m, d};
}

std::string Two(long long v) {
  return FormatInteger(v, 2);
}

void DottedVertical(Canvas& canvas, int x, int top, int bottom, Rgb colour) {
  // Dashes start every 6 pixels, and the last one is cut at bottom - 1 so that nothing is drawn
  // past the end.
  for (int y = top; y < bottom; y += 2 * kCursorDash)
    canvas.Line({x, y}, {x, std::min(y + kCursorDash - 1, bottom - 1)}, colour, 1);
}

// Characters, not bytes, of UTF-8 text.
int CodePoints(std::string_view text) {
  int n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted, so a degree sign followed
  // by C is three bytes but counts as 2. Texts estimates widths from this when it has no
  // TextMeasure.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string ChannelLabel(std::uint16_t id) {
  const std::string_view name = ChannelName(id);
  // A channel the catalogue does not know is named by its id in four hex digits with leading
  // zeros: id 26 gives 0x001A.
  if (name != kUnknownCatalogueText) return std::string(name);
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) hex += kHex[(id >> shift) & 0xF];
  return hex;
}

// Texts of one line that must not touch each other.
struct Line {
  std::vector<ChartRect> taken;
  bool Free(const ChartRect& r) const {
    for (const ChartRect& t : taken) {
      // Widening one of the two rectangles is enough to keep kTextGap between them. Top and bottom
      // are not widened, so labels stacked above each other may touch without overlapping.
      const ChartRect wide{t.left - kTextGap, t.top, t.right + kTextGap, t.bottom};
      if (Overlaps(wide, r)) return false;
    }
    return true;
  }
};

}  // namespace

std::uint16_t ViewerDeviceType(const CMeasurementIndex& index) {
  const ReportData& r = index.Report();
  // The type is the first two identification bytes, low byte first: 0x34, 0x12 gives 0x1234. A
  // file without identification counts as type 0, which then also drives the choice of layout,
  // units and bands.
  return r.hasIdentification
             ? static_cast<std::uint16_t>(r.identification[0] | r.identification[1] << 8)
             : 0;
}

const ChartLayout& ViewerLayoutFor(const CMeasurementIndex& index, int viewStyle) {
  return ChooseChartLayout(ViewerDeviceType(index), viewStyle);
}

std::string FormatViewerClock(const CMeasurementIndex& index, double t, int decimals) {
  const double absolute = static_cast<double>(index.OriginUnixSeconds()) + t;
  const double scale = std::pow(10.0, decimals);
  // Rounds to whole ticks of the last shown decimal before splitting, so a round-up carries
  // through to minutes and hours. With origin 0, t = 59.9996 and 3 decimals, ticks is 60000 and
  // the text is 00:01:00.000, never a seconds field of 60.
  const auto ticks = static_cast<long long>(std::floor(absolute * scale + 0.5));
  const auto units = static_cast<long long>(scale);
  long long seconds = ticks / units;
  long long fraction = ticks % units;
  // Division truncates towards zero, so times before 1970 need a borrow. At -0.25 s with 2
  // decimals, ticks is -25, which becomes fraction 75 and second -1, shown as 23:59:59.75.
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
  // Rounds the day down for times before 1970: second -1 belongs to day -1, which is 31.12.1969,
  // and not to day 0.
  if (seconds % kSecondsPerDay < 0) --days;
  const Civil c = CivilFromDays(days);
  return Two(c.day) + "." + Two(c.month) + "." + FormatInteger(c.year, 4);
}

std::string ViewerTitle(const CMeasurementIndex& index, std::string_view fileName, double from,
                        double to) {
  const ReportData& r = index.Report();
  const auto& id = r.identification;
  // The serial number is a signed 32-bit value in bytes 6 to 9, low byte first. The top byte is
  // shifted as unsigned, because shifting it into the sign bit of an int could overflow.
  const auto serial =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(id[6] | id[7] << 8 | id[8] << 16) |
                                static_cast<std::uint32_t>(id[9]) << 24);
  std::string title(DeviceTypeName(ViewerDeviceType(index)));
  if (r.hasIdentification) title += " \u00B7 Serial No. " + FormatInteger(serial);
  title += " \u00B7 ";
  title += fileName;
  title += " \u00B7 " + FormatViewerDate(index, from) + " " + FormatViewerClock(index, from, 0) +
           " \u2013 " + FormatViewerDate(index, to) + " " + FormatViewerClock(index, to, 0) +
           " GMT";
  return title;
}

std::string FormatSpan(double seconds) {
  // Negative spans count as 0. From here on whole seconds are used, and each branch rounds to the
  // smaller of its units.
  const long long s = std::llround(std::max(seconds, 0.0));
  auto two = [](long long big, const char* bigUnit, long long small, const char* smallUnit) {
    std::string text = FormatInteger(big) + " " + bigUnit;
    if (small > 0) text += " " + FormatInteger(small) + " " + smallUnit;
    return text;
  };
  if (s >= kSecondsPerDay) {
    long long d = s / kSecondsPerDay;
    long long h = (s % kSecondsPerDay + kSecondsPerHour / 2) / kSecondsPerHour;
    // Rounding the hours can reach a full day, which is carried over. For 172000 s, d is 1 and the
    // remaining 85600 s round to 24 h, so the text is "2 d" and not "1 d 24 h". The minutes below
    // carry into hours in the same way.
    if (h == 24) ++d, h = 0;
    return two(d, "d", h, "h");
  }
  if (s >= kSecondsPerHour) {
    long long h = s / kSecondsPerHour;
    long long m = (s % kSecondsPerHour + kSecondsPerMinute / 2) / kSecondsPerMinute;
    if (m == 60) ++h, m = 0;
    return two(h, "h", m, "min");
  }
  if (s >= kSecondsPerMinute)
    return FormatInteger((s + kSecondsPerMinute / 2) / kSecondsPerMinute) + " min";
  return FormatInteger(s) + " s";
}

CViewerChart::CViewerChart(const CMeasurementIndex& index, const ChartLayout& familyLayout,
                           std::uint16_t deviceType)
    : index_(&index), deviceType_(deviceType) {
  // The order matters: FullRange converts through AxisOfTime, which needs the breaks from
  // BuildTimeAxis. The index is kept as a pointer, and the plots later point at its channels, so
  // it must outlive the chart.
  BuildRows(familyLayout);
  BuildTimeAxis();
  range_ = FullRange();
}

// A row for every channel of the file: rows and overlays where the family's layout has them, value
// boxes as rows of their own, overlays whose row the file lacks in a row of their own (the first
// of them, with the missing row's weight; the others over it), and channels the layout does not
// name below, on their full scale.
void CViewerChart::BuildRows(const ChartLayout& family) {
  auto inFile = [&](std::uint16_t id) { return index_->FindChannel(id) != nullptr; };
  std::vector<std::uint16_t> shown;
  auto isShown = [&](std::uint16_t id) {
    return std::find(shown.begin(), shown.end(), id) != shown.end();
  };
  // An overlay can lie over its host only when the family draws that host as a Row and the file
  // has the channel. A host that is a value box does not count, although it gets a row of its own
  // here.
  auto hostInFile = [&](std::uint16_t id) {
    const ChartLayoutEntry* host = FindLayoutEntry(family, id);
    return host != nullptr && host->kind == PlotKind::Row && inFile(id);
  };
  std::vector<std::pair<std::uint16_t, std::uint16_t>> standIns;  // missing row → its stand-in
  for (const ChartLayoutEntry& entry : family.entries) {
    // A channel the family lists twice is taken at its first entry, so a channel never gets two
    // entries.
    if (!inFile(entry.channelId) || isShown(entry.channelId)) continue;
    ChartLayoutEntry row = entry;
    if (entry.kind == PlotKind::Box) {
      row.kind = PlotKind::Row;
      row.weight = kBoxRowWeight;
      row.lineWidth = 1;
    } else if (entry.kind == PlotKind::Overlay && !hostInFile(entry.linkedChannelId)) {
      const auto standIn = std::find_if(standIns.begin(), standIns.end(), [&](const auto& s) {
        return s.first == entry.linkedChannelId;
      });
      if (standIn != standIns.end()) {
        row.linkedChannelId = standIn->second;
      } else {
        const ChartLayoutEntry* missing = FindLayoutEntry(family, entry.linkedChannelId);
        row.kind = PlotKind::Row;
        row.weight = missing != nullptr && missing->kind == PlotKind::Row ? missing->weight
                                                                          : kOtherRowWeight;
        row.linkedChannelId = 0;
        standIns.emplace_back(entry.linkedChannelId, entry.channelId);
      }
    }
    entries_.push_back(row);
    shown.push_back(entry.channelId);
  }
  for (const ViewerChannel& channel : index_->Channels()) {
    if (isShown(channel.id)) continue;
    // A full scale of 0 would make the axis span 0, and PlacePlots could not scale the samples, so
    // such a channel gets an axis from 0 to 1.
    const double top = channel.fullScale > 0 ? channel.fullScale : 1.0;
    entries_.push_back({channel.id, top, 0.0, kBlack, 1, PlotKind::Row, kOtherRowWeight, 0,
                        ChartStepsUp(deviceType_, channel.id)});
    shown.push_back(channel.id);
  }
  // Built last, when entries_ is complete. PlacePlots later finds each plot's scale, colour and
  // line width in this layout by the entry index the placement carries.
  layout_ = {family.name, family.scale, entries_};
}

// Recordings are the union of every channel's segments; a gap between two of them longer than
// kGapShare of their mean length becomes a break of that length.
void CViewerChart::BuildTimeAxis() {
  std::vector<std::pair<double, double>> spans;
  for (const ViewerChannel& channel : index_->Channels())
    for (const ViewerSegment& s : channel.segments)
      spans.emplace_back(s.start, s.start + static_cast<double>(s.count) / channel.rate);
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<double, double>> merged;
  // The spans are sorted by start, so comparing with the last merged one is enough. Spans that
  // overlap or touch become one recording; the maximum keeps a short span inside a longer one from
  // pulling its end back.
  for (const auto& s : spans) {
    if (!merged.empty() && s.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, s.second);
    } else {
      merged.push_back(s);
    }
  }
  if (merged.size() < 2) return;
  double recorded = 0;
  for (const auto& m : merged) recorded += m.second - m.first;
  const double shortened = kGapShare * recorded / static_cast<double>(merged.size());
  // Recordings without any length would give breaks of width 0, and TimeOfAxis divides by that
  // width. The axis then stays unbroken.
  if (!(shortened > 0) || !std::isfinite(shortened)) return;
  double removed = 0;
  for (std::size_t i = 1; i < merged.size(); ++i) {
    const double from = merged[i - 1].second, to = merged[i].first;
    if (to - from <= shortened) continue;
    // Each break starts at its file time less what earlier breaks took out. Say shortened is 10 s
    // and the recordings run 0 to 100 and 1100 to 1200: the break is from 100 to 1100 with
    // axisFrom 100, removed becomes 990, and the second recording starts at axis second 110. The
    // breaks come out sorted by both from and axisFrom, which the binary searches below need.
    breaks_.push_back({from, to, from - removed, shortened});
    removed += to - from - shortened;
  }
}

double CViewerChart::AxisOfTime(double t) const {
  // Finds the last break that starts at or before t. Before the first break both scales agree.
  // Inside a break time is squeezed linearly, and after it the time taken out so far is
  // subtracted. With a break from 100 to 1100 shown 10 wide at 100, t = 600 gives 105 and t = 1150
  // gives 160.
  auto after = std::upper_bound(breaks_.begin(), breaks_.end(), t,
                                [](double v, const AxisBreak& b) { return v < b.from; });
  if (after == breaks_.begin()) return t;
  const AxisBreak& b = *(after - 1);
  if (t < b.to) return b.axisFrom + (t - b.from) * b.axisWidth / (b.to - b.from);
  return t - (b.to - b.axisFrom - b.axisWidth);
}

double CViewerChart::TimeOfAxis(double a) const {
  // The inverse of AxisOfTime, searching by axis position instead of time: with the same break,
  // 105 gives 600 and 160 gives 1150. Both functions must change together, or the cursor and the
  // curves would disagree.
  auto after = std::upper_bound(breaks_.begin(), breaks_.end(), a,
                                [](double v, const AxisBreak& b) { return v < b.axisFrom; });
  if (after == breaks_.begin()) return a;
  const AxisBreak& b = *(after - 1);
  if (a < b.axisFrom + b.axisWidth)
    return b.from + (a - b.axisFrom) * (b.to - b.from) / b.axisWidth;
  return a + (b.to - b.axisFrom - b.axisWidth);
}

int CViewerChart::Plot::SampleY(std::uint16_t raw) const {
  // Pixel rows grow downwards, so a larger raw value gives a smaller y. The result is not held to
  // the row: CurveOf clamps it for drawing and uses the raw position to detect values outside the
  // scale.
  return zeroY - TruncPixels(raw * pixelsPerRawUnit);
}

ViewerRange CViewerChart::FullRange() const {
  ViewerRange full{AxisOfTime(index_->TimeStart()), AxisOfTime(index_->TimeEnd())};
  // A file without samples would give an empty range. The one second keeps AxisPerPixel above 0,
  // which the conversions divide by.
  if (!(full.to > full.from)) full.to = full.from + 1;
  return full;
}

void CViewerChart::SetRange(ViewerRange range) {
  const ViewerRange full = FullRange();
  double fastest = 0;
  for (const ViewerChannel& c : index_->Channels()) fastest = std::max<double>(fastest, c.rate);
  // At the closest view kMinSamplesVisible sample periods of the fastest channel fill the chart.
  // The minimum with the full width keeps the limits in order for the clamp when the file is
  // shorter than that.
  const double narrowest =
      std::min(full.Width(), fastest > 0 ? kMinSamplesVisible / fastest : full.Width());
  double width = std::clamp(range.Width(), narrowest, full.Width());
  // A NaN width passes through the clamp unchanged, so it is caught here and the whole file is
  // shown.
  if (!std::isfinite(width)) width = full.Width();
  const double centre = std::isfinite(range.from + range.to) ? (range.from + range.to) / 2
                                                             : (full.from + full.to) / 2;
  // The range is moved back into the file without changing its width. With a full range of 0 to
  // 100, a request for 90 to 130 becomes 60 to 100, so panning against an end stops there and does
  // not zoom.
  double from = std::clamp(centre - width / 2, full.from, full.to - width);
  range_ = {from, from + width};
}

std::pair<double, double> CViewerChart::VisibleTimes() const {
  return {TimeOfAxis(range_.from), TimeOfAxis(range_.to)};
}

ChartRect CViewerChart::PlotColumn() const {
  const ChartRect& chart = geometry_.chartArea;
  // labelColumn_ is an x position and not a width. The curves, the cursor and the time axis take
  // their horizontal bounds from here.
  return {labelColumn_, chart.top, client_.right, chart.bottom};
}

ChartRect CViewerChart::TimeAxis() const {
  return {client_.left, client_.top, client_.right, client_.top + axisHeight_};
}

double CViewerChart::AxisPerPixel() const {
  // Axis seconds a pixel column covers. The minimum of one column avoids a division by zero when
  // the chart is too narrow or has not been laid out.
  return range_.Width() / std::max(PlotColumns(), 1);
}

double CViewerChart::XOfAxis(double a) const {
  return labelColumn_ + (a - range_.from) / AxisPerPixel();
}

double CViewerChart::TimeAtX(int x) const {
  return TimeOfAxis(range_.from + (x - labelColumn_) * AxisPerPixel());
}

double CViewerChart::XOfTime(double t) const {
  return XOfAxis(AxisOfTime(t));
}

void CViewerChart::Zoom(double factor, int anchorX) {
  if (!(factor > kWheelZoomLimit) || !std::isfinite(factor)) return;
  const double anchor = range_.from + (anchorX - labelColumn_) * AxisPerPixel();
  const double width = range_.Width() / factor;
  // The share of the view left of the anchor stays the same, so the point under the mouse does not
  // move. For a view of 0 to 100, anchor 25 and factor 2, the new width is 50 and the range is
  // 12.5 to 62.5, with 25 still a quarter of the way in.
  const double share = (anchor - range_.from) / range_.Width();
  const ViewerRange before = range_;
  SetRange({anchor - share * width, anchor - share * width + width});
  // Held at a limit the range would drift towards the middle; keep the anchor still instead.
  if (range_.Width() == before.Width()) range_ = before;
}

void CViewerChart::Pan(double pixels) {
  const double seconds = pixels * AxisPerPixel();
  SetRange({range_.from + seconds, range_.to + seconds});
}

void CViewerChart::SetCursorX(std::optional<int> x) {
  const ChartRect column = PlotColumn();
  // Positions outside the plot column, such as over the labels, clear the cursor.
  if (!x || *x < column.left || *x >= column.right) {
    cursor_.reset();
    return;
  }
  // The cursor is kept as an axis position, not a pixel, so it stays on the same moment when the
  // view is zoomed or panned.
  cursor_ = range_.from + (*x - labelColumn_) * AxisPerPixel();
}

std::optional<double> CViewerChart::CursorTime() const {
  if (!cursor_) return std::nullopt;
  return TimeOfAxis(*cursor_);
}

void CViewerChart::LayoutChart(ChartRect client, const TextMeasure* measure) {
  client_ = client;
  const ChartTextExtents extents = TextExtentsFor(measure, layout_.scale);
  // The strip needs room for two lines of text, clock times above and sequence starts below, plus
  // the tick marks, even when the measured font is larger than the scaled height allows for.
  axisHeight_ = std::max(ScaledPixels(kTimeAxisHeight, layout_.scale),
                         2 * extents.label.Height() + kTickLength + 4);
  labelColumn_ = kLabelColumnWidth;
  // The axis height and a starting column width must be set before this call. The plots are placed
  // first because their names, units and tick labels are what the column is then measured by;
  // without a TextMeasure the standard width stays.
  PlacePlots(measure);
  if (measure == nullptr) return;
  int text = 0, ticks = 0;
  for (const Plot& plot : plots_) {
    text = std::max({text, measure->TextWidth(plot.name, ChartFont::Name),
                     measure->TextWidth(plot.unit, ChartFont::Label)});
    for (const TickMark& tick : plot.ticks)
      ticks = std::max(ticks, measure->TextWidth(tick.label, ChartFont::Label));
  }
  const int date = measure->TextWidth("00.00.0000", ChartFont::Label) + 3;
  // The column has to hold the widest name or unit beside the widest tick label, and also the date
  // in the corner of the time axis, whichever takes more.
  const int need = std::max(client.left + 1 + text + kLabelGap + ticks + 1, client.left + date);
  // Long names may take at most this share of the client width. It is never below the standard
  // width, so the limits of the clamp stay in order.
  const int widest = std::max(kLabelColumnWidth, client.Width() / kMaxLabelColumnDivisor);
  labelColumn_ = std::clamp(need, kLabelColumnWidth, widest);
}

void CViewerChart::PlacePlots(const TextMeasure* measure) {
  ChartRect below = client_;
  below.top += axisHeight_;
  // The layout has no value boxes: the strip they would take goes to the rows.
  const ChartGeometry probe = LayoutChartGeometry(layout_, below, labelColumn_, measure);
  ChartRect extended = below;
  // The first pass shows how much height is left under the rows. The second gets a client area
  // taller by that amount, so the rows grow into it, and geometry_.client is then set back to the
  // real area.
  extended.bottom += below.bottom - probe.chartArea.bottom;
  geometry_ = LayoutChartGeometry(layout_, extended, labelColumn_, measure);
  geometry_.client = below;
  const TextExtent label = TextExtentsFor(measure, layout_.scale).label;
  plots_.clear();
  const ChannelBandTable* bandTable = ChannelBandTableFor(deviceType_);
  for (const PlotPlacement& placement : geometry_.placements) {
    const ViewerChannel* channel = index_->FindChannel(placement.channelId);
    // A placement without a channel in the file is dropped, so a plot's channel pointer is never
    // null.
    if (channel == nullptr) continue;
    const ChartLayoutEntry& entry = layout_.entries[placement.entryIndex];
    Plot plot;
    plot.channel = channel;
    plot.kind = placement.kind;
    plot.rect = placement.rect;
    plot.labelX = placement.labelX;
    plot.labelY = placement.labelY;
    plot.unitOffset = placement.unitOffset;
    plot.lines = placement.lines;
    plot.name = ChannelLabel(channel->id);
    const ChannelUnitScale shown =
        ShownUnitScale(deviceType_, channel->id, channel->unitType, channel->fullScale);
    plot.unit = shown.unit;
    plot.fullScale = shown.fullScale;
    plot.axisMaximum = entry.axisMaximum;
    plot.axisMinimum = entry.axisMinimum;
    // A shown unit that differs from the file's own means the values are shown in thousands. The
    // full scale already comes converted, so the axis limits must follow: 0 to 5000 becomes 0 to
    // 5.
    if (shown.unit != UnitText(channel->unitType)) {
      plot.axisMaximum /= kMillisPerUnit;
      plot.axisMinimum /= kMillisPerUnit;
    }
    plot.colour = entry.colour;
    plot.lineWidth = entry.lineWidth;
    const double span = plot.axisMaximum - plot.axisMinimum;
    plot.decimals = ReadoutDecimals(span);
    const ChartRect& row = plot.rect;
    const int height = row.Height();
    if (span > 0.0) {
      // Row of the value 0, which may lie inside the plot when the axis has a negative part. For
      // an axis of 100 to -50, a height of 300 and a top of 10, zero lies 100 * 300 / 150 = 200
      // pixels down, at 210.
      plot.zeroY = row.top + TruncPixels(plot.axisMaximum * height / span + 0.5);
      // Pixels for one step of the raw value, where kRawFullScale stands for the channel's full
      // scale. With that axis and a full scale of 300, a full-scale sample lies 300 * 300 / 150 =
      // 600 pixels above zeroY, well outside the row.
      plot.pixelsPerRawUnit = plot.fullScale * height / (span * kRawFullScale);
    } else {
      plot.zeroY = row.bottom;
    }
    if (plot.kind == PlotKind::Row) {
      plot.ticks =
          ChooseTicks(plot.axisMaximum, plot.axisMinimum, row.top, row.bottom, layout_.scale).marks;
      // Moves the labels of ticks at the row's edges inwards, so that their text does not reach
      // into the neighbouring rows.
      for (TickMark& tick : plot.ticks)
        tick.labelY = std::clamp(tick.labelY, row.top + label.ascent, row.bottom - label.descent);
      if (bandTable != nullptr)
        plot.bands = BuildBands(bandTable->BandsFor(channel->id), channel->fullScale,
                                plot.pixelsPerRawUnit, plot.zeroY, row.top, height);
    }
    plots_.push_back(std::move(plot));
  }
}

const CViewerChart::Plot* CViewerChart::PlotFor(std::uint16_t channelId) const {
  // Null when the layout placed no plot for the channel. The pointer holds until the next
  // PlacePlots, which fills plots_ anew.
  for (const Plot& plot : plots_)
    if (plot.channel->id == channelId) return &plot;
  return nullptr;
}

// Between breaks the axis runs at the file's pace, so each stretch is read as equal columns.
void CViewerChart::ColumnsOf(const ViewerChannel& channel, std::vector<ColumnRange>& out) const {
  // Walks the stretches between breaks and asks the index for each visible one. Columns that lie
  // wholly inside a break are never asked for and stay empty.
  const int columns = PlotColumns();
  out.assign(static_cast<std::size_t>(std::max(columns, 0)), ColumnRange{});
  if (columns <= 0) return;
  const double perPixel = AxisPerPixel();
  std::vector<ColumnRange> piece;
  double pieceFrom = -std::numeric_limits<double>::infinity();
  double offset = 0;  // time − axis seconds in this stretch
  for (std::size_t i = 0; i <= breaks_.size(); ++i) {
    const double pieceTo =
        i < breaks_.size() ? breaks_[i].axisFrom : std::numeric_limits<double>::infinity();
    const double from = std::max(pieceFrom, range_.from);
    const double to = std::min(pieceTo, range_.to);
    if (to > from) {
      // The stretch is widened to whole columns. With 2 axis seconds a pixel and a view from 0, a
      // stretch from 110 to 200 takes columns 55 to 99. The clamps leave at least one column even
      // for a sliver at the right edge.
      const int c0 =
          std::clamp(static_cast<int>(std::floor((from - range_.from) / perPixel)), 0, columns - 1);
      const int c1 =
          std::clamp(static_cast<int>(std::ceil((to - range_.from) / perPixel)), c0 + 1, columns);
      index_->ColumnRanges(channel, range_.from + c0 * perPixel + offset,
                           range_.from + c1 * perPixel + offset, c1 - c0, piece);
      for (int c = c0; c < c1; ++c) {
        const ColumnRange& r = piece[static_cast<std::size_t>(c - c0)];
        // Merged and not assigned, because a column on the edge of a narrow break can get samples
        // from the stretches on both sides.
        if (r.any) out[static_cast<std::size_t>(c)].Add(r.low, r.high);
      }
    }
    if (i == breaks_.size() || pieceTo >= range_.to) break;
    const AxisBreak& b = breaks_[i];
    pieceFrom = b.axisFrom + b.axisWidth;
    // After a break the offset is all the time removed so far, since axisFrom already has the
    // earlier breaks taken out. For a break to 1100 that ends at axis second 110 it is 990.
    offset = b.to - pieceFrom;
  }
}

// Builds the curve as strokes, a vertical one from the highest to the lowest sample of each column
// that has any, and collects where the values leave the axis. Strokes are clamped to the row, so a
// value outside it runs along the edge and the exit marks show that it is cut off.
CViewerChart::Curve CViewerChart::CurveOf(const Plot& plot) const {
  Curve curve;
  std::vector<ColumnRange> columns;
  ColumnsOf(*plot.channel, columns);
  const ChartRect column = PlotColumn();
  const int top = plot.rect.top, bottom = plot.rect.bottom;
  auto y = [&](std::uint16_t raw) { return std::clamp(plot.SampleY(raw), top, bottom); };
  // Columns further apart than this hold neighbouring samples: a wider gap is one in the record.
  const double joined = kJoinedSamples / (plot.channel->rate * AxisPerPixel());
  // Lengthens the last mark when the values leave on the same side and the new column joins on to
  // it; otherwise it starts a new one. A mark's right end is exclusive.
  auto exit = [&](int x, int from, bool above) {
    ScaleExit* last = curve.exits.empty() ? nullptr : &curve.exits.back();
    if (last != nullptr && last->above == above && last->right >= from)
      last->right = x + 1;
    else
      curve.exits.push_back({x, x + 1, above});
  };
  const ColumnRange* previous = nullptr;
  int previousX = 0;
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    const ColumnRange& r = columns[static_cast<std::size_t>(i)];
    if (!r.any) continue;
    const int x = column.left + i;
    if (previous != nullptr && x - previousX > joined) previous = nullptr;
    std::uint16_t low = r.low, high = r.high;
    if (previous != nullptr && x - previousX == 1) {
      // Reach over to the neighbour's stroke so the curve stays one line.
      low = std::min(low, previous->high);
      high = std::max(high, previous->low);
    } else if (previous != nullptr) {
      // Columns without a sample of their own lie in between, as in a close view of a slow
      // channel. The line across them joins the upper ends of the two strokes.
      curve.strokes.push_back({{previousX, y(previous->high)}, {x, y(r.high)}});
    }
    curve.strokes.push_back({{x, y(high)}, {x, y(low)}});
    // First column the exit mark may claim. While the curve runs on, this is the one after the
    // previous sample, so the mark also spans the empty columns between two samples that are both
    // outside.
    const int connected = previous != nullptr ? previousX + 1 : x;
    // Tests the column's own samples at their unclamped position, not the extended stroke. A
    // column with values beyond both edges gets a mark at each.
    if (plot.SampleY(r.high) < top) exit(x, connected, true);
    if (plot.SampleY(r.low) > bottom) exit(x, connected, false);
    previous = &r;
    previousX = x;
  }
  return curve;
}

int CViewerChart::ExitMarkHeight() const {
  // The mark grows with the layout's scale but never gets thinner than 3 pixels.
  return std::max(kExitMark, ScaledPixels(kExitMark, layout_.scale));
}

std::optional<std::uint16_t> CViewerChart::RawAtCursor(const ViewerChannel& channel) const {
  const std::optional<double> t = CursorTime();
  // The index takes the nearest sample within this distance. At 0.1 axis seconds a pixel and 1
  // sample a second it is 0.5 s, so the cursor finds a value between two samples of a recording
  // but none deep inside a gap.
  if (!t) return std::nullopt;
  // Half a column either side, and never less than half a sample period.
  const double tolerance = std::max(AxisPerPixel(), 1.0 / channel.rate) / 2;
  return index_->SampleAt(channel, *t, tolerance);
}

std::string CViewerChart::ValueText(const Plot& plot, std::optional<std::uint16_t> raw) const {
  if (!raw) return "-";
  return FormatAxisValue(plot.Physical(*raw), plot.decimals);
}

std::vector<CViewerChart::CursorValue> CViewerChart::CursorValues() const {
  std::vector<CursorValue> values;
  // Goes through the channels of the file and not the plots, so a channel without a plot is still
  // listed, with a dash for its value.
  for (const ViewerChannel& channel : index_->Channels()) {
    CursorValue v;
    v.channelId = channel.id;
    v.name = ChannelLabel(channel.id);
    const std::optional<std::uint16_t> raw = RawAtCursor(channel);
    const Plot* plot = PlotFor(channel.id);
    v.text = !raw || plot == nullptr ? "-" : ValueText(*plot, raw) + " " + plot->unit;
    values.push_back(std::move(v));
  }
  return values;
}

std::vector<std::pair<int, std::string>> CViewerChart::ClockTicks() const {
  std::vector<std::pair<int, std::string>> ticks;
  const ChartRect column = PlotColumn();
  const double perPixel = AxisPerPixel();
  double step = kTimeSteps.back();
  // The steps rise, so the first one that leaves kMinTickSpacing pixels between ticks is the
  // finest that fits.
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
  // Counts the decimals the step needs: 0.05 becomes 0.5 and then 5, so 2. The small margin keeps
  // 0.001, multiplied up to nearly 1, from asking for a fourth.
  for (double s = step; s < 1.0 - 1e-12 && decimals < 3; s *= 10) ++decimals;
  const double origin = static_cast<double>(index_->OriginUnixSeconds());
  const auto [visibleFrom, visibleTo] = VisibleTimes();
  // Ticks sit on round clock times of GMT, in each stretch between breaks; counted, since adding
  // a step to a large time can leave it unchanged.
  double stretchFrom = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i <= breaks_.size(); ++i) {
    const double stretchTo =
        i < breaks_.size() ? breaks_[i].from : std::numeric_limits<double>::infinity();
    const double from = std::max(stretchFrom, visibleFrom);
    const double to = std::min(stretchTo, visibleTo);
    if (to >= from) {
      // Ticks are counted from 1970 and not from the file's start, which puts them on round clock
      // times. With origin 100, step 60 and a view from 0, the first n is ceil(100 / 60) = 2, so t
      // is 20 and the label reads 00:02:00.
      const double lastTick = std::floor((origin + to) / step);
      for (double n = std::ceil((origin + from) / step); n <= lastTick; ++n) {
        // For large n this can come out a hair below the exact time. FormatViewerDate rounds down,
        // so the dates get half a second added, or midnight could be labelled with the day before.
        const double t = n * step - origin;
        const int x = static_cast<int>(std::lround(XOfTime(t)));
        if (x < column.left || x >= column.right) continue;
        // Whole days are named by their date.
        ticks.emplace_back(x, step >= kSecondsPerDay ? FormatViewerDate(*index_, t + 0.5)
                                                     : FormatViewerClock(*index_, t, decimals));
      }
    }
    // The breaks are in time order, so nothing after the right edge of the view can be visible.
    // Ticks inside a break are skipped, since the next stretch begins at its end.
    if (i == breaks_.size() || stretchTo >= visibleTo) break;
    stretchFrom = breaks_[i].to;
  }
  return ticks;
}

std::vector<CViewerChart::Text> CViewerChart::Texts(const TextMeasure* measure) const {
  const double scale = layout_.scale;
  const ChartTextExtents extents = TextExtentsFor(measure, scale);
  auto extentOf = [&](ChartFont font) {
    switch (font) {
      case ChartFont::Label:
        return extents.label;
      case ChartFont::Name:
        return extents.name;
      case ChartFont::Value:
        return extents.value;
      case ChartFont::Readout:
        return extents.readout;
    }
    return extents.label;
  };
  // Without a TextMeasure a character is taken to be half the font height wide: 10 characters of a
  // 12-pixel font count as 60.
  auto widthOf = [&](const std::string& text, ChartFont font) {
    return measure != nullptr ? measure->TextWidth(text, font)
                              : CodePoints(text) * ChartFontHeight(font, scale) / 2;
  };
  // y means the baseline for baseline alignments, the top edge for CentreTop and the bottom edge
  // for CentreBottom. The rectangle worked out from it is what the overlap tests use and what Draw
  // fills behind a text with a field colour.
  auto make = [&](int x, int y, std::string text, ChartFont font, TextAlign align, Rgb colour,
                  ChartRect bounds) {
    const int width = widthOf(text, font);
    const TextExtent e = extentOf(font);
    int left = x, top = y - e.ascent;
    if (align == TextAlign::RightBaseline) left = x - width;
    if (align == TextAlign::CentreTop || align == TextAlign::CentreBottom) left = x - width / 2;
    if (align == TextAlign::CentreTop) top = y;
    if (align == TextAlign::CentreBottom) top = y - e.Height();
    Text made;
    made.x = x;
    made.y = y;
    made.text = std::move(text);
    made.font = font;
    made.align = align;
    made.colour = colour;
    made.rect = {left, top, left + width, top + e.Height()};
    made.bounds = bounds;
    return made;
  };
  std::vector<Text> texts;

  // The label column of the time axis: the date at the left edge and the time zone.
  const ChartRect axis = TimeAxis();
  const ChartRect column = PlotColumn();
  const TextExtent label = extents.label;
  const ChartRect corner{axis.left, axis.top, labelColumn_, axis.bottom};
  texts.push_back(make(axis.left + 2, axis.top + 1 + label.ascent,
                       FormatViewerDate(*index_, VisibleTimes().first), ChartFont::Label,
                       TextAlign::LeftBaseline, kBlack, corner));
  texts.push_back(make(axis.left + 2, axis.top + 2 + label.Height() + label.ascent, "GMT",
                       ChartFont::Label, TextAlign::LeftBaseline, kBlack, corner));

  // Names, units, tick labels and (under the cursor) the values of the rows.
  for (const Plot& plot : plots_) {
    const Rgb onWhite = ReadableOn(plot.colour, kWhite);
    const ChartRect labels{plot.rect.left, plot.rect.top, labelColumn_, plot.rect.bottom};
    const ChartRect values{labelColumn_, plot.rect.top, plot.rect.right, plot.rect.bottom};
    if (plot.lines != LabelLines::None) {
      texts.push_back(make(plot.labelX, plot.labelY, plot.name, ChartFont::Name,
                           TextAlign::LeftBaseline, onWhite, labels));
      // Rows whose name has no room get no readout either, since the value sits on the name's
      // baseline.
      if (cursor_)
        texts.push_back(make(labelColumn_ + kReadoutGap, plot.labelY,
                             ValueText(plot, RawAtCursor(*plot.channel)), ChartFont::Readout,
                             TextAlign::LeftBaseline, plot.colour, values));
    }
    if (plot.lines == LabelLines::NameAndUnit)
      texts.push_back(make(plot.labelX, plot.labelY + plot.unitOffset, plot.unit, ChartFont::Label,
                           TextAlign::LeftBaseline, onWhite, labels));
    // From the top tick down, only the labels that keep clear of the ones above them (rows low
    // for their tick step at large fonts).
    Line tickLabels;
    for (auto tick = plot.ticks.rbegin(); tick != plot.ticks.rend(); ++tick) {
      Text text = make(labelColumn_, tick->labelY, tick->label, ChartFont::Label,
                       TextAlign::RightBaseline, onWhite, labels);
      if (!tickLabels.Free(text.rect)) continue;
      tickLabels.taken.push_back(text.rect);
      texts.push_back(std::move(text));
    }
  }

  // The time axis: the cursor's time first, then the shortened gaps, then the clock ticks, each
  // where it is whole and clear of the others; the sequence starts on the line below.
  const ChartRect axisPlot{column.left, axis.top, axis.right, axis.bottom};
  Line upper, lower;
  // Adds a text only when it fits whole and is clear of those already on the line. Whatever is put
  // first wins, so the order of the calls below is the order of priority.
  auto put = [&](Line& line, Text text) {
    if (!Contains(text.bounds, text.rect) || !line.Free(text.rect)) return false;
    line.taken.push_back(text.rect);
    texts.push_back(std::move(text));
    return true;
  };
  const int upperY = axis.top + 1;
  if (const std::optional<double> t = CursorTime()) {
    const std::string clock = FormatViewerClock(*index_, *t, 3);
    // The extra 2 pixels are the margin Draw fills around the cursor's time, so the filled field
    // stays inside the column when the cursor is near an edge.
    const int half = widthOf(clock, ChartFont::Label) / 2 + 2;
    const int x = std::clamp(static_cast<int>(std::lround(XOfAxis(*cursor_))), column.left + half,
                             column.right - half);
    Text text = make(x, upperY, clock, ChartFont::Label, TextAlign::CentreTop, kBlack, axisPlot);
    text.field = kCursorLabel;
    put(upper, std::move(text));
  }
  for (const AxisBreak& b : breaks_) {
    const double centre = XOfAxis(b.axisFrom + b.axisWidth / 2);
    if (centre < column.left || centre >= column.right) continue;
    put(upper,
        make(static_cast<int>(std::lround(centre)), upperY, "gap " + FormatSpan(b.to - b.from),
             ChartFont::Label, TextAlign::CentreTop, kGapText, axisPlot));
  }
  for (auto& [x, text] : ClockTicks())
    put(upper,
        make(x, upperY, std::move(text), ChartFont::Label, TextAlign::CentreTop, kBlack, axisPlot));
  const int lowerY = axis.bottom - 2 - label.descent;
  for (const ViewerSequence& sequence : index_->Sequences()) {
    // Cut off and not rounded, the same way Draw places the sequence marks, so that text and mark
    // refer to the same pixel.
    const int x = static_cast<int>(XOfTime(sequence.start));
    if (x < column.left || x >= column.right) continue;
    const std::string text = FormatSequenceTime(sequence.words);
    // Right of its mark, else left of it, else against the right edge.
    if (put(lower, make(x + 3, lowerY, text, ChartFont::Label, TextAlign::LeftBaseline,
                        kSequenceColour, axisPlot)))
      continue;
    if (put(lower, make(x - 3, lowerY, text, ChartFont::Label, TextAlign::RightBaseline,
                        kSequenceColour, axisPlot)))
      continue;
    // The last attempt; a start time that does not fit here either is left out, though Draw still
    // makes its mark.
    put(lower, make(axis.right - 1, lowerY, text, ChartFont::Label, TextAlign::RightBaseline,
                    kSequenceColour, axisPlot));
  }
  return texts;
}

void CViewerChart::Draw(Canvas& canvas, const TextMeasure* measure) const {
  const ChartRect& chart = geometry_.chartArea;
  const ChartRect column = PlotColumn();
  const ChartRect axis = TimeAxis();
  canvas.FillRect(client_, kWhite);
  canvas.FillRect(column, kPlotBackground);
  // Shortened gaps: a lighter stretch through the rows (over their grid) and the axis.
  std::vector<std::pair<int, int>> gaps;
  for (const AxisBreak& b : breaks_) {
    // Clipped to the plot column, because a break can lie partly or wholly outside the view. Those
    // with nothing left are dropped, and the rows and the axis strip share the rest.
    const int x0 = std::max(column.left, static_cast<int>(std::lround(XOfAxis(b.axisFrom))));
    const int x1 =
        std::min(column.right, static_cast<int>(std::lround(XOfAxis(b.axisFrom + b.axisWidth))));
    if (x1 <= x0) continue;
    gaps.emplace_back(x0, x1);
  }
  for (const Plot& plot : plots_) {
    if (plot.kind != PlotKind::Row) continue;
    PaintRowBackground(canvas,
                       {.bottom = plot.rect.bottom, .bands = plot.bands, .ticks = plot.ticks},
                       column.left, column.right, column.left, column.right - 1);
  }
  // Has to come after the row backgrounds, whose grid it covers, and before the curves.
  for (const auto& [x0, x1] : gaps)
    canvas.FillRect({x0, column.top, x1, column.bottom}, kGapColour);
  const int mark = ExitMarkHeight();
  // All rows are drawn before any overlay, so an overlay is never hidden under the curve of its
  // host, whatever the order of the plots.
  for (PlotKind kind : {PlotKind::Row, PlotKind::Overlay}) {
    for (const Plot& plot : plots_) {
      if (plot.kind != kind) continue;
      const Curve curve = CurveOf(plot);
      for (const Stroke& s : curve.strokes) canvas.Line(s.from, s.to, plot.colour, plot.lineWidth);
      // Where the values leave the axis: a bar of the curve's colour along the row's edge, set
      // off from the row by a white line.
      for (const ScaleExit& e : curve.exits) {
        // The bar lies inside the row at its upper or lower edge, and the white line goes on the
        // side facing the curve.
        const int y0 = e.above ? plot.rect.top : plot.rect.bottom + 1 - mark;
        canvas.FillRect({e.left, y0, e.right, y0 + mark}, plot.colour);
        const int edge = e.above ? y0 + mark : y0 - 1;
        canvas.Line({e.left, edge}, {e.right - 1, edge}, kWhite, 1);
      }
    }
  }

  // The time axis strip.
  const std::vector<Text> texts = Texts(measure);
  const int lineHeight = TextExtentsFor(measure, layout_.scale).label.Height();
  canvas.FillRect(axis, kWhite);
  canvas.Line({column.left, axis.bottom - 1}, {axis.right - 1, axis.bottom - 1}, kBlack, 1);
  for (const auto& tick : ClockTicks())
    canvas.Line({tick.first, axis.bottom - 1 - kTickLength}, {tick.first, axis.bottom - 1}, kBlack,
                1);
  for (const auto& [x0, x1] : gaps) {
    canvas.FillRect({x0, axis.top + lineHeight + 2, x1, axis.bottom - 1}, kGapColour);
    const int centre = (x0 + x1) / 2;
    // Two parallel strokes, 6 pixels apart with a slant of 4, centred on the visible part of the
    // gap.
    for (int dx : {-kBreakSlant / 2 - 1, kBreakSlant / 2 + 1})
      canvas.Line({centre + dx - kBreakSlant / 2, axis.bottom - 2},
                  {centre + dx + kBreakSlant / 2, axis.bottom - 2 - 2 * kBreakSlant}, kGapText, 1);
  }
  // Sequence starts: a mark on the axis, and a line through the plots while they stand apart
  // (close together they would hide the curves).
  std::vector<int> marks;
  for (const ViewerSequence& sequence : index_->Sequences()) {
    const double xf = XOfTime(sequence.start);
    if (xf >= column.left && xf < column.right) marks.push_back(static_cast<int>(xf));
  }
  std::vector<int> sorted = marks;
  std::sort(sorted.begin(), sorted.end());
  // Starting from the column width, a single mark counts as standing apart in any column at least
  // kMinSequenceLineSpacing wide. Two sequences on the same pixel give 0 and switch the lines off.
  int closest = column.Width();
  for (std::size_t i = 1; i < sorted.size(); ++i)
    closest = std::min(closest, sorted[i] - sorted[i - 1]);
  const bool apart = closest >= kMinSequenceLineSpacing;
  for (int x : marks) {
    canvas.Line({x, axis.top + lineHeight + 2}, {x, axis.bottom - 1}, kSequenceColour,
                apart ? 2 : 1);
    if (apart) DottedVertical(canvas, x, axis.bottom, chart.bottom, kSequenceColour);
  }

  if (chart.bottom < client_.bottom)
    canvas.Line({labelColumn_, chart.bottom}, {labelColumn_, client_.bottom}, kBlack, 1);

  if (cursor_) {
    const int x = static_cast<int>(std::lround(XOfAxis(*cursor_)));
    DottedVertical(canvas, x, column.top, column.bottom, kCursorColour);
  }
  for (const Text& text : texts) {
    // The cursor's time has a field colour, which is filled first so that the text stays readable
    // over the marks beneath it.
    if (text.field)
      canvas.FillRect({text.rect.left - 2, text.rect.top, text.rect.right + 2, text.rect.bottom},
                      *text.field);
    canvas.Text(text.x, text.y, text.text, text.font, text.align, text.colour);
  }
}

}  // namespace quorvel
