/*
 * Turns an axis range and a pixel height into labelled ticks, and supplies the colour, number and
 * unit helpers around them. ChooseTicks searches a table for the finest round step that leaves
 * room for labels, asks TickDecimals how many digits the step and the maximum need, and has
 * FormatAxisValue write each label. ReadableOn works apart from this, mixing a colour with black
 * or white until ContrastRatio is high enough. The functions share constant tables only and keep
 * no state between calls.
 */
#include "chart/AxisScaling.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "text/NumberText.h"

namespace quorvel {
namespace {

// Ticks closer than this are too dense to label.
constexpr int kMinTickSpacing = 20;
constexpr double kTickLabelOffset = 8.0;  // before scaling
// Magnitudes tried for tick steps: 1, 10, ... while below this.
constexpr float kTickMagnitudeLimit = 9999999.0F;
// Absorbs float error: a step of 0.1F is about 0.1000000015 as a double, and without the tolerance
// TickDecimals would chase that error up to kMaxDecimals.
constexpr double kDecimalTolerance = 0.005;
constexpr int kMaxDecimals = 9;
constexpr double kNearZero = 0.001;

constexpr double kTwoDecimalSpan = 10.0;
constexpr double kOneDecimalSpan = 100.0;

constexpr double kReadableContrast = 3.0;
constexpr double kShadeStep = 0.05;

// A candidate step is base / (divisor * magnitude). divisorCount is needed because a row with four
// divisors has 0 in its fifth slot, which must not be divided by.
struct TickRow {
  float base;
  std::array<float, 5> divisors;
  int divisorCount;
};

// Order matters twice: bases fall, so the first row not above the maximum is the closest one, and
// divisors fall, so the finest step is tried first.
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

}  // namespace

namespace {
// Undoes the sRGB gamma, giving 0 to 1; luminance weights are valid only on linear values.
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
  // Darkens towards black or lightens towards white, whichever reaches the contrast with the
  // smaller change (on the mid-grey plot either may); the hue stays, so a channel keeps its
  // colour's identity.
  if (ContrastRatio(colour, background) >= kReadableContrast) return colour;
  // Mixes from the original colour each time, so shares do not compound from round to round.
  auto shade = [&](Rgb target, double share) {
    return Rgb{Towards(colour.r, target.r, share), Towards(colour.g, target.g, share),
               Towards(colour.b, target.b, share)};
  };
  const Rgb preferred = Luminance(background) > 0.5 ? kBlack : kWhite;
  const Rgb other = preferred == kBlack ? kWhite : kBlack;
  // The extra half step keeps the round at full share even if repeated adding of 0.05 drifts above
  // 1. In that round the candidates are black and white, one of which exceeds 4.5:1 on any
  // background.
  for (double share = kShadeStep; share <= 1.0 + kShadeStep / 2; share += kShadeStep) {
    for (const Rgb target : {preferred, other}) {
      const Rgb candidate = shade(target, std::min(share, 1.0));
      if (ContrastRatio(candidate, background) >= kReadableContrast) return candidate;
    }
  }
  return shade(preferred, 1.0);
}

int ScaledPixels(double pixels, double scale) {
  return TruncPixels(pixels * scale + 0.5);
}

// ---- axis scaling ----

int TickDecimals(float step, double axisMaximum) {
  // The second loop goes on from the first one's count, so the larger need wins: step 0.5 needs 1,
  // maximum 3.25 raises it to 2.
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
  // Labels grow with the chart scale, and so does the room between them.
  const int minSpacing = std::max(kMinTickSpacing, ScaledPixels(kMinTickSpacing, chartScale));
  float step = 0.0F;
  // For maximum 3300, height 200 and scale 1, magnitude 10 makes the 20000 row fit as 2000. Step
  // 200 gives 12 pixels, too few; step 500 gives 30 and is taken.
  for (float magnitude = 1.0F; magnitude < kTickMagnitudeLimit && step == 0.0F;
       magnitude *= 10.0F) {
    for (const TickRow& row : kTickRows) {
      // Written as a negated >= so that a NaN maximum skips each row and ends with no ticks.
      if (!(maximum >= row.base / magnitude)) continue;
      for (int i = 0; i < row.divisorCount; ++i) {
        const float candidate = row.base / (row.divisors[i] * magnitude);
        const int spacing = TruncPixels(candidate / axisMaximum * rowHeight + 0.5);
        if (spacing >= minSpacing) {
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
  // May be zero or negative: the loop condition then fails at once, so nothing is divided by it.
  const double span = axisMaximum - axisMinimum;
  // One place stays free for the tick that labels the top.
  for (double value = axisMinimum; axisMaximum > value && choice.marks.size() < kMaxTicks - 1;
       value += step) {
    const int y = bottom - TruncPixels((value - axisMinimum) / span * rowHeight);
    const int labelY = choice.marks.empty() ? y : y + labelOffset / 2;
    choice.marks.push_back({y, labelY, FormatAxisValue(value, choice.decimals)});
  }
  // The top label has priority over a crowded neighbour. With 0 to 3300 over 200 pixels and step
  // 500, the tick at 3000 lies 19 pixels below the top, under the minimum of 20, and is dropped.
  if (!choice.marks.empty() && choice.marks.back().y - top < minSpacing) {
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
  // Leading zeros are cut and point records where the decimal point falls. 12.5 with one decimal
  // gives digits 125 and point 2; 0.05 with two gives digits 5 and point -1, so one zero is put
  // back after "0.".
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

// Goes up one step per call: uA gives mA, and only a second call gives A. Rescaling the values is
// left to the caller.
std::optional<std::string_view> StepUpUnit(std::string_view unit) {
  for (const UnitStep& step : kUnitSteps) {
    if (step.from == unit) return step.to;
  }
  return std::nullopt;
}

}  // namespace quorvel
