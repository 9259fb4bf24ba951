// The four chart fonts at a chart scale. Each chart view holds its own set, made with its layout's
// scale, so two device windows with different layouts never resize each other's text.
#pragma once

#include <QFont>
#include <array>

#include "chart/Canvas.h"

namespace quorvel {

inline constexpr char kChartFontFamily[] = "Arial";

struct ChartFonts {
  double chartScale = 1.0;  // also scales the chart geometry
  std::array<QFont, 4> fonts;

  const QFont& Font(ChartFont font) const { return fonts[static_cast<std::size_t>(font)]; }
};

// "Arial" fonts whose cell height (ascent + descent) is the base height × 'chartScale', rounded,
// as window-system fonts are asked for by cell height rather than by em size.
ChartFonts CreateChartFonts(double chartScale);

// Text widths and line extents in a set of chart fonts, for the layout of the label column.
class ChartFontMeasure final : public TextMeasure {
 public:
  explicit ChartFontMeasure(const ChartFonts& fonts) : fonts_(fonts) {}
  int TextWidth(std::string_view text, ChartFont font) const override;
  TextExtent Extent(ChartFont font) const override;

 private:
  const ChartFonts& fonts_;
};

}  // namespace quorvel
