/*
 * Places a channel's limit bands in pixels and paints what lies behind its curve. BuildBands
 * converts band limits to clipped rows of pixels and looks up their colours; PaintRowBackground
 * later fills them and then draws the grid dots, which must come last to stay visible over the
 * bands.
 */
#include "chart/Bands.h"

#include <array>

#include "chart/AxisScaling.h"

namespace quorvel {
namespace {

constexpr std::array kBandColours{
    Rgb{0x96, 0x80, 0x80}, Rgb{0x80, 0x96, 0x80}, Rgb{0x80, 0x80, 0x96},
    Rgb{0x96, 0x80, 0x80}, Rgb{0x80, 0x96, 0x80},
};

constexpr int kGridDotSpacing = 4;
constexpr int kStripeTopGap = 1;     // white stripe under a row, from bottom + 1 ...
constexpr int kStripeBottomGap = 3;  // ... to bottom + 3

// C++ remainders take the sign of the value: -2 % 4 is -2, which becomes 2 here.
int PositiveModulo(int value, int divisor) {
  const int rest = value % divisor;
  return rest < 0 ? rest + divisor : rest;
}

}  // namespace

Rgb BandColour(std::int32_t kind) {
  if (kind < 0 || kind >= static_cast<std::int32_t>(kBandColours.size())) return kPlotBackground;
  return kBandColours[static_cast<std::size_t>(kind)];
}

std::vector<PlotBand> BuildBands(std::span<const ChannelBand> bands, double deviceFullScale,
                                 double pixelsPerRawUnit, int zeroY, int top, int height) {
  std::vector<PlotBand> result;
  // Raw 4095 stands for the full scale: at 0.05 pixels per raw unit and full scale 3300, one unit
  // is about 0.062 pixels.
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

void PaintRowBackground(Canvas& canvas, const RowBackground& row, int leftX, int rightX,
                        int dotOriginX, int lastDotX) {
  canvas.FillRect({leftX, row.bottom + kStripeTopGap, rightX, row.bottom + kStripeBottomGap},
                  kWhite);
  for (const PlotBand& band : row.bands) {
    if (band.lowY > band.highY)
      canvas.FillRect({leftX, band.highY, rightX, band.lowY}, band.colour);
  }
  // First dot at or right of leftX that is in step with the origin: leftX 80 and origin 78 give
  // 82.
  const int firstDot = leftX + PositiveModulo(dotOriginX - leftX, kGridDotSpacing);
  for (const TickMark& tick : row.ticks) {
    for (int x = firstDot; x <= lastDotX; x += kGridDotSpacing) canvas.Pixel(x, tick.y, kBlack);
  }
}

}  // namespace quorvel
