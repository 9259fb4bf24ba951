#include "chart/Bands.h"

#include <array>

#include "chart/AxisScaling.h"

namespace quorvel {
namespace {

constexpr std::array kBandColours{
    Rgb{0x96, 0x80, 0x80}, Rgb{0x80, 0x96, 0x80}, Rgb{0x80, 0x80, 0x96},
    Rgb{0x96, 0x80, 0x80}, Rgb{0x80, 0x96, 0x80},
};

}  // namespace

Rgb BandColour(std::int32_t kind) {
  if (kind < 0 || kind >= static_cast<std::int32_t>(kBandColours.size())) return kPlotBackground;
  return kBandColours[static_cast<std::size_t>(kind)];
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

}  // namespace quorvel
