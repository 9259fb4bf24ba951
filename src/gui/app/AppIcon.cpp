/*
 * Paints the application icon in code, once per listed size, and collects the pixmaps in one
 * QIcon, from which Qt picks the fitting one.
 */
#include "gui/app/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quorvel {
namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128};
constexpr QRgb kBackground = 0x1f5f9e;
constexpr QRgb kDrop = 0xe8f4ff;
constexpr QRgb kWave = 0x7fc4f0;

QPixmap Draw(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Pen widths scale too: the wave's 4 units become 1 pixel at size 16 and 8 pixels at 128.
  p.scale(size / 64.0, size / 64.0);  // drawn on a 64 x 64 grid
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(kBackground));
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  QPainterPath drop;
  drop.moveTo(32, 8);
  drop.cubicTo(40, 22, 48, 30, 48, 38);
  // The negative sweep runs clockwise from (48, 38) through the bottom to (16, 38), where the next
  // curve starts, so the outline stays closed.
  drop.arcTo(QRectF(16, 22, 32, 32), 0, -180);
  drop.cubicTo(16, 30, 24, 22, 32, 8);
  p.setBrush(QColor(kDrop));
  p.drawPath(drop);
  QPainterPath wave;
  wave.moveTo(6, 52);
  wave.cubicTo(18, 44, 26, 60, 38, 52);
  wave.cubicTo(46, 47, 52, 50, 58, 52);
  p.setPen(QPen(QColor(kWave), 4, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawPath(wave);
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  QIcon icon;
  for (int size : kIconSizes) icon.addPixmap(Draw(size));
  return icon;
}

}  // namespace quorvel
