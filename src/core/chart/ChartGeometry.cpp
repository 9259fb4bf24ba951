#include "chart/ChartGeometry.h"

#include <algorithm>

namespace quorvel {
namespace {

// Between stacked overlay names at scale 1: a name line and its unit line, without touching.
constexpr int kStackedNameStep = 30;
constexpr int kNameBaselineDivisor = 3;

}  // namespace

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

}  // namespace quorvel
