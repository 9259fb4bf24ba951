#include "gui/chart/QPainterCanvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <algorithm>

namespace quorvel {
namespace {

// A batch this large is drawn before it grows further, which bounds the memory of one pen's run.
constexpr int kMaxBatch = 4096;

}  // namespace

QPainterCanvas::QPainterCanvas(QPainter& painter, const ChartFonts& fonts)
    : painter_(painter), fonts_(fonts) {
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setBackgroundMode(Qt::TransparentMode);
  lines_.reserve(kMaxBatch);
  points_.reserve(kMaxBatch);
}

QPainterCanvas::~QPainterCanvas() {
  Flush();
}

void QPainterCanvas::Flush() {
  if (penWidth_ == 0) return;
  // Wide pens end round, as the curve pens of the chart always have.
  QPen pen(ToQColor(penColour_), penWidth_ == 1 ? 0 : penWidth_, Qt::SolidLine, Qt::RoundCap,
           Qt::RoundJoin);
  painter_.setPen(pen);
  if (!lines_.isEmpty()) painter_.drawLines(lines_);
  if (!points_.isEmpty())
    painter_.drawPoints(points_.constData(), static_cast<int>(points_.size()));
  lines_.clear();
  points_.clear();
  penWidth_ = 0;
}

void QPainterCanvas::UsePen(Rgb colour, int width) {
  width = std::max(width, 1);
  if (penWidth_ != 0 &&
      (colour != penColour_ || width != penWidth_ || lines_.size() + points_.size() >= kMaxBatch)) {
    Flush();
  }
  penColour_ = colour;
  penWidth_ = width;
}

void QPainterCanvas::FillRect(const ChartRect& rect, Rgb colour) {
  if (rect.Width() <= 0 || rect.Height() <= 0) return;
  Flush();
  painter_.fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), ToQColor(colour));
}

void QPainterCanvas::Line(ChartPoint from, ChartPoint to, Rgb colour, int width) {
  UsePen(colour, width);
  if (from == to) {
    // A stroke of one sample value is still one dot, not nothing.
    points_.append(QPoint(from.x, from.y));
  } else {
    lines_.append(QLine(from.x, from.y, to.x, to.y));
  }
}

void QPainterCanvas::Pixel(int x, int y, Rgb colour) {
  UsePen(colour, 1);
  points_.append(QPoint(x, y));
}

void QPainterCanvas::Text(int x, int y, std::string_view text, ChartFont font, TextAlign align,
                          Rgb colour) {
  if (text.empty()) return;
  Flush();
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QFont& f = fonts_.Font(font);
  const QFontMetrics metrics(f);
  int baseX = x;
  int baseY = y;
  switch (align) {
    case TextAlign::LeftBaseline:
      break;
    case TextAlign::RightBaseline:
      baseX = x - metrics.horizontalAdvance(s);
      break;
    case TextAlign::CentreTop:
      baseX = x - metrics.horizontalAdvance(s) / 2;
      baseY = y + metrics.ascent();
      break;
    case TextAlign::CentreBottom:
      // The bottom of the cell lies on y, the last row above the exclusive edge it names.
      baseX = x - metrics.horizontalAdvance(s) / 2;
      baseY = y - metrics.descent();
      break;
  }
  painter_.setFont(f);
  painter_.setPen(ToQColor(colour));
  painter_.drawText(QPoint(baseX, baseY), s);
}

}  // namespace quorvel
