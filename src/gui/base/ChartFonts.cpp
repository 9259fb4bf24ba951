/*
 * Makes the chart fonts by cell height and measures text with them. CreateChartFonts builds a set
 * for one scale; ChartFontMeasure only refers to such a set, which must therefore outlive it.
 */
#include "gui/base/ChartFonts.h"

#include <QFontMetrics>

namespace quorvel {
namespace {

constexpr int kWeightNormal = 400;
constexpr int kWeightSemibold = 600;
constexpr int kWeightBold = 700;
constexpr int kSmallestPixelSize = 1;

// Rounds down to the nearest of three steps: 650 becomes DemiBold, 500 Normal.
QFont::Weight QtWeight(int weight) {
  if (weight >= kWeightBold) return QFont::Bold;
  if (weight >= kWeightSemibold) return QFont::DemiBold;
  return QFont::Normal;  // 0 (default) and 400 alike
}

// The largest pixel size whose cell fits 'cellHeight'.
QFont MakeFont(ChartFont which, double chartScale) {
  const ChartFontSpec spec = ChartFontBase(which);
  const int cellHeight = ChartFontHeight(which, chartScale);
  QFont font(QString::fromLatin1(kChartFontFamily));
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(QtWeight(spec.weight == 0 ? kWeightNormal : spec.weight));
  int size = std::max(cellHeight, kSmallestPixelSize);
  font.setPixelSize(size);
  // A pixel size sets the em, and the cell is often taller. If 20 pixels give a cell of 23 for a
  // height of 20, the size shrinks step by step until the cell fits, or stops at 1.
  while (size > kSmallestPixelSize && QFontMetrics(font).height() > cellHeight) {
    font.setPixelSize(--size);
  }
  return font;
}

}  // namespace

ChartFonts CreateChartFonts(double chartScale) {
  ChartFonts set;
  set.chartScale = chartScale;
  for (ChartFont which :
       {ChartFont::Label, ChartFont::Name, ChartFont::Value, ChartFont::Readout}) {
    // The enum value is the index that ChartFonts::Font uses.
    set.fonts[static_cast<std::size_t>(which)] = MakeFont(which, chartScale);
  }
  return set;
}

int ChartFontMeasure::TextWidth(std::string_view text, ChartFont font) const {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  return QFontMetrics(fonts_.Font(font)).horizontalAdvance(s);
}

TextExtent ChartFontMeasure::Extent(ChartFont font) const {
  const QFontMetrics metrics(fonts_.Font(font));
  return {metrics.ascent(), metrics.descent()};
}

}  // namespace quorvel
