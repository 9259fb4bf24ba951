// The viewer's chart on screen: paints the Qt-free CViewerChart and turns the mouse and the keys
// into zoom, pan and cursor moves. Ctrl + wheel zooms at the mouse, the wheel and a drag pan,
// the arrow keys pan, + and - zoom, Home (or 0) shows the whole file.
#pragma once

#include <QImage>
#include <QWidget>
#include <optional>

#include "gui/base/ChartFonts.h"
#include "viewer/ViewerChart.h"

namespace quorvel {

class CMeasurementChartWidget : public QWidget {
  Q_OBJECT
 public:
  // One wheel notch or key press zooms by this factor.
  static constexpr double kZoomStep = 1.25;
  // One arrow key press moves a tenth of the visible range.
  static constexpr int kPanDivisor = 10;

  // 'chart' must outlive the widget.
  explicit CMeasurementChartWidget(CViewerChart& chart, QWidget* parent = nullptr);

  CViewerChart& Chart() { return chart_; }
  const ChartFonts& Fonts() const { return fonts_; }
  const TextMeasure& Measure() const { return measure_; }
  // The chart drawn at the widget's size, as on screen.
  QImage Render();
  void FitAll();
  QSize sizeHint() const override { return {900, 600}; }
  QSize minimumSizeHint() const override { return {300, 200}; }

 signals:
  // The visible range or the cursor moved.
  void ViewChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Relayout();
  void Changed();

  CViewerChart& chart_;
  ChartFonts fonts_;
  ChartFontMeasure measure_{fonts_};
  std::optional<int> dragX_;
};

}  // namespace quorvel
