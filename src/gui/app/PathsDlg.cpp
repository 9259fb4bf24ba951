/*
 * Builds a grid with one row per entry of kFolderSettings and lets the user type, choose or reset
 * each folder. A change goes into the row's 'value' first and then through Show, which brings the
 * field, its font, the Standard button and the mark into line with it. Nothing reaches the
 * settings before accept, which compares 'value' with 'stored' row by row.
 */
#include "gui/app/PathsDlg.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>

#include "settings/FolderMapping.h"
#include "ui_PathsDlg.h"

namespace quorvel {
namespace {

QString ChooseWithFileDialog(QWidget* parent, const QString& caption, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, caption, start);
}

}  // namespace

CPathsDlg::CPathsDlg(QWidget* parent, FolderChooser chooser)
    : QDialog(parent),
      ui_(std::make_unique<Ui::PathsDlg>()),
      chooser_(chooser ? std::move(chooser) : FolderChooser(ChooseWithFileDialog)) {
  ui_->setupUi(this);
  rows_.reserve(std::size(kFolderSettings));
  for (const FolderSetting& s : kFolderSettings) {
    const int r = static_cast<int>(rows_.size());
    Row row{&s,
            StoredFolder(s),
            {},
            new QLineEdit(this),
            new QToolButton(this),
            new QPushButton(QStringLiteral("Standard"), this),
            new QLabel(this)};
    row.value = row.stored;
    auto* label = new QLabel(QString::fromUtf8(s.label) + u':', this);
    label->setBuddy(row.edit);
    row.edit->setPlaceholderText(DefaultFolder(s));
    row.choose->setText(QStringLiteral("…"));
    row.choose->setToolTip(QStringLiteral("Ordner wählen"));
    // Room for the NoFirmware text plus two spaces, so a mark up to that width appears without
    // shifting the columns.
    row.mark->setMinimumWidth(row.mark->fontMetrics().horizontalAdvance(
        FolderStateText(FolderState::NoFirmware) + QStringLiteral("  ")));
    ui_->rows->addWidget(label, r, 0);
    ui_->rows->addWidget(row.edit, r, 1);
    ui_->rows->addWidget(row.choose, r, 2);
    ui_->rows->addWidget(row.standard, r, 3);
    ui_->rows->addWidget(row.mark, r, 4);
    rows_.push_back(row);
  }
  ui_->rows->setColumnStretch(1, 1);  // the folder takes the width
  // Connected once the rows have their final places in the vector.
  for (Row& row : rows_) {
    // The handlers keep this pointer for the dialog's lifetime, so rows_ must not grow or be
    // reordered from here on.
    Row* at = &row;
    connect(row.choose, &QToolButton::clicked, this, [this, at] { Choose(*at); });
    connect(row.standard, &QPushButton::clicked, this, [this, at] {
      at->value.reset();
      Show(*at);
    });
    // textEdited fires for typing but not for setText. With textChanged, the default text that
    // Show puts into a reset row would come back here as a value of its own.
    connect(row.edit, &QLineEdit::textEdited, this, [this, at](const QString& text) {
      at->value = text;
      Show(*at);
    });
    Show(row);
  }
  // Wide enough for the longest folder, so that none reads cut off; a longer one scrolls.
  int widest = 0;
  for (const Row& row : rows_)
    widest = std::max(widest, row.edit->fontMetrics().horizontalAdvance(row.edit->text()));
  // With 24 pixels of margin and limits of 360 and 900: a widest text of 300 gives 360, 500 gives
  // 524, 1000 gives 900.
  for (const Row& row : rows_) row.edit->setMinimumWidth(std::clamp(widest + 24, 360, 900));
  adjustSize();
}

CPathsDlg::~CPathsDlg() = default;

const CPathsDlg::Row& CPathsDlg::RowOf(Folder folder) const {
  for (const Row& row : rows_)
    if (row.setting->folder == folder) return row;
  return rows_.front();  // unreachable: one row per table entry
}

QLineEdit* CPathsDlg::FolderEdit(Folder folder) const {
  return RowOf(folder).edit;
}
QToolButton* CPathsDlg::ChooseButton(Folder folder) const {
  return RowOf(folder).choose;
}
QPushButton* CPathsDlg::StandardButton(Folder folder) const {
  return RowOf(folder).standard;
}
QLabel* CPathsDlg::Mark(Folder folder) const {
  return RowOf(folder).mark;
}

void CPathsDlg::Choose(Row& row) {
  // Only the starting folder is mapped; the row keeps its text as entered if the chooser is
  // cancelled.
  const QString start = row.value ? MapWindowsFolder(*row.value) : DefaultFolder(*row.setting);
  const QString chosen = chooser_(this, QString::fromUtf8(row.setting->label), start);
  if (chosen.isEmpty()) return;
  row.value = chosen;
  Show(row);
}

void CPathsDlg::Show(Row& row) {
  const QString text = row.value ? *row.value : DefaultFolder(*row.setting);
  // Setting the text moves the cursor to the end, so while the user types, the equal text is left
  // alone.
  if (row.edit->text() != text) row.edit->setText(text);
  // A row at its default reads as such: in italics, and the tooltip says so.
  QFont font = row.edit->font();
  font.setItalic(!row.value);
  row.edit->setFont(font);
  row.edit->setToolTip(row.value ? text : text + QStringLiteral(" (Standard)"));
  row.standard->setEnabled(row.value.has_value());
  const QString folder = row.value ? MapWindowsFolder(*row.value) : DefaultFolder(*row.setting);
  const QString mark = FolderStateText(CheckFolder(*row.setting, folder));
  row.mark->setText(mark);
  row.mark->setStyleSheet(mark.isEmpty() ? QString() : QStringLiteral("color: #b00000;"));
  row.mark->setToolTip(mark.isEmpty() ? QString() : folder);
}

void CPathsDlg::accept() {
  saved_ = true;
  // A failed write does not stop the remaining rows, and the dialog still closes as accepted; the
  // caller learns of it from Saved().
  for (const Row& row : rows_) {
    // Two empty values are equal, but text differs from nothing: typing the default folder into an
    // unset row stores it explicitly.
    if (row.value == row.stored) continue;
    if (!WriteFolder(*row.setting, row.value)) saved_ = false;
  }
  QDialog::accept();
}

}  // namespace quorvel
