// The chart's units: pixel constants and colours, tick choice, axis value text and unit step-up,
// for any row whatever draws it. Limit bands are in Bands.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chart/Canvas.h"
#include "chart/ChannelCatalogue.h"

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

inline constexpr Rgb kPlotBackground{0x80, 0x80, 0x80};
inline constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};
inline constexpr Rgb kBlack{0x00, 0x00, 0x00};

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

// Raw samples are 12-bit: 0..4095 spans the channel's full scale.
inline constexpr int kRawValues = 4096;
inline constexpr double kRawFullScale = 4095.0;

// Far outside any window, but safe to convert: pixel results of degenerate axes end up here.
inline constexpr double kPixelLimit = 1.0e7;

// trunc() into an int without undefined behaviour for huge or invalid values.
inline int TruncPixels(double value) {
  if (!(value > -kPixelLimit)) return static_cast<int>(-kPixelLimit);
  if (!(value < kPixelLimit)) return static_cast<int>(kPixelLimit);
  return static_cast<int>(value);
}

}  // namespace quorvel
