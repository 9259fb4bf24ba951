#include "gui/base/QPainterCanvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

// A batch this large is drawn before it grows further, which bounds the memory of one pen's run.
constexpr int kMaxBatch = 4096;
constexpr QRgb kOpaque = 0xFF000000;

bool IsDirectFormat(QImage::Format format) {
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
         format == QImage::Format_ARGB32_Premultiplied;
}

bool IsWholeNumber(qreal v) {
  return v == std::floor(v);
}

}  // namespace

QPainterCanvas::QPainterCanvas(QPainter& painter, const ChartFonts& fonts)
    : painter_(painter), fonts_(fonts) {
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setBackgroundMode(Qt::TransparentMode);
  lines_.reserve(kMaxBatch);
  points_.reserve(kMaxBatch);
  QPaintDevice* device = painter_.device();
  if (device == nullptr || device->devType() != QInternal::Image || painter_.hasClipping()) return;
  auto* image = static_cast<QImage*>(device);
  const QTransform t = painter_.worldTransform();
  if (!IsDirectFormat(image->format()) || t.type() > QTransform::TxTranslate ||
      !IsWholeNumber(t.dx()) || !IsWholeNumber(t.dy())) {
    return;
  }
  // The painter holds no reference of its own, so this does not detach the image from it.
  bits_ = image->bits();
  bytesPerLine_ = image->bytesPerLine();
  imageWidth_ = image->width();
  imageHeight_ = image->height();
  originX_ = static_cast<int>(t.dx());
  originY_ = static_cast<int>(t.dy());
}

bool QPainterCanvas::WriteColumn(int x, int y0, int y1, Rgb colour) {
  if (bits_ == nullptr) return false;
  // What was collected for another pen must land first.
  if (penWidth_ != 0 && (colour != penColour_ || penWidth_ != 1)) Flush();
  x += originX_;
  if (x < 0 || x >= imageWidth_) return true;
  const int top = std::max(std::min(y0, y1) + originY_, 0);
  const int bottom = std::min(std::max(y0, y1) + originY_, imageHeight_ - 1);
  const QRgb value = kOpaque | qRgb(colour.r, colour.g, colour.b);
  uchar* cell = bits_ + static_cast<qsizetype>(top) * bytesPerLine_ +
                static_cast<qsizetype>(x) * static_cast<qsizetype>(sizeof(QRgb));
  for (int y = top; y <= bottom; ++y, cell += bytesPerLine_) {
    *reinterpret_cast<QRgb*>(cell) = value;
  }
  return true;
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
  if (width <= 1 && from.x == to.x && WriteColumn(from.x, from.y, to.y, colour)) return;
  UsePen(colour, width);
  if (from == to) {
    // A stroke of one sample value is still one dot, not nothing.
    points_.append(QPoint(from.x, from.y));
  } else {
    lines_.append(QLine(from.x, from.y, to.x, to.y));
  }
}

void QPainterCanvas::Pixel(int x, int y, Rgb colour) {
  if (WriteColumn(x, y, y, colour)) return;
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
