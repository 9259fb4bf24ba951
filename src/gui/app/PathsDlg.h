// "Pfade": one row per folder setting (settings/FolderSettings.h) with the folder as stored, or
// the default when nothing is stored, a "…" button that opens a folder chooser, a "Standard"
// button that puts the row back to its default, and a mark when the folder is missing or, for a
// firmware folder, holds no "*.hex" file. OK stores only the rows that changed (a row back at its
// default removes its setting); Cancel stores nothing.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "settings/FolderSettings.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
namespace Ui {
class PathsDlg;
}

namespace quorvel {

class CPathsDlg : public QDialog {
  Q_OBJECT
 public:
  // Asks for a folder, starting at 'start'; an empty answer keeps the row as it is.
  using FolderChooser =
      std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;

  explicit CPathsDlg(QWidget* parent = nullptr, FolderChooser chooser = {});
  ~CPathsDlg() override;

  QLineEdit* FolderEdit(Folder folder) const;
  QToolButton* ChooseButton(Folder folder) const;
  QPushButton* StandardButton(Folder folder) const;
  QLabel* Mark(Folder folder) const;

  // After OK: false when the settings file could not be written.
  bool Saved() const { return saved_; }

 public slots:
  void accept() override;

 private:
  struct Row {
    const FolderSetting* setting;
    std::optional<QString> stored;  // as read when the dialog opened
    std::optional<QString> value;   // nothing: back to the default
    QLineEdit* edit;
    QToolButton* choose;
    QPushButton* standard;
    QLabel* mark;
  };
  const Row& RowOf(Folder folder) const;
  void Choose(Row& row);
  void Show(Row& row);

  std::unique_ptr<Ui::PathsDlg> ui_;
  FolderChooser chooser_;
  std::vector<Row> rows_;
  bool saved_ = true;
};

}  // namespace quorvel
