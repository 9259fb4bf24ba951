// Fenster → Verlauf on real widgets: a save in the device window is on record, the window shows
// the record newest first, its filters narrow it as quorvelctl history's do, and the CSV export
// writes the rows shown.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/app/GuiTestEnv.h"
#include "gui/app/HistoryWindow.h"
#include "gui/app/SimAppRig.h"
#include "gui/base/JobHistory.h"
#include "history/HistoryStore.h"

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// Reads the cells from the top row down, so the result also shows the table's sort order. The
// column must have an item in each row, since item() returns null for a cell without one.
QStringList Column(QTableWidget* table, int column) {
  QStringList cells;
  for (int row = 0; row < table->rowCount(); ++row) cells << table->item(row, column)->text();
  return cells;
}

// Writes straight into the database at DefaultDatabasePath(), past the window, which therefore
// shows the record only when it reads the database again. A check that fails here marks the test
// as failed but returns only from this helper, not from the calling case.
void AddRecord(const std::string& serial, const std::string& time, history::Result result) {
  std::string notice, error;
  auto store = history::HistoryStore::OpenLocal(history::DefaultDatabasePath(), notice, error);
  QVERIFY2(store, error.c_str());
  history::Record r;
  r.timeUtc = time;
  r.operation = history::Operation::Flash;
  r.family = "PALVA Motion";
  r.deviceSerial = serial;
  r.result = result;
  r.reason = result == history::Result::Ok ? "" : "verification failed, at 0x08001000";
  QVERIFY2(store->Append(r, error), error.c_str());
}

}  // namespace

class HistoryWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void aSaveIsOnRecordAndTheWindowFiltersAndExports() {
    QTemporaryDir dir;
    SimApp a(SimFamily::VOQ, dir.path(), {}, Polling::OneTick);
    CQuorvelView* view = a.View();
    QVERIFY(view != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(view->Built(), 5000);
    a.Command(cmd::kFileSave)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!view->Saving(), 10000);
    // The query below reads the database, so the save's record must have arrived there first;
    // Saving() turning false is not relied on for that.
    WaitForGuiJobRecords();
    {
      // The save names where the device sits, as quorvelctl --simulate voq does.
      std::string notice, error;
      auto store = history::HistoryStore::OpenLocal(history::DefaultDatabasePath(), notice, error);
      std::vector<history::Record> saved;
      // With a limit of 1 this shows only that there is a record. That the database held nothing
      // else follows from the row count below: one save and two added records make 3.
      QVERIFY2(store && store->Query({.limit = 1}, saved, error), error.c_str());
      QCOMPARE(saved.size(), std::size_t(1));
      QCOMPARE(saved[0].port, std::string("sim-voq"));
      QCOMPARE(saved[0].usbSerial, std::string("SIM0001"));
    }
    // Written in the order save, 100, 200, while newest first gives save, 200, 100, so the order
    // of writing cannot pass for the order of time.
    AddRecord("100", "2026-01-02T10:00:00.000Z", history::Result::Ok);
    AddRecord("200", "2026-01-03T10:00:00.000Z", history::Result::Failed);

    a.Command(cmd::kHistoryWindow)->trigger();
    auto* w = a.Frame().findChild<CHistoryWindow*>();
    QVERIFY(w != nullptr);
    QVERIFY(w->isVisible());
    QTableWidget* t = w->table();
    QCOMPARE(t->rowCount(), 3);
    QCOMPARE(Column(t, 3), (QStringList{"save", "flash", "flash"}));  // newest first
    QCOMPARE(t->item(0, 4)->text(), QStringLiteral("VOQ"));
    QCOMPARE(t->item(0, 10)->text(), QStringLiteral("ok"));
    QVERIFY2(t->item(0, 9)->text().endsWith(".mts"), qPrintable(t->item(0, 9)->text()));
    // Only a picture for people to look at; without the variable it is left out and no check
    // depends on it.
    if (const QByteArray out = qgetenv("QUORVEL_BINARY_DIR"); !out.isEmpty()) {
      QDir().mkpath(QString::fromLocal8Bit(out) + "/screenshots");
      w->grab().save(QString::fromLocal8Bit(out) + "/screenshots/history_window.png");
    }

    // Result index 0 lets everything through, 1 the ok records, 2 the failed ones. A day given as
    // "until" counts in full: the record of 10:00 on that day is still found. The family is
    // matched without regard to case. The last row takes the save's serial number from the
    // unfiltered table, before the loop changes it.
    const struct {
      const char *serial, *family, *since, *until;
      int result;
      QStringList serials;
    } cases[] = {
        {"200", "", "", "", 0, {"200"}},
        {"", "palva motion", "", "", 0, {"200", "100"}},
        {"", "", "2026-01-03", "", 2, {"200"}},
        {"", "", "", "2026-01-02", 0, {"100"}},
        {"", "", "", "", 1, {t->item(0, 5)->text(), "100"}},
    };
    // Sets all five filters each time, so that nothing from the previous row goes on narrowing the
    // table.
    for (const auto& c : cases) {
      w->serialFilter()->setText(QString::fromUtf8(c.serial));
      w->familyFilter()->setText(QString::fromUtf8(c.family));
      w->sinceFilter()->setText(QString::fromUtf8(c.since));
      w->untilFilter()->setText(QString::fromUtf8(c.until));
      w->resultFilter()->setCurrentIndex(c.result);
      QVERIFY(w->Refresh());
      QCOMPARE(Column(t, 5), c.serials);
    }

    // The failed one alone, exported as quorvelctl history --csv writes it.
    w->resultFilter()->setCurrentIndex(2);
    // The last row of the table above left the text filters empty, so the result alone selects
    // here and only device 200 remains.
    QVERIFY(w->Refresh());
    const QString csv = dir.path() + "/verlauf.csv";
    QVERIFY(w->ExportCsv(csv));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 3);  // header, one row, the empty rest after the last line end
    QVERIFY(lines[0].startsWith("time_utc,station,user,operation,"));
    // The reason contains a comma, so the export has to put it in quotes; unquoted it would split
    // into two columns.
    QVERIFY2(lines[1].contains(",flash,") &&
                 lines[1].contains(",\"verification failed, at 0x08001000\","),
             lines[1].constData());
    QVERIFY(!w->ExportCsv(dir.path() + "/no/such/folder/x.csv"));
    QVERIFY2(w->status()->text().contains("x.csv"), qPrintable(w->status()->text()));

    // Not a date: the refresh is refused and the status quotes the text, rather than the filter
    // being ignored.
    w->sinceFilter()->setText(QStringLiteral("gestern"));
    QVERIFY(!w->Refresh());
    QVERIFY2(w->status()->text().contains("gestern"), qPrintable(w->status()->text()));
  }
};

QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
