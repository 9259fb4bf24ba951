// Limit bands: the coloured ranges a channel's row shows behind its curve, their colours by kind,
// where they lie in a row, and the row's background they are painted in. The live chart and the
// viewer both take them from here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "chart/AxisScaling.h"
#include "chart/Canvas.h"
#include "chart/ChannelCatalogue.h"

namespace quorvel {

inline constexpr int kMaxBands = 4;

// Fill colour of a limit band by its kind; unknown kinds blend into the plot background.
Rgb BandColour(std::int32_t kind);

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

// What lies behind a row's curve: a white stripe under the row, its bands and a dotted grid line at
// each tick. Fills span leftX to rightX; the dots sit every few pixels counted from dotOriginX
// (so a chart that scrolls keeps them in step), from leftX up to lastDotX.
struct RowBackground {
  int bottom = 0;  // the row's bottom edge
  std::span<const PlotBand> bands;
  std::span<const TickMark> ticks;
};
void PaintRowBackground(Canvas& canvas, const RowBackground& row, int leftX, int rightX,
                        int dotOriginX, int lastDotX);

}  // namespace quorvel
