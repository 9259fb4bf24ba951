// A device window of the started application: the chart beside the control panel takes part in
// the focus, so leaving a panel field for the chart commits the field.
#include <QLineEdit>
#include <QtTest>

#include "gui/app/AppFixture.h"
#include "gui/app/GuiTestEnv.h"
#include "gui/panels/ControlPanelBase.h"

using namespace quorvel;
using quorvel::testing::AppFixture;

class ChartFocusTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { testing::ClearSettings(); }

  void clickOnTheChartCommitsTheFieldBeingEdited() {
    AppFixture f;
    QVERIFY(f.started);
    auto device = f.Connect(2);  // a Biocide Sensor: dialog 326
    QCOMPARE(f.Windows().size(), std::size_t{1});
    CChildFrame* window = f.Windows()[0];
    auto* panel = qobject_cast<ControlPanelBase*>(window->PanelPane());
    QVERIFY(panel != nullptr);
    QWidget* chart = window->ChartPane();
    QVERIFY(chart != nullptr);
    QApplication::setActiveWindow(&f.Frame());
    QVERIFY(QTest::qWaitForWindowActive(&f.Frame()));

    auto* period = qobject_cast<QLineEdit*>(panel->Control(1069));  // excitation period
    QVERIFY(period != nullptr);
    period->setFocus();
    period->selectAll();
    QTest::keyClicks(period, "7");
    device->ClearWrites();
    QTest::mouseClick(chart, Qt::LeftButton, {}, chart->rect().center());
    QVERIFY(chart->hasFocus());
    const std::vector<std::uint16_t> words = device->WrittenWords();
    QVERIFY(words.size() >= 5);
    QCOMPARE(words[0], std::uint16_t{0x6505});  // the excitation record, written
    QCOMPARE(words[1], std::uint16_t{0x2000});
    QCOMPARE(words[2], std::uint16_t{7});
  }
};

QTEST_MAIN(ChartFocusTest)
#include "chart_focus_test.moc"
