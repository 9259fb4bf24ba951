/*
 * Shows a chart that lives outside the widget and changes its view on user input. Input handlers
 * call Zoom, Pan, FitAll or SetCursorX on the chart and then Changed, which schedules a repaint
 * and emits ViewChanged for listeners. Painting goes through Render, so the screen and an exported
 * picture come from the same drawing code. A new size must pass through Relayout before the next
 * drawing.
 */
#include "gui/viewer/MeasurementChartWidget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

#include "gui/base/QPainterCanvas.h"

namespace quorvel {
namespace {

// Qt gives wheel angles in eighths of a degree; a usual notch of 15 degrees is 120.
constexpr double kDegreesPerNotch = 120.0;

}  // namespace

CMeasurementChartWidget::CMeasurementChartWidget(CViewerChart& chart, QWidget* parent)
    : QWidget(parent), chart_(chart), fonts_(CreateChartFonts(chart.Layout().scale)) {
  setObjectName(QStringLiteral("measurementChart"));
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Qt need not clear the background first, since paintEvent covers the whole widget with an
  // opaque image.
  setAttribute(Qt::WA_OpaquePaintEvent);
  Relayout();
}

void CMeasurementChartWidget::Relayout() {
  chart_.LayoutChart({0, 0, width(), height()}, &measure_);
}

void CMeasurementChartWidget::Changed() {
  update();
  emit ViewChanged();
}

QImage CMeasurementChartWidget::Render() {
  QImage image(size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the image is returned.
    QPainter painter(&image);
    QPainterCanvas canvas(painter, fonts_);
    chart_.Draw(canvas, &measure_);
  }
  return image;
}

void CMeasurementChartWidget::FitAll() {
  chart_.FitAll();
  Changed();
}

void CMeasurementChartWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, Render());
}

void CMeasurementChartWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Relayout();
}

void CMeasurementChartWidget::wheelEvent(QWheelEvent* event) {
  // Fractions count: an angle of 60 is half a notch and zooms by 1.25^0.5, about 1.12. Without
  // Ctrl, one notch up pans back by a tenth of the plot columns.
  const double notches = event->angleDelta().y() / kDegreesPerNotch;
  if (notches == 0) return;
  const int x = static_cast<int>(event->position().x());
  if (event->modifiers() & Qt::ControlModifier) {
    chart_.Zoom(std::pow(kZoomStep, notches), x);
  } else {
    chart_.Pan(-notches * chart_.PlotColumns() / kPanDivisor);
  }
  event->accept();
  Changed();
}

void CMeasurementChartWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragX_ = static_cast<int>(event->position().x());
  setFocus();
}

void CMeasurementChartWidget::mouseMoveEvent(QMouseEvent* event) {
  const int x = static_cast<int>(event->position().x());
  // dragX_ is set by a left press in this widget, so a drag begun elsewhere does not pan.
  if (dragX_ && (event->buttons() & Qt::LeftButton)) {
    chart_.Pan(*dragX_ - x);  // the data follows the mouse
    dragX_ = x;
  }
  chart_.SetCursorX(x);
  Changed();
}

void CMeasurementChartWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragX_.reset();
}

void CMeasurementChartWidget::leaveEvent(QEvent*) {
  chart_.SetCursorX(std::nullopt);
  Changed();
}

void CMeasurementChartWidget::keyPressEvent(QKeyEvent* event) {
  const double page = static_cast<double>(chart_.PlotColumns()) / kPanDivisor;
  const int centre = chart_.PlotColumn().left + chart_.PlotColumns() / 2;
  switch (event->key()) {
    case Qt::Key_Left:
      chart_.Pan(-page);
      break;
    case Qt::Key_Right:
      chart_.Pan(page);
      break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      chart_.Zoom(kZoomStep, centre);
      break;
    case Qt::Key_Minus:
      chart_.Zoom(1 / kZoomStep, centre);
      break;
    case Qt::Key_Home:
    case Qt::Key_0:
      chart_.FitAll();
      break;
    default:
      // Unused keys go on to the base class, and the view is not reported as changed.
      QWidget::keyPressEvent(event);
      return;
  }
  Changed();
}

}  // namespace quorvel
