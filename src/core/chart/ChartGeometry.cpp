#include "chart/ChartGeometry.h"

#include <algorithm>

namespace quorvel {
namespace {

// Between stacked overlay names at scale 1: a name line and its unit line, without touching.
constexpr int kStackedNameStep = 30;
constexpr int kNameBaselineDivisor = 3;
constexpr int kUnitLineOffset = 14;  // unit baseline below the name baseline at scale 1
constexpr int kLineGap = 1;

// The vertical room of one channel's texts about its name baseline: name (and unit) in the label
// column, the readout beside them in the plot column.
struct Stack {
  int above = 0;
  int below = 0;
  int step = 0;  // between the baselines of two stacks
  int Need(int count) const { return count <= 0 ? 0 : above + (count - 1) * step + below; }
};

}  // namespace

ChartTextExtents TextExtentsFor(const TextMeasure* measure, double chartScale) {
  auto extent = [&](ChartFont font) {
    return measure != nullptr ? measure->Extent(font) : ChartFontExtent(font, chartScale);
  };
  return {extent(ChartFont::Label), extent(ChartFont::Name), extent(ChartFont::Value),
          extent(ChartFont::Readout)};
}

ChartGeometry LayoutChartGeometry(const ChartLayout& layout, ChartRect client, int labelColumn,
                                  const TextMeasure* measure, int boxWidthNeeded) {
  ChartGeometry geometry;
  geometry.client = client;
  const double scale = layout.scale;
  const ChartTextExtents text = TextExtentsFor(measure, scale);
  const int stripHeight =
      std::max(ScaledPixels(kBoxStripHeight, scale),
               text.name.Height() + text.value.Height() + text.label.Height() + 2 * kLineGap + 2);
  const int boxWidth = std::max(ScaledPixels(kBoxWidth, scale), boxWidthNeeded);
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
  const int unitOffset = std::max(ScaledPixels(kUnitLineOffset, scale),
                                  text.name.descent + text.label.ascent + kLineGap);
  const int above = std::max(text.name.ascent, text.readout.ascent);
  const Stack full{
      above, std::max(unitOffset + text.label.descent, text.readout.descent),
      std::max(ScaledPixels(kStackedNameStep, scale),
               std::max(text.name.ascent + unitOffset + text.label.descent, text.readout.Height()) +
                   kLineGap)};
  const Stack nameOnly{above, std::max(text.name.descent, text.readout.descent),
                       std::max(text.name.Height(), text.readout.Height()) + kLineGap};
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
      int stacks = 1;
      for (std::size_t j = 0; j < layout.entries.size(); ++j) stacks += overlays(j) ? 1 : 0;
      // Fewer lines rather than overprint: units go first, then the names that do not fit.
      LabelLines lines = LabelLines::NameAndUnit;
      Stack stack = full;
      int shown = stacks;
      if (full.Need(stacks) > rowHeight) {
        lines = LabelLines::Name;
        stack = nameOnly;
        while (shown > 0 && nameOnly.Need(shown) > rowHeight) --shown;
      }
      // The stack starts at its usual name line, higher when it would run past the row.
      int nameY = rowTop + rowHeight / kNameBaselineDivisor;
      nameY = std::min(nameY, rowBottom - stack.Need(shown) + stack.above);
      nameY = std::max(nameY, rowTop + stack.above);
      auto place = [&](std::size_t index, PlotKind kind, int number) {
        const bool visible = number < shown;
        geometry.placements.push_back({index, layout.entries[index].channelId, kind, rect, labelX,
                                       visible ? nameY + stack.step * number : nameY, unitOffset,
                                       visible ? lines : LabelLines::None});
      };
      place(i, PlotKind::Row, 0);
      int overlayNumber = 0;
      for (std::size_t j = 0; j < layout.entries.size(); ++j) {
        if (overlays(j)) place(j, PlotKind::Overlay, ++overlayNumber);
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
