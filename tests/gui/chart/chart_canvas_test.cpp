// The chart's QPainter canvas on a real QImage: curves land on the rows the axis puts them at,
// wide pens widen them symmetrically, texts sit where their anchor says, and the chart fonts come
// out at the cell heights asked for.
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <set>

#include "chart/ChartLayouts.h"
#include "chart/ChartPlots.h"
#include "chart/MeasureChannel.h"
#include "gui/base/ChartFonts.h"
#include "gui/base/QPainterCanvas.h"

using namespace quorvel;

namespace {

constexpr std::uint16_t kChannelId = 0x2900;
constexpr Rgb kCurve{0x00, 0x00, 0xFF};
// One row over the whole chart area: axis 0..4095 with full scale 4095, so the expected rows are
// easy to work out by hand.
constexpr ChartLayoutEntry kThinRow[] = {
    {kChannelId, 4095.0, 0.0, kCurve, 1, PlotKind::Row, 1.0F, 0, false}};
constexpr ChartLayoutEntry kWideRow[] = {
    {kChannelId, 4095.0, 0.0, kCurve, 3, PlotKind::Row, 1.0F, 0, false}};
constexpr ChartLayout kThinLayout{'T', 1.0, kThinRow};
constexpr ChartLayout kWideLayout{'W', 1.0, kWideRow};

// Client 580 × 250: the strip takes 50, the chart area 200; the single row spans y 0..199, so
// zero lies at 199 and a raw value r at 199 − trunc(r × 199 / 4095).
constexpr int kClientWidth = 580;
constexpr int kClientHeight = 250;
constexpr int kRate = 20;  // one sample per pixel
constexpr int kSamplesPerLevel = 40;
struct Level {
  std::uint16_t raw;
  int y;
};
constexpr Level kLevels[] = {{4000, 5}, {2000, 102}, {100, 195}};

bool IsCurve(const QImage& image, int x, int y) {
  return image.pixel(x, y) == qRgb(kCurve.r, kCurve.g, kCurve.b);
}

std::set<int> CurveRows(const QImage& image, int x) {
  std::set<int> rows;
  for (int y = 0; y < image.height(); ++y)
    if (IsCurve(image, x, y)) rows.insert(y);
  return rows;
}

// The extent of the non-white pixels of an image.
QRect InkBounds(const QImage& image) {
  QRect bounds;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != qRgb(255, 255, 255)) bounds |= QRect(x, y, 1, 1);
  return bounds;
}

}  // namespace

class ChartCanvasTest : public QObject {
  Q_OBJECT
 private slots:
  void curveLiesOnItsRows_data();
  void curveLiesOnItsRows();
  void textSitsAtItsAnchor_data();
  void textSitsAtItsAnchor();
  void fontsHaveTheirCellHeights_data();
  void fontsHaveTheirCellHeights();
};

void ChartCanvasTest::curveLiesOnItsRows_data() {
  QTest::addColumn<bool>("wide");
  QTest::newRow("1-pixel pen") << false;
  QTest::newRow("3-pixel pen") << true;
}

void ChartCanvasTest::curveLiesOnItsRows() {
  QFETCH(bool, wide);
  CMeasureChannel channel;
  const std::uint16_t description[4] = {kChannelId, 4095, kRate, 1};
  channel.Describe(description, nullptr);
  channel.StartStore();
  for (const Level& level : kLevels)
    for (int i = 0; i < kSamplesPerLevel; ++i) channel.Append(level.raw);
  CMeasureChannel* channels[] = {&channel};
  CChartPlots plots(channels, wide ? kWideLayout : kThinLayout);
  const ChartRect area = plots.LayoutCharts({0, 0, kClientWidth, kClientHeight});
  QCOMPARE(area.Height(), 200);
  plots.Advance(ElapsedSeconds(&channel));  // 6 s of data: the curve covers the last 120 pixels

  QImage image(area.Width(), area.Height(), QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    const ChartFonts fonts = CreateChartFonts(1.0);
    QPainterCanvas canvas(painter, fonts);
    plots.DrawBitmap(canvas);
  }

  constexpr int kCurveStart = kClientWidth - 3 * kSamplesPerLevel;
  for (int x = 0; x < kCurveStart - 1; ++x)
    QVERIFY2(CurveRows(image, x).empty(), qPrintable(QString::number(x)));
  const int halfWidth = wide ? 1 : 0;
  for (int l = 0; l < 3; ++l) {
    // Away from the steps between levels, each column holds the level's row and nothing else.
    const int first = kCurveStart + l * kSamplesPerLevel + 3;
    const int last = kCurveStart + (l + 1) * kSamplesPerLevel - 4;
    std::set<int> expected;
    for (int y = kLevels[l].y - halfWidth; y <= kLevels[l].y + halfWidth; ++y) expected.insert(y);
    for (int x = first; x <= last; ++x) {
      QVERIFY2(CurveRows(image, x) == expected,
               qPrintable(QStringLiteral("level %1, x %2").arg(l).arg(x)));
    }
  }
  // The steps are joined: every row between two levels is inked near the step.
  for (int l = 0; l + 1 < 3; ++l) {
    const int step = kCurveStart + (l + 1) * kSamplesPerLevel;
    for (int y = kLevels[l].y; y <= kLevels[l + 1].y; ++y) {
      bool inked = false;
      for (int x = step - 3; x <= step + 3; ++x) inked = inked || IsCurve(image, x, y);
      QVERIFY2(inked, qPrintable(QStringLiteral("step %1, row %2").arg(l).arg(y)));
    }
  }
  // The newest sample reaches the right-most column.
  QVERIFY(IsCurve(image, kClientWidth - 1, kLevels[2].y));
}

void ChartCanvasTest::textSitsAtItsAnchor_data() {
  QTest::addColumn<int>("align");
  QTest::newRow("left baseline") << static_cast<int>(TextAlign::LeftBaseline);
  QTest::newRow("right baseline") << static_cast<int>(TextAlign::RightBaseline);
  QTest::newRow("centre top") << static_cast<int>(TextAlign::CentreTop);
  QTest::newRow("centre bottom") << static_cast<int>(TextAlign::CentreBottom);
}

void ChartCanvasTest::textSitsAtItsAnchor() {
  QFETCH(int, align);
  constexpr int kX = 100;
  constexpr int kY = 50;
  constexpr int kSlack = 3;  // side bearings and antialiased edges
  const ChartFonts fonts = CreateChartFonts(1.0);
  QImage image(200, 100, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    QPainterCanvas canvas(painter, fonts);
    canvas.Text(kX, kY, "8808", ChartFont::Readout, static_cast<TextAlign>(align), kBlack);
  }
  const QRect ink = InkBounds(image);
  QVERIFY(!ink.isEmpty());
  const QFontMetrics metrics(fonts.Font(ChartFont::Readout));
  switch (static_cast<TextAlign>(align)) {
    case TextAlign::LeftBaseline:
      QVERIFY(ink.left() >= kX && ink.left() <= kX + kSlack);
      QVERIFY(ink.bottom() <= kY && ink.bottom() >= kY - kSlack);  // digits stand on the baseline
      break;
    case TextAlign::RightBaseline:
      QVERIFY(ink.right() < kX && ink.right() >= kX - kSlack);
      QVERIFY(ink.bottom() <= kY && ink.bottom() >= kY - kSlack);
      break;
    case TextAlign::CentreTop:
      QVERIFY(qAbs(ink.center().x() - kX) <= kSlack);
      QVERIFY(ink.top() >= kY && ink.top() <= kY + metrics.ascent() - metrics.capHeight() + kSlack);
      break;
    case TextAlign::CentreBottom:
      QVERIFY(qAbs(ink.center().x() - kX) <= kSlack);
      QVERIFY(ink.bottom() < kY && ink.bottom() >= kY - metrics.descent() - kSlack);
      break;
  }
}

void ChartCanvasTest::fontsHaveTheirCellHeights_data() {
  QTest::addColumn<double>("scale");
  QTest::newRow("scale 1.0") << 1.0;
  QTest::newRow("scale 1.2") << 1.2;
  QTest::newRow("scale 2.0") << 2.0;
}

void ChartCanvasTest::fontsHaveTheirCellHeights() {
  QFETCH(double, scale);
  const ChartFonts fonts = CreateChartFonts(scale);
  QCOMPARE(fonts.chartScale, scale);
  for (ChartFont which :
       {ChartFont::Label, ChartFont::Name, ChartFont::Value, ChartFont::Readout}) {
    const int cell = ChartFontHeight(which, scale);
    const int height = QFontMetrics(fonts.Font(which)).height();
    QVERIFY2(height <= cell && height >= cell - 2, qPrintable(QStringLiteral("font %1: %2 for %3")
                                                                  .arg(static_cast<int>(which))
                                                                  .arg(height)
                                                                  .arg(cell)));
  }
  // Metric-compatible with the family the chart was designed with.
  const QString family = QFontInfo(fonts.Font(ChartFont::Name)).family();
  QVERIFY2(family.contains(QLatin1String("Liberation Sans")) || family == QLatin1String("Arial"),
           qPrintable(family));
  QCOMPARE(fonts.Font(ChartFont::Readout).weight(), QFont::Bold);
  QCOMPARE(fonts.Font(ChartFont::Name).weight(), QFont::DemiBold);
}

QTEST_MAIN(ChartCanvasTest)
#include "chart_canvas_test.moc"
