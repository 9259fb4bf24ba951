// The chart's Canvas on a QPainter: the view's off-screen QImage or the widget itself.
#pragma once

#include <QColor>
#include <QLine>
#include <QPoint>
#include <QVector>

#include "chart/Canvas.h"
#include "gui/base/ChartFonts.h"

class QPainter;

namespace quorvel {

// Lines and pixels of one pen are collected and handed to the painter in one call: a curve is a
// few thousand short strokes, and one painter call each would cost more than the strokes. Fills
// and texts flush what is collected first, so the drawing order stays as the plots give it.
// On a 32-bit image without clipping or scaling, one-pixel vertical strokes and single pixels
// (the min–max strokes of fast channels and the dotted grid) are written straight into the image
// memory, which the raster painter also draws into at once.
class QPainterCanvas final : public Canvas {
 public:
  // 'painter' and 'fonts' must outlive the canvas. The painter is used without antialiasing for
  // shapes, so a line ends on exact pixels.
  QPainterCanvas(QPainter& painter, const ChartFonts& fonts);
  ~QPainterCanvas() override;
  QPainterCanvas(const QPainterCanvas&) = delete;
  QPainterCanvas& operator=(const QPainterCanvas&) = delete;

  void FillRect(const ChartRect& rect, Rgb colour) override;
  void Line(ChartPoint from, ChartPoint to, Rgb colour, int width) override;
  void Pixel(int x, int y, Rgb colour) override;
  void Text(int x, int y, std::string_view text, ChartFont font, TextAlign align,
            Rgb colour) override;

  // Hands what is collected to the painter (the destructor does it too).
  void Flush();

 private:
  void UsePen(Rgb colour, int width);
  // Writes a one-pixel vertical stroke from y0 to y1 inclusive; false when it cannot.
  bool WriteColumn(int x, int y0, int y1, Rgb colour);

  QPainter& painter_;
  const ChartFonts& fonts_;
  Rgb penColour_;
  int penWidth_ = 0;  // 0: nothing collected
  QVector<QLine> lines_;
  QVector<QPoint> points_;
  // Direct access to the painter's image, or null.
  uchar* bits_ = nullptr;
  qsizetype bytesPerLine_ = 0;
  int imageWidth_ = 0;
  int imageHeight_ = 0;
  int originX_ = 0;  // the painter's translation
  int originY_ = 0;
};

inline QColor ToQColor(Rgb c) {
  return QColor(c.r, c.g, c.b);
}

}  // namespace quorvel
