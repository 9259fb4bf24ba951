/*
 * Shows history records in a filterable table and exports the shown rows as CSV. Refresh is the
 * centre: it builds a filter from the input fields, opens the store anew, queries it and replaces
 * both shown_ and the table. ExportCsv works from shown_ and not from the store, so the file
 * matches the last successful read even if a filter has been edited since. Both report their
 * outcome through the status label. ShowHistoryWindow reuses an open window of the same owner.
 */
#include "gui/app/HistoryWindow.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>

#include "history/HistoryLog.h"
#include "history/HistoryStore.h"
#include "settings/SettingsKeys.h"

namespace quorvel {
namespace {

// More rows make the table slow to fill and to read; the filters narrow it down.
constexpr std::size_t kMaxRows = 10000;

// The order must match Cells(): a header and its cells are tied by position alone, 13 on each
// side.
const char* const kColumns[] = {
    "Zeit (UTC)",     "Station",         "Benutzer", "Vorgang",  "Familie", "Seriennummer", "Port",
    "Version vorher", "Version nachher", "Datei",    "Ergebnis", "Grund",   "Dauer (ms)"};

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Builds one table row. The serial number column falls back to the USB serial when the record has
// no device serial.
QStringList Cells(const history::Record& r) {
  return {Q(r.timeUtc),
          Q(r.station),
          Q(r.user),
          Q(std::string(OperationName(r.operation))),
          Q(r.family),
          Q(r.deviceSerial.empty() ? r.usbSerial : r.deviceSerial),
          Q(r.port),
          Q(r.versionBefore),
          Q(r.versionAfter),
          Q(r.filePath),
          Q(std::string(ResultName(r.result))),
          Q(r.reason),
          Q(history::Decimal(r.durationMs))};
}

// Read on each Refresh, so a changed setting takes effect without reopening the window. A missing
// setting yields an empty string.
std::string LineUrl() {
  QSettings s(QLatin1String(settings::kOrganization), QLatin1String(settings::kApplication));
  s.beginGroup(QLatin1String(settings::kGroup));
  return s.value(QLatin1String(settings::kHistoryDatabase)).toString().trimmed().toStdString();
}

}  // namespace

CHistoryWindow::CHistoryWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("historyWindow"));
  setWindowTitle(QStringLiteral("Verlauf"));
  auto* filters = new QFormLayout;
  const auto edit = [&](const char* name, const char* label, const char* hint) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QLatin1String(name));
    e->setPlaceholderText(QString::fromUtf8(hint));
    e->setClearButtonEnabled(true);
    filters->addRow(QString::fromUtf8(label), e);
    connect(e, &QLineEdit::returnPressed, this, &CHistoryWindow::Refresh);
    return e;
  };
  serial_ = edit("serialFilter", "&Seriennummer:", "alle");
  family_ = edit("familyFilter", "&Familie:", "alle");
  since_ = edit("sinceFilter", "&Von:", "JJJJ-MM-TT (UTC)");
  until_ = edit("untilFilter", "&Bis:", "JJJJ-MM-TT (UTC), einschließlich");
  result_ = new QComboBox(this);
  result_->setObjectName(QStringLiteral("resultFilter"));
  result_->addItem(QStringLiteral("alle"));
  for (const char* r : {"ok", "failed", "cancelled"}) result_->addItem(QLatin1String(r));
  filters->addRow(QStringLiteral("&Ergebnis:"), result_);
  // Connected only after the items are in: the first addItem moves the index from -1 to 0, which
  // would otherwise call Refresh before table_ and status_ exist.
  connect(result_, &QComboBox::currentIndexChanged, this, &CHistoryWindow::Refresh);

  auto* buttons = new QHBoxLayout;
  auto* refresh = new QPushButton(QStringLiteral("&Aktualisieren"), this);
  auto* exportCsv = new QPushButton(QStringLiteral("CSV &exportieren..."), this);
  exportCsv->setObjectName(QStringLiteral("exportCsv"));
  connect(refresh, &QPushButton::clicked, this, &CHistoryWindow::Refresh);
  connect(exportCsv, &QPushButton::clicked, this, &CHistoryWindow::ChooseExportFile);
  buttons->addWidget(refresh);
  buttons->addWidget(exportCsv);
  buttons->addStretch();

  table_ = new QTableWidget(0, int(std::size(kColumns)), this);
  table_->setObjectName(QStringLiteral("historyTable"));
  QStringList headers;
  for (const char* c : kColumns) headers << QString::fromUtf8(c);
  table_->setHorizontalHeaderLabels(headers);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setWordWrap(false);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("historyStatus"));
  status_->setWordWrap(true);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addLayout(buttons);
  layout->addWidget(table_, 1);
  layout->addWidget(status_);
  resize(1000, 500);
  // Has to stay last, because Refresh reads the filter widgets and writes to the table and the
  // status label.
  Refresh();
}

bool CHistoryWindow::Refresh() {
  history::Filter filter;
  filter.serial = serial_->text().trimmed().toStdString();
  filter.family = family_->text().trimmed().toStdString();
  filter.since = since_->text().trimmed().toStdString();
  filter.until = until_->text().trimmed().toStdString();
  // Index 0 is "alle" and leaves the result filter unset.
  if (result_->currentIndex() > 0)
    filter.result = history::ParseResult(result_->currentText().toStdString());
  filter.limit = kMaxRows + 1;  // one more tells that rows were left out
  std::string notice, error;
  const std::unique_ptr<history::HistoryStore> store =
      history::OpenForReading({.lineUrl = LineUrl()}, notice, error);
  std::vector<history::Record> records;
  const bool read = store && store->Query(filter, records, error);
  // The query may leave a notice of its own. It is joined to the one from opening, as "a; b", and
  // shown on success and failure alike.
  if (store) {
    const std::string later = store->TakeNotice();
    if (!later.empty()) notice = notice.empty() ? later : notice + "; " + later;
  }
  // On failure the table and shown_ keep the rows of the previous read, and an export still writes
  // those.
  if (!read) {
    status_->setText(QStringLiteral("Der Verlauf kann nicht gelesen werden: ") + Q(error) +
                     (notice.empty() ? QString() : QStringLiteral("\n") + Q(notice)));
    return false;
  }
  // With 10001 records read, the last one is cut and the status line says so; with exactly 10000
  // nothing was left out and no hint appears.
  const bool more = records.size() > kMaxRows;
  if (more) records.resize(kMaxRows);
  shown_ = std::move(records);
  table_->setRowCount(int(shown_.size()));
  for (int row = 0; row < int(shown_.size()); ++row) {
    const QStringList cells = Cells(shown_[std::size_t(row)]);
    for (int col = 0; col < cells.size(); ++col) {
      auto* item = new QTableWidgetItem(cells[col]);
      item->setToolTip(cells[col]);
      // The table takes ownership of the item and deletes the one it replaces.
      table_->setItem(row, col, item);
    }
  }
  table_->resizeColumnsToContents();
  QString text = QStringLiteral("%1 Einträge, die neuesten zuerst").arg(shown_.size());
  if (more) text += QStringLiteral(" (nur die neuesten %1; die Filter grenzen ein)").arg(kMaxRows);
  if (!notice.empty()) text += QStringLiteral("\n") + Q(notice);
  status_->setText(text);
  return true;
}

bool CHistoryWindow::ExportCsv(const QString& path) {
  QSaveFile file(path);
  std::string csv = history::CsvHeader();
  for (const history::Record& r : shown_) csv += history::CsvRow(r);
  // The chain stops at the first step that fails. QSaveFile writes to a temporary file and puts it
  // in place on commit(), so a failed export leaves an existing file as it was.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(csv.data(), qint64(csv.size())) != qint64(csv.size()) || !file.commit()) {
    status_->setText(
        QStringLiteral("%1 konnte nicht geschrieben werden: %2").arg(path, file.errorString()));
    return false;
  }
  // The path is filled in last, so a "%1" inside it is not taken for a placeholder.
  status_->setText(QStringLiteral("%1 Einträge nach %2 exportiert").arg(shown_.size()).arg(path));
  return true;
}

void CHistoryWindow::ChooseExportFile() {
  const QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("Verlauf als CSV exportieren"), QStringLiteral("verlauf.csv"),
      QStringLiteral("CSV-Dateien (*.csv);;Alle Dateien (*)"));
  if (!path.isEmpty()) ExportCsv(path);
}

void ShowHistoryWindow(QWidget* owner) {
  // The owner must not be null. Closing deletes the window, so one found here only needs fresh
  // rows; a new one has already read them in its constructor.
  auto* window = owner->findChild<CHistoryWindow*>(QString(), Qt::FindDirectChildrenOnly);
  if (window == nullptr) {
    window = new CHistoryWindow(owner);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowFlag(Qt::Window);
  } else {
    window->Refresh();
  }
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace quorvel
