// The chart's texts laid out with the real chart fonts for every simulated family and view style,
// in the chart view's size on a 1920×1080 screen, a 1366×768 laptop and a 1920×1080 screen at
// 200 %: no two texts share a pixel and each stays in its row or box. Rows too low for all their
// lines show fewer, and name what they hide in a tooltip.
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "chart/ChartPlots.h"
#include "core/chart/PlotTestChannels.h"
#include "gui/base/ChartFonts.h"
#include "sim/SimTables.h"

using namespace quorvel;

namespace {

struct Screen {
  const char* name;
  ChartRect client;  // the chart view in logical pixels
};

// The chart view beside the panel in a maximised device window, in logical pixels: at 200 % the
// 1920×1080 screen holds 960×540 of them.
constexpr Screen kScreens[] = {
    {"1920x1080", {0, 0, 1560, 880}},
    {"1366x768", {0, 0, 1006, 570}},
    {"scale 2", {0, 0, 600, 345}},
};

constexpr SimFamily kFamilies[] = {SimFamily::PalvaMotion, SimFamily::BiocideSensor, SimFamily::VOQ,
                                   SimFamily::VOQLight, SimFamily::VOQAtmos};

constexpr int kViewStyles = 4;

struct FamilyChart {
  test::ChannelSet channels;
  std::unique_ptr<CChartPlots> plots;
};

// Every channel of the family at full scale, so each readout is as wide as it gets.
std::unique_ptr<FamilyChart> MakeChart(SimFamily family, int viewStyle) {
  auto chart = std::make_unique<FamilyChart>();
  const FamilyDef& def = FamilyDefinition(family);
  for (const SimChannel& c : def.channels) {
    CMeasureChannel& channel =
        chart->channels.Add(test::MakeChannel(c.id, c.fullScale, c.rate, c.unit));
    test::AppendSamples(channel, {4095});
  }
  chart->plots = std::make_unique<CChartPlots>(chart->channels.pointers,
                                               ChooseChartLayout(def.ident.type, viewStyle));
  return chart;
}

QString Describe(const ChartTextBox& box) {
  const ChartRect& r = box.rect;
  return QStringLiteral("\"%1\" (%2,%3)-(%4,%5)")
      .arg(QString::fromStdString(box.text))
      .arg(r.left)
      .arg(r.top)
      .arg(r.right)
      .arg(r.bottom);
}

}  // namespace

class ChartTextLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void textsNeitherOverlapNorLeaveTheirArea_data() {
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("viewStyle");
    QTest::addColumn<int>("screen");
    for (SimFamily family : kFamilies)
      for (int style = 0; style < kViewStyles; ++style)
        for (int screen = 0; screen < int(std::size(kScreens)); ++screen)
          QTest::addRow("%s style %d %s", SimFamilyKey(family), style, kScreens[screen].name)
              << int(family) << style << screen;
  }
  void textsNeitherOverlapNorLeaveTheirArea() {
    QFETCH(int, family);
    QFETCH(int, viewStyle);
    QFETCH(int, screen);
    const auto chart = MakeChart(SimFamily(family), viewStyle);
    CChartPlots& plots = *chart->plots;
    const ChartFonts fonts = CreateChartFonts(plots.Scale());
    const ChartFontMeasure measure(fonts);
    plots.LayoutCharts(kScreens[screen].client, &measure);
    plots.Advance(1.0);  // the readouts take the newest sample

    const std::vector<ChartTextBox> boxes = plots.TextBoxes(measure);
    QVERIFY(!boxes.empty());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      QVERIFY2(Contains(boxes[i].bounds, boxes[i].rect),
               qPrintable(Describe(boxes[i]) + QStringLiteral(" leaves its area")));
      for (std::size_t j = i + 1; j < boxes.size(); ++j)
        QVERIFY2(
            !Overlaps(boxes[i].rect, boxes[j].rect),
            qPrintable(Describe(boxes[i]) + QStringLiteral(" overlaps ") + Describe(boxes[j])));
    }

    // Whatever a row could not show, its tooltip names; a full-size window hides nothing.
    for (const auto& plot : plots.Plots()) {
      if (!plot->IsCurve() || plot->Lines() == LabelLines::NameAndUnit) continue;
      QVERIFY2(screen != 0, plot->Channel().Info().name.c_str());
      const ChartRect& row = plot->Rect();
      const std::string tip = plots.RowTooltip(row.left + 1, row.top + 1);
      QVERIFY2(tip.find(plot->Channel().Info().name + ": ") != std::string::npos, tip.c_str());
    }
  }

  // The fault seen on a 200 % screen: the six names of the "Mix. high" row overprinted each other
  // and their units. The row shows the names alone now, at least one line apart.
  void lowRowDropsUnitsBeforeNamesTouch() {
    const auto chart = MakeChart(SimFamily::VOQ, 0);
    CChartPlots& plots = *chart->plots;
    const ChartFonts fonts = CreateChartFonts(plots.Scale());
    const ChartFontMeasure measure(fonts);
    plots.LayoutCharts(kScreens[2].client, &measure);
    const CChannelPlot* mixHigh = plots.PlotFor(0x5400);
    QVERIFY(mixHigh != nullptr);
    QCOMPARE(mixHigh->Lines(), LabelLines::Name);
    const ChartRect& row = mixHigh->Rect();
    QVERIFY(!plots.RowTooltip(row.left + 1, row.bottom - 1).empty());
    // A row that shows everything has no tooltip to add.
    plots.LayoutCharts(kScreens[0].client, &measure);
    QCOMPARE(plots.PlotFor(0x5400)->Lines(), LabelLines::NameAndUnit);
    QVERIFY(plots.RowTooltip(row.left + 1, plots.PlotFor(0x5400)->Rect().top + 1).empty());
  }
};

QTEST_MAIN(ChartTextLayoutTest)
#include "chart_text_layout_test.moc"
