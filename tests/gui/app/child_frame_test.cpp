/*
 * Builds single device windows in an MDI area and checks how they divide their width between the
 * chart and the control panel. A fixture sets the view style and dialog id in the session, creates
 * the frame for a device kind, calls OnCreateClient itself and shows the window maximised. The
 * tests then resize the area, let the pending events run and compare the geometry of the
 * splitter's panes. The panel keeps a fixed width at the right edge and the chart takes the rest;
 * the device's identity sits below the scrolling form.
 */
#include <QLabel>
#include <QMdiArea>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QtTest>

#include "doc/ChemSensorDoc.h"
#include "doc/PalvaMotionDoc.h"
#include "doc/VOQDoc.h"
#include "gui/app/ChildFrame.h"
#include "gui/app/GuiTestEnv.h"
#include "gui/base/DialogSlots.h"
#include "gui/base/MessageBoxes.h"
#include "gui/panels/ControlPanelBase.h"
#include "support/ScriptedUsb.h"

using namespace quorvel;

namespace {

// Gives the link a host that has no documents and opens none, so the frame made by the fixture
// stays the only window.
class NoDocuments final : public DocumentHost {
 public:
  CQuorvelDoc* FirstDocument(DocTemplate) override { return nullptr; }
  CQuorvelDoc* OpenDocument(DocTemplate) override { return nullptr; }
  void CloseDocument(CQuorvelDoc*) override {}
};

enum class FrameKind { Base, PM, CS, VOQ };

// One device window in a tabbed MDI area of a given size, made outside the application.
class FrameFixture {
 public:
  // Session values are set before the frame is made, because the choice of panel depends on them.
  FrameFixture(FrameKind kind, int viewStyle, int sessionDialog)
      : link(backend, host, executor), dialogs(&area) {
    session.viewStyle = viewStyle;
    session.panelDialogId = sessionDialog;
    area.setViewMode(QMdiArea::TabbedView);
    const FrameContext context{link, session, boxes, dialogs};
    std::unique_ptr<CChildFrame> made;
    switch (kind) {
      case FrameKind::Base:
        made = std::make_unique<CChildFrame>(std::make_unique<CVOQDoc>(), context);
        break;
      case FrameKind::PM:
        made = std::make_unique<CPMChildFrame>(std::make_unique<CPalvaMotionDoc>(), context);
        break;
      case FrameKind::CS:
        made = std::make_unique<CCSChildFrame>(std::make_unique<CChemSensorDoc>(), context);
        break;
      case FrameKind::VOQ:
        made = std::make_unique<CVOQChildFrame>(std::make_unique<CVOQDoc>(), context);
        break;
    }
    // Kept for the tests to check: a failing QVERIFY in here would leave only the constructor, and
    // the test would run on.
    created = made->OnCreateClient();
    // Taken before release() empties the unique_ptr. From then on the MDI area owns the window and
    // this pointer only borrows it.
    frame = made.get();
    area.addSubWindow(made.release());
    frame->showMaximized();
    area.show();
    Resize(1200);
  }

  // Changes the width only; the height stays 700. The events are processed at once so that callers
  // can read the new geometry right after the call.
  void Resize(int width) {
    area.resize(width, 700);
    QCoreApplication::processEvents();
  }
  // Widths are measured against the splitter and not the area, which also holds the tab bar and
  // any borders.
  int Client() const { return frame->Splitter()->width(); }
  QRect ChartRect() const { return frame->Splitter()->Pane(0)->geometry(); }
  QRect PanelRect() const { return frame->Splitter()->Pane(1)->geometry(); }

  // The order of these members matters. The link is built from the backend, host and executor, and
  // the dialog slots from the area, so those come first. Destruction runs backwards, so the area
  // and its window go while the link, session and boxes still exist.
  testing::ScriptedUsbBackend backend;
  NoDocuments host;
  InlineExecutor executor;
  SessionState session;
  CUsbLink link;
  RecordingMessageBoxes boxes;
  QMdiArea area;
  ModelessDialogSlots dialogs;
  CChildFrame* frame = nullptr;
  bool created = false;
};

constexpr int kDivider = CNoSizeSplitterWnd::kDividerWidth;

}  // namespace

// QtTest stores column values by their meta type, which this declares for the enum. The macro
// specialises a template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(FrameKind)

class ChildFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void panelChoice_data() {
    QTest::addColumn<FrameKind>("kind");
    QTest::addColumn<int>("viewStyle");
    QTest::addColumn<int>("sessionDialog");
    QTest::addColumn<int>("dialog");
    QTest::addColumn<int>("width");
    QTest::newRow("PM service") << FrameKind::PM << 1 << 318 << 318 << 300;
    QTest::newRow("PM development") << FrameKind::PM << 0 << 310 << 310 << 460;
    QTest::newRow("PM production") << FrameKind::PM << 2 << 310 << 310 << 460;
    QTest::newRow("PM presentation") << FrameKind::PM << 3 << 310 << 310 << 460;
    QTest::newRow("PM style 7") << FrameKind::PM << 7 << 310 << 310 << 460;
    QTest::newRow("CS service") << FrameKind::CS << 1 << 326 << 326 << 450;
    QTest::newRow("CS presentation") << FrameKind::CS << 3 << 326 << 326 << 450;
    QTest::newRow("CS style 7") << FrameKind::CS << 7 << 326 << 326 << 450;
    // In the VOQ presentation rows the session's dialog is replaced: 316 and 319 both end up as
    // 317, 125 pixels wide. In the other rows the panel shows the dialog that the session names.
    QTest::newRow("VOQ presentation") << FrameKind::VOQ << 3 << 316 << 317 << 125;
    QTest::newRow("VOQLight presentation") << FrameKind::VOQ << 3 << 319 << 317 << 125;
    QTest::newRow("VOQ service") << FrameKind::VOQ << 1 << 328 << 328 << 300;
    QTest::newRow("VOQ development") << FrameKind::VOQ << 0 << 316 << 316 << 460;
    QTest::newRow("VOQ production") << FrameKind::VOQ << 2 << 319 << 319 << 460;
    // Style 7 has no layout of its own here: the session's dialog and the 460 pixels stay, as for
    // development.
    QTest::newRow("VOQ style 7") << FrameKind::VOQ << 7 << 316 << 316 << 460;
  }
  void panelChoice() {
    QFETCH(FrameKind, kind);
    QFETCH(int, viewStyle);
    QFETCH(int, sessionDialog);
    QFETCH(int, dialog);
    QFETCH(int, width);
    FrameFixture f(kind, viewStyle, sessionDialog);
    QVERIFY(f.created);
    QCOMPARE(f.frame->PanelDialogId(), dialog);
    QCOMPARE(f.frame->PanelWidth(), width);
    QVERIFY(f.frame->PanelPane() != nullptr);
    // The column adds room for the form's vertical scroll bar to the panel width.
    const int column = width + QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    QCOMPARE(f.frame->PanelColumnWidth(), column);
    // The panel ends flush with the client's right edge. With a 300-pixel panel, a 14-pixel scroll
    // bar and a client 1000 wide, the column is 314 and starts at x = 686; the chart gets 686 less
    // the divider.
    QCOMPARE(f.PanelRect(), QRect(f.Client() - column, 0, column, f.frame->Splitter()->height()));
    QCOMPARE(f.ChartRect().width(), f.Client() - column - kDivider);
    QVERIFY(f.frame->isMaximized());
  }

  void baseFrameHasOnlyTheChart() {
    // The session names a dialog, yet the plain frame makes no panel from it.
    FrameFixture f(FrameKind::Base, 1, 310);
    QVERIFY(f.created);
    QCOMPARE(f.frame->PanelWidth(), CChildFrame::kNoFixedWidth);
    QVERIFY(f.frame->PanelPane() == nullptr);
    QCOMPARE(f.ChartRect(), f.frame->Splitter()->rect());
    // isHidden() asks whether the divider itself was hidden, whatever the state of its parents.
    QVERIFY(f.frame->Splitter()->Divider()->isHidden());
  }

  void resizingKeepsThePanelWidthAndTooNarrowKeepsTheSizes() {
    FrameFixture f(FrameKind::VOQ, 0, 316);  // 460-pixel panel
    QVERIFY(f.created);
    const int column = f.frame->PanelColumnWidth();
    f.Resize(1000);
    // Remembered because the chart has to keep the width from this layout when the window becomes
    // too narrow.
    const int wide = f.Client();
    QCOMPARE(f.PanelRect().width(), column);
    QCOMPARE(f.ChartRect().width(), wide - column - kDivider);

    f.Resize(400);  // narrower than the panel: the columns stay as they were
    // Makes sure the window really is narrower than the column; otherwise the checks below would
    // test the ordinary layout.
    QVERIFY(f.Client() < column);
    QCOMPARE(f.PanelRect().width(), column);
    QCOMPARE(f.ChartRect().width(), wide - column - kDivider);
    QCOMPARE(f.PanelRect().height(), f.frame->Splitter()->height());  // heights still follow

    f.Resize(900);
    QCOMPARE(f.PanelRect().width(), column);
    // QRect::right() is left + width - 1, hence the client width less one.
    QCOMPARE(f.PanelRect().right(), f.Client() - 1);
    QCOMPARE(f.ChartRect().width(), f.Client() - column - kDivider);
  }

  // A service form in its narrow column, taller than the window: it scrolls up and down only,
  // and its right edge (e.g. "Reset" on form 328) stays in view.
  void narrowServiceFormShowsItsWholeWidth() {
    FrameFixture f(FrameKind::VOQ, 1, 328);
    QVERIFY(f.created);
    f.area.resize(800, 500);
    QCoreApplication::processEvents();
    QScrollArea* scroll = f.frame->PanelScroll();
    QVERIFY(scroll != nullptr);
    // The bar has to show for this test to mean anything, since it takes its width from the same
    // column as the form.
    QVERIFY(scroll->verticalScrollBar()->isVisible());
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    auto* reset = f.frame->PanelPane()->findChild<QPushButton*>(QStringLiteral("reset"));
    QVERIFY(reset != nullptr);
    const QRect inViewport(reset->mapTo(scroll->viewport(), QPoint(0, 0)), reset->size());
    // Only left and right are compared: the button may lie above or below the visible part, where
    // scrolling reaches it.
    QVERIFY(scroll->viewport()->rect().left() <= inViewport.left());
    QVERIFY(inViewport.right() <= scroll->viewport()->rect().right());
  }

  // The device's identity stays in view below the scrolling form, whole and apart, in the MDI area
  // of a maximised main window on a 1920×1080 screen, a 1366×768 laptop and a 1920×1080 screen at
  // 200 % (960×540 logical pixels).
  void deviceInfoStaysInViewAtEverySize_data() {
    QTest::addColumn<FrameKind>("kind");
    QTest::addColumn<int>("viewStyle");
    QTest::addColumn<int>("sessionDialog");
    QTest::addColumn<QSize>("area");
    const struct {
      const char* name;
      FrameKind kind;
      int style;
      int dialog;
    } panels[] = {{"PM 310", FrameKind::PM, 0, 310},   {"PM 318", FrameKind::PM, 1, 318},
                  {"CS 326", FrameKind::CS, 1, 326},   {"VOQ 316", FrameKind::VOQ, 0, 316},
                  {"VOQ 319", FrameKind::VOQ, 2, 319}, {"VOQ 328", FrameKind::VOQ, 1, 328},
                  {"VOQ 329", FrameKind::VOQ, 1, 329}};
    const struct {
      const char* name;
      QSize area;
    } screens[] = {{"1920x1080", {1920, 960}}, {"1366x768", {1366, 650}}, {"scale 2", {960, 430}}};
    // Seven panels on three screens give 21 rows, named like "PM 310 1366x768".
    for (const auto& panel : panels)
      for (const auto& screen : screens)
        QTest::addRow("%s %s", panel.name, screen.name)
            << panel.kind << panel.style << panel.dialog << screen.area;
  }
  void deviceInfoStaysInViewAtEverySize() {
    QFETCH(FrameKind, kind);
    QFETCH(int, viewStyle);
    QFETCH(int, sessionDialog);
    QFETCH(QSize, area);
    FrameFixture f(kind, viewStyle, sessionDialog);
    QVERIFY(f.created);
    // Sets both dimensions, which Resize() cannot do, as the low height is what squeezes the form
    // and the identity block.
    f.area.resize(area);
    QCoreApplication::processEvents();
    QWidget* info = f.frame->DeviceInfo();
    QVERIFY(info != nullptr);
    QVERIFY(info->isVisible());
    QWidget* splitter = f.frame->Splitter();
    const QRect column = f.PanelRect();
    const QRect infoRect(info->mapTo(splitter, QPoint(0, 0)), info->size());
    // isVisible() stays true for a widget that is cut off by its parent, so the whole rectangle is
    // checked in the splitter's coordinates.
    QVERIFY2(column.contains(infoRect), qPrintable(QStringLiteral("info %1,%2 %3x%4")
                                                       .arg(infoRect.x())
                                                       .arg(infoRect.y())
                                                       .arg(infoRect.width())
                                                       .arg(infoRect.height())));
    // The form keeps most of the column to scroll in.
    QScrollArea* scroll = f.frame->PanelScroll();
    const QRect scrollRect(scroll->mapTo(splitter, QPoint(0, 0)), scroll->size());
    QVERIFY(!scrollRect.intersects(infoRect));
    QVERIFY(scrollRect.height() >= column.height() / 2);

    const QList<QLabel*> labels = info->findChildren<QLabel*>();
    // Also keeps the loop from passing with nothing to check.
    QVERIFY(labels.size() >= 10);  // type, serial number, versions and controller id, captioned
    for (qsizetype i = 0; i < labels.size(); ++i) {
      QLabel* label = labels[i];
      QVERIFY2(label->isVisible(), qPrintable(label->objectName()));
      // A label's geometry is relative to its parent, so this comparison relies on the labels
      // being direct children of the info widget.
      QVERIFY2(info->rect().contains(label->geometry()), qPrintable(label->objectName()));
      // Wide enough for what it is likely to show, in the font it has.
      const QString sample = label->objectName().endsWith(QLatin1String("Caption"))
                                 ? label->text()
                                 : QStringLiteral("VOQLight Frontend");
      QVERIFY2(label->fontMetrics().horizontalAdvance(sample) + label->indent() <= label->width(),
               qPrintable(label->objectName()));
      // The id needs far more room than the sample above: twelve two-digit groups and eleven dots
      // make 35 characters against 17.
      if (label->objectName() == QLatin1String("controllerId")) {
        const int need = label->fontMetrics().horizontalAdvance(
                             QStringLiteral("00.00.00.00.00.00.00.00.00.00.00.00")) +
                         label->indent();
        QVERIFY2(
            need <= label->width(),
            qPrintable(
                QStringLiteral("%1 > %2 in %3").arg(need).arg(label->width()).arg(info->width())));
      }
      // Apart by at least a space, side by side or one above the other.
      const int space = label->fontMetrics().horizontalAdvance(QLatin1Char(' '));
      // Starting at i + 1 checks each pair once. With a space of 4 pixels, a label ending at x =
      // 99 is widened to 103, so a neighbour on the same line must start at 104 or later. Labels
      // stacked directly on each other pass.
      for (qsizetype j = i + 1; j < labels.size(); ++j)
        QVERIFY2(!label->geometry().adjusted(-space, 0, space, 0).intersects(labels[j]->geometry()),
                 qPrintable(label->objectName() + QLatin1Char(' ') + labels[j]->objectName()));
    }
    // The labels still show the document: they are the panel's controls.
    auto* panel = dynamic_cast<ControlPanelBase*>(f.frame->PanelPane());
    QVERIFY(panel != nullptr);
    // The panel still finds the label by its control id although the label now sits in the info
    // widget.
    QVERIFY(labels.contains(qobject_cast<QLabel*>(panel->Control(1012))));
    // findChild() searches the widget tree below the panel, so this shows that no second copy was
    // left in the form.
    QVERIFY(panel->findChild<QLabel*>(QStringLiteral("deviceType")) == nullptr);
  }

  void draggingTheDividerHasNoEffect() {
    FrameFixture f(FrameKind::PM, 1, 318);
    QVERIFY(f.created);
    const QRect chart = f.ChartRect();
    const QRect panel = f.PanelRect();
    QWidget* divider = f.frame->Splitter()->Divider();
    const QPoint mid(divider->width() / 2, divider->height() / 2);
    QTest::mousePress(divider, Qt::LeftButton, {}, mid);
    // Built by hand so that the move carries the held left button, as in a real drag, here 200
    // pixels towards the chart.
    QMouseEvent move(QEvent::MouseMove, QPointF(mid - QPoint(200, 0)),
                     QPointF(divider->mapToGlobal(mid - QPoint(200, 0))), Qt::LeftButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(divider, &move);
    QTest::mouseRelease(divider, Qt::LeftButton, {}, mid - QPoint(200, 0));
    QCOMPARE(f.ChartRect(), chart);
    QCOMPARE(f.PanelRect(), panel);
  }

  void disconnectedWindowShowsItInItsTitle() {
    FrameFixture f(FrameKind::CS, 1, 326);
    QVERIFY(f.created);
    f.frame->SetBaseTitle(QStringLiteral("Quorvel1"));
    QCOMPARE(f.frame->windowTitle(), QStringLiteral("Quorvel1"));
    f.frame->SetDeviceConnected(false);
    QCOMPARE(f.frame->windowTitle(), QStringLiteral("Quorvel1 (getrennt)"));
    // The base title is kept apart from the suffix, so reconnecting restores it exactly.
    f.frame->SetDeviceConnected(true);
    QCOMPARE(f.frame->windowTitle(), QStringLiteral("Quorvel1"));
  }
};

QTEST_MAIN(ChildFrameTest)
#include "child_frame_test.moc"
