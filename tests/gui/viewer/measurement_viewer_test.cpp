// The measurement viewer in the running application: opened by menu, drop and command line; zoom,
// pan and cursor on the real widget; a broken file; the exports.
#include <unistd.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <fstream>

#include "gui/app/AppFixture.h"
#include "gui/app/GuiTestEnv.h"
#include "gui/base/CommandIds.h"
#include "gui/viewer/MeasurementChartWidget.h"
#include "gui/viewer/MeasurementWindow.h"
#include "sim/SimNightLog.h"

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Two sequences of ten minutes, five minutes apart, two samples a second.
NightLogOptions SmallNight() {
  // That makes 1200 samples per channel in each sequence, and the second sequence starts 900 s
  // after the first.
  NightLogOptions o;
  o.rate = 2.0F;
  o.sequences = 2;
  o.sequenceSeconds = 600;
  o.gapSeconds = 300;
  return o;
}

QString WriteFile(const QTemporaryDir& dir, const QString& name,
                  const std::vector<std::uint8_t>& bytes) {
  const QString path = dir.filePath(name);
  std::ofstream out(path.toStdString(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream's destructor flushes and closes the file on return, so the caller can open the path
  // at once.
  return path;
}

// Filters by qobject_cast, so other kinds of window in the same MDI area aren't counted.
QList<CMeasurementWindow*> MeasurementWindows(CMainFrame& frame) {
  QList<CMeasurementWindow*> windows;
  for (QMdiSubWindow* w : frame.MdiArea()->subWindowList())
    if (auto* m = qobject_cast<CMeasurementWindow*>(w)) windows << m;
  return windows;
}

void Drop(QWidget* target, const QList<QUrl>& urls, bool* accepted) {
  // The data can live on the stack because sendEvent returns only after the target has handled the
  // event. As in a real drag, the drop is sent only if the enter event was accepted.
  QMimeData data;
  data.setUrls(urls);
  const QPoint at(target->width() / 2, target->height() / 2);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  *accepted = enter.isAccepted();
  if (!*accepted) return;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

// The value goes into the event as its angle delta, which Qt counts in eighths of a degree: 120 is
// one notch of 15 degrees on a common wheel.
void Wheel(QWidget* w, QPoint at, int degrees, Qt::KeyboardModifiers modifiers) {
  QWheelEvent event(QPointF(at), w->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, degrees),
                    Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &event);
}

}  // namespace

// Opens generated logs through each way the application offers and checks the resulting window,
// chart, report and exports. QtTest runs the private slots in turn, with initTestCase once at the
// start and init before each test. Files are real ones in dir_, while dialogs and message boxes
// are replaced by callbacks and recorders, so nothing waits for a user.
class MeasurementViewerTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QString night_;

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // Written once and shared, so tests must only read it. Those that damage, shorten or try to
    // overwrite a log write one of their own.
    night_ = WriteFile(dir_, QStringLiteral("65a1b2c3.mts"), MakeNightLog(SmallNight()));
  }
  // Keeps settings stored by one test from reaching the next.
  void init() { ClearSettings(); }

  void openByMenuShowsChartAndReportWithoutTouchingTheLink() {
    AppFixture f;
    QAction* open = f.Frame().Action(cmd::kFileOpen);
    QVERIFY(open != nullptr);
    QCOMPARE(open->shortcut(), QKeySequence(QKeySequence::Open));
    QString askedIn;
    // Stands in for the file dialog: it records the folder offered and answers with the log's
    // path.
    f.Frame().SetOpenChooser([&](QWidget*, const QString& folder) {
      askedIn = folder;
      return night_;
    });
    open->trigger();
    const auto windows = MeasurementWindows(f.Frame());
    QCOMPARE(windows.size(), 1);
    CMeasurementWindow* w = windows[0];
    QVERIFY(askedIn.endsWith(QStringLiteral("Measurements")));
    QCOMPARE(w->windowTitle(), QStringLiteral("65a1b2c3.mts"));
    QCOMPARE(f.Frame().windowTitle(), QStringLiteral("65a1b2c3.mts - Quorvel"));
    QVERIFY(w->ReportView()->toPlainText().contains(QStringLiteral("Type: VOQ")));
    QVERIFY(w->ReportView()->toPlainText().contains(QStringLiteral("No. of sequences: = 2")));
    // isVisibleTo asks whether the label would show if the window did, so the check doesn't depend
    // on the window being on screen.
    QVERIFY(!w->findChild<QLabel*>(QStringLiteral("brokenNote"))->isVisibleTo(w));
    QCOMPARE(w->Chart().Layout().name, 'E');  // VOQ in the service style
    QVERIFY(!w->Chart().Plots().empty());
    // Neither an open call on the USB backend nor a change of link state may result from viewing a
    // file.
    QVERIFY(f.backend.OpenCalls().empty());
    QCOMPARE(f.Link().State(), LinkState::NotConnected);
    // "Schließen" closes the file's tab like a device window.
    QVERIFY(f.Frame().Action(cmd::kFileClose)->isEnabled());
    f.Frame().OnCommand(cmd::kFileClose);
    // The window is deleted through a posted event. No event loop runs here, so the deletion is
    // delivered by hand before the windows are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(MeasurementWindows(f.Frame()).isEmpty());
  }

  void openByDropTakesMeasurementFilesOnly() {
    AppFixture f;
    // Starts as true, so the first check passes only if the refusal was really written back.
    bool accepted = true;
    Drop(&f.Frame(), {QUrl::fromLocalFile(dir_.filePath(QStringLiteral("notes.txt")))}, &accepted);
    QVERIFY(!accepted);
    Drop(&f.Frame(), {QUrl::fromLocalFile(night_)}, &accepted);
    QVERIFY(accepted);
    QCOMPARE(MeasurementWindows(f.Frame()).size(), 1);
  }

  void openByArgumentAndAMissingFileIsReported() {
    AppOptions options;
    // The backend and the boxes are passed by pointer and declared before the app, so they are
    // destroyed after it.
    ScriptedUsbBackend backend;
    RecordingMessageBoxes boxes;
    options.backend = &backend;
    options.boxes = &boxes;
    options.startPolling = false;
    options.openFiles = {night_, dir_.filePath(QStringLiteral("missing.mts"))};
    CQuorvelApp app(std::move(options));
    QVERIFY(app.InitInstance());
    // The missing file costs one message and doesn't keep the other from opening.
    QCOMPARE(MeasurementWindows(*app.MainFrame()).size(), 1);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY(boxes.texts[0].contains(QStringLiteral("missing.mts")));
  }

  void zoomPanAndCursorOnTheChart() {
    AppFixture f;
    CMeasurementWindow* w = f.Frame().OpenMeasurementFile(night_);
    QVERIFY(w != nullptr);
    CMeasurementChartWidget* chart = w->ChartWidget();
    // A fixed size, so that the pixel positions used below lie inside the chart.
    chart->resize(1000, 500);
    CViewerChart& c = w->Chart();
    const ViewerRange full = c.FullRange();
    QCOMPARE(c.Range(), full);

    // Ctrl + wheel zooms at the mouse; the time under it stays.
    const QPoint at(c.PlotColumn().left + 300, 200);
    const double anchor = c.TimeAtX(at.x());
    // One notch divides the visible width by kZoomStep.
    Wheel(chart, at, 120, Qt::ControlModifier);
    QVERIFY(qAbs(c.Range().Width() - full.Width() / CMeasurementChartWidget::kZoomStep) < 1e-6);
    QVERIFY(qAbs(c.TimeAtX(at.x()) - anchor) < 1e-6);
    // A single event can carry several notches, here three. The narrower view also leaves earlier
    // times on the left for the drag to bring in.
    Wheel(chart, at, 3 * 120, Qt::ControlModifier);
    const double zoomed = c.Range().Width();

    // Dragging right shows earlier times; the arrow keys move a tenth of the view.
    const ViewerRange before = c.Range();
    QTest::mousePress(chart, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseMove(chart, at + QPoint(100, 0));
    QTest::mouseRelease(chart, Qt::LeftButton, Qt::NoModifier, at + QPoint(100, 0));
    // A drag of 100 pixels moves the range by 100 columns' worth of time. With 900 columns showing
    // 90 s, for example, that would be 10 s.
    QVERIFY(qAbs(before.from - c.Range().from - 100 * zoomed / c.PlotColumns()) < 1e-6);
    const double from = c.Range().from;
    QTest::keyClick(chart, Qt::Key_Right);
    QVERIFY(qAbs(c.Range().from - from - zoomed / 10) < 1e-6);
    QTest::keyClick(chart, Qt::Key_Minus);
    QVERIFY(c.Range().Width() > zoomed);

    // The cursor names the time and every channel's value.
    QTest::mouseMove(chart, QPoint(c.PlotColumn().left + 10, 200));
    QVERIFY(c.CursorTime().has_value());
    const QString text = w->CursorText();
    QVERIFY2(text.contains(QStringLiteral(" GMT")), qPrintable(text));
    for (const char* name : {"Mix. high", "Press", "Mot I"})
      QVERIFY2(text.contains(QLatin1String(name)), qPrintable(text));

    // "Alles zeigen" and Home show the whole file again.
    w->findChild<QPushButton*>(QStringLiteral("fitAllButton"))->click();
    // Compared exactly, so the button has to restore the full range itself; undoing the zoom steps
    // one by one could leave rounding errors.
    QCOMPARE(c.Range(), full);
    // Zooms in first, since otherwise Home would have nothing to restore.
    QTest::keyClick(chart, Qt::Key_Plus);
    QTest::keyClick(chart, Qt::Key_Home);
    QCOMPARE(c.Range(), full);
  }

  void aBrokenFileOpensWithWhatCouldBeReadAndANote() {
    std::vector<std::uint8_t> bytes = MakeNightLog(SmallNight());
    // The integer divisions round half the size down to a multiple of 4: 1003 bytes would give
    // 501, then 125, then 500.
    const std::size_t cut = bytes.size() / 2 / 4 * 4;  // on a record boundary
    // 0x41 is 65, one above the largest length.
    bytes[cut] = 0x41;                                 // a length byte outside 2..64
    const QString path = WriteFile(dir_, QStringLiteral("broken.mts"), bytes);
    AppFixture f;
    CMeasurementWindow* w = f.Frame().OpenMeasurementFile(path);
    QVERIFY(w != nullptr);
    auto* note = w->findChild<QLabel*>(QStringLiteral("brokenNote"));
    QVERIFY(note->isVisibleTo(w));
    QVERIFY2(note->text().startsWith(QStringLiteral("Error! Broken record found.")),
             qPrintable(note->text()));
    QVERIFY2(note->text().contains(QStringLiteral("Byte %1 von %2").arg(cut).arg(bytes.size())),
             qPrintable(note->text()));
    QVERIFY(w->ReportView()->toPlainText().startsWith(QStringLiteral("Error! Broken record")));
    // What lies before the damage stays usable: there are samples, but the time ends earlier than
    // in the intact log.
    QVERIFY(w->Index().Channels()[0].samples > 0);
    QVERIFY(w->Index().TimeEnd() < CMeasurementIndex(MakeNightLog(SmallNight())).TimeEnd());
  }

  void exportsTheVisibleRangeAsCsvAndTheChartAsPng() {
    AppFixture f;
    CMeasurementWindow* w = f.Frame().OpenMeasurementFile(night_);
    w->ChartWidget()->resize(900, 400);
    w->Chart().SetRange({100.0, 110.0});
    const QString csv = dir_.filePath(QStringLiteral("range.csv"));
    const QString excel = dir_.filePath(QStringLiteral("range-excel.csv"));
    const QString png = dir_.filePath(QStringLiteral("chart.png"));
    QString filter;  // the form the user picks in the save dialog
    // One callback serves both exports: a suggested name without .csv means the picture. It
    // captures filter by reference, so changing the variable between clicks changes the form
    // chosen. A filter the dialog doesn't offer gives an empty path, and the status check after
    // the click then fails.
    w->SetSaveChooser([&](QWidget*, const QString&, const QString& suggested,
                          const QString& filters, QString* chosen) {
      if (!suggested.endsWith(QStringLiteral(".csv"))) return png;
      if (!filters.contains(filter)) return QString();
      *chosen = filter;
      return filter == CMeasurementWindow::kCsvFilter ? csv : excel;
    });
    auto* csvButton = w->findChild<QPushButton*>(QStringLiteral("exportCsvButton"));
    filter = CMeasurementWindow::kCsvFilter;
    csvButton->click();
    QVERIFY2(w->StatusText().contains(QDir::toNativeSeparators(csv)), qPrintable(w->StatusText()));
    // The window's status text must also reach the main window's status bar.
    QCOMPARE(f.Frame().statusBar()->currentMessage(), w->StatusText());
    filter = CMeasurementWindow::kExcelGermanFilter;
    csvButton->click();
    QVERIFY2(w->StatusText().contains(QStringLiteral("Semikolon")), qPrintable(w->StatusText()));
    w->findChild<QPushButton*>(QStringLiteral("exportPngButton"))->click();
    QVERIFY2(w->StatusText().contains(QDir::toNativeSeparators(png)), qPrintable(w->StatusText()));

    auto read = [](const QString& path) {
      QFile file(path);
      return file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
    };
    // Mot I in amperes, as the chart shows it. Whole rows: a decimal comma (this program runs
    // under the environment's locale) would add cells.
    const QList<QByteArray> lines = read(csv);
    QCOMPARE(lines.size(), 1 + 21 + 1);  // heading, 100.0 .. 110.0 at 2/s, empty after the last
    QCOMPARE(lines[0], QByteArray("time [s],Mix. high [mV],Press [mbar],Mot I [A]"));
    QCOMPARE(lines[1], QByteArray("100.000000,1293.407,1194.628,3.387546"));
    // Row 1 is 100.0 s and each row adds half a second, so row 21 is 110.0 s. Both ends of the
    // range are exported.
    QCOMPARE(lines[21], QByteArray("110.000000,1279.707,1302.076,3.233211"));
    const QList<QByteArray> german = read(excel);
    // The file starts with the UTF-8 byte order mark, by which Excel recognises the encoding. The
    // last hex escape ends at the "t"; a heading starting with a to f would be read as part of it.
    QCOMPARE(german[0], QByteArray("\xEF\xBB\xBFtime [s];Mix. high [mV];Press [mbar];Mot I [A]"));
    QCOMPARE(german[1], QByteArray("100,000000;1293,407;1194,628;3,387546"));

    // The PNG: the chart under a title that names device, serial, file and range.
    QImage image(png);
    QCOMPARE(image.width(), 900);
    QVERIFY(image.height() > 400);
    const QImage titled = w->TitledChart();
    QCOMPARE(titled.size(), image.size());
    // The lowest 400 rows must match the widget's own rendering pixel for pixel; what is above
    // them is the title.
    QCOMPARE(titled.copy(0, titled.height() - 400, 900, 400), w->ChartWidget()->Render());
    int inked = 0;
    for (int y = 0; y < titled.height() - 400; ++y)
      for (int x = 0; x < 900; ++x) inked += titled.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
    // Counting pixels that aren't white shows that a title was drawn without depending on the
    // font.
    QVERIFY(inked > 200);

    QString error;
    QVERIFY(!w->ExportCsv(dir_.filePath(QStringLiteral("no/such/folder.csv")), error));
    QVERIFY(error.contains(QStringLiteral("folder.csv")));
    // A device that takes nothing (a full disk) fails the export, and is not removed.
    QVERIFY(!w->ExportCsv(QStringLiteral("/dev/full"), error));
    // Opening /dev/full succeeds and only writing fails, so this covers the path after a
    // successful open.
    QVERIFY2(error.contains(QStringLiteral("nicht ganz schreiben")), qPrintable(error));
    QVERIFY(QFileInfo::exists(QStringLiteral("/dev/full")));
  }
  void aFileThatIsNoMeasurementOpensNoTab() {
    std::vector<std::uint8_t> headless = MakeNightLog(SmallNight());
    // Keeps the .mts name and the remaining data but loses the start, so neither the extension nor
    // the later records are enough to pass as a measurement.
    headless.erase(headless.begin(), headless.begin() + 26);
    const QString files[] = {
        WriteFile(dir_, QStringLiteral("notes.txt"), {'D', 'e', 'v', 'i', 'c', 'e', ':'}),
        WriteFile(dir_, QStringLiteral("empty.mts"), {}),
        WriteFile(dir_, QStringLiteral("headless.mts"), headless),
    };
    AppFixture f;
    for (const QString& path : files) {
      // Cleared for each file, so the count below belongs to this one alone.
      f.boxes.texts.clear();
      QVERIFY(f.Frame().OpenMeasurementFile(path) == nullptr);
      QCOMPARE(f.boxes.texts.size(), 1);
      QVERIFY2(f.boxes.texts[0].contains(QStringLiteral("keine Messdatei")),
               qPrintable(f.boxes.texts[0]));
    }
    QVERIFY(MeasurementWindows(f.Frame()).isEmpty());
  }

  void aFileCutShortWhileShownDoesNotEndTheProgram() {
    NightLogOptions o = SmallNight();
    o.sequenceSeconds = 20000;  // about 1 MB
    const QString path = WriteFile(dir_, QStringLiteral("cut.mts"), MakeNightLog(o));
    AppFixture f;
    CMeasurementWindow* w = f.Frame().OpenMeasurementFile(path);
    QVERIFY(w != nullptr);
    QVERIFY(w->BrokenNote().isEmpty());
    QVERIFY(::truncate(path.toLocal8Bit().constData(), 4096) == 0);
    w->ChartWidget()->resize(900, 400);
    // The sequences cover 0 to 20000 s and 20300 to 40300 s. This range lies in the second, far
    // beyond the 4096 bytes left, so export and painting both need data that is gone.
    w->Chart().SetRange({30000.0, 30010.0});
    const QString csv = dir_.filePath(QStringLiteral("cut.csv"));
    QString error;
    QVERIFY(!w->ExportCsv(csv, error));
    QVERIFY2(error.contains(QStringLiteral("gekürzt")), qPrintable(error));
    // A failed export leaves no partial file behind.
    QVERIFY(!QFile::exists(csv));
    QVERIFY(!w->ChartWidget()->grab().isNull());
    QVERIFY(w->BrokenNote().contains(QStringLiteral("gekürzt")));
  }

  void anExportOntoTheShownFileIsRefused() {
    const QString path = WriteFile(dir_, QStringLiteral("own.mts"), MakeNightLog(SmallNight()));
    const QString link = dir_.filePath(QStringLiteral("own-link.csv"));
    // The link has another name but leads to the same file, so comparing path texts alone wouldn't
    // notice it.
    QVERIFY(QFile::link(path, link));
    const QByteArray before = [&] {
      QFile f(path);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    AppFixture f;
    CMeasurementWindow* w = f.Frame().OpenMeasurementFile(path);
    QVERIFY(w != nullptr);
    for (const QString& target : {path, link}) {
      QString error;
      QVERIFY(!w->ExportCsv(target, error));
      QVERIFY2(error.contains(QStringLiteral("nichts geschrieben")), qPrintable(error));
      QVERIFY(!w->ExportPng(target, error));
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QCOMPARE(file.readAll(), before);
    }
  }

  void aLargeFileIsReadOnAWorkerWhileTheWindowShowsProgress() {
    AppFixture f;
    QString error;
    auto window = CMeasurementWindow::Open(night_, 1, f.boxes, error,
                                           CMeasurementWindow::Reading::Background);
    QVERIFY(window != nullptr);
    QVERIFY(window->findChild<QLabel*>(QStringLiteral("readingLabel")) != nullptr);
    // QTRY_VERIFY keeps the event loop running while it polls, so the window can take over the
    // worker's result.
    QTRY_VERIFY(window->IsRead());
    // findChild also finds hidden widgets, so the label must be gone, not just invisible.
    QVERIFY(window->findChild<QLabel*>(QStringLiteral("readingLabel")) == nullptr);
    QVERIFY(window->ReportView()->toPlainText().contains(QStringLiteral("Type: VOQ")));
    QCOMPARE(window->Index().Sequences().size(), std::size_t{2});
    // A window closed while its file is still being read waits for the worker.
    auto closed = CMeasurementWindow::Open(night_, 1, f.boxes, error,
                                           CMeasurementWindow::Reading::Background);
    closed.reset();
  }
};

QTEST_MAIN(MeasurementViewerTest)
#include "measurement_viewer_test.moc"
