// "Fenster → Verlauf": the production record as a table, newest first, with the filters of
// quorvelctl history and a CSV export of what it shows.
#pragma once

#include <QDialog>
#include <vector>

#include "history/HistoryRecord.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace quorvel {

class CHistoryWindow : public QDialog {
  Q_OBJECT

 public:
  explicit CHistoryWindow(QWidget* parent = nullptr);

  // Reads the record again with the filters as set; false with the reason in the status line.
  bool Refresh();
  // Writes the rows shown as CSV (the form quorvelctl history --csv writes); false when the file
  // cannot be written, the reason in the status line.
  bool ExportCsv(const QString& path);

  QLineEdit* serialFilter() const { return serial_; }
  QLineEdit* familyFilter() const { return family_; }
  QLineEdit* sinceFilter() const { return since_; }
  QLineEdit* untilFilter() const { return until_; }
  QComboBox* resultFilter() const { return result_; }
  QTableWidget* table() const { return table_; }
  QLabel* status() const { return status_; }

 private:
  void ChooseExportFile();

  QLineEdit *serial_, *family_, *since_, *until_;
  QComboBox* result_;
  QTableWidget* table_;
  QLabel* status_;
  std::vector<history::Record> shown_;
};

// Opens the window, or raises the one already open.
void ShowHistoryWindow(QWidget* owner);

}  // namespace quorvel
