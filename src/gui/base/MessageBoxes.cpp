/*
 * Shows the application's messages and questions as modal QMessageBox dialogs captioned with its
 * display name, each holding its caller until the user answers. Button codes are turned into a
 * bool or a SaveAnswer here, so callers never handle Qt's values.
 */
#include "gui/base/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace quorvel {

void QtMessageBoxes::Show(QWidget* parent, const QString& text, BoxIcon icon) {
  // Stays in force for BoxIcon::None, which leaves the box without a symbol.
  QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
  switch (icon) {
    case BoxIcon::None:
      break;
    case BoxIcon::Information:
      qtIcon = QMessageBox::Information;
      break;
    case BoxIcon::Warning:
      qtIcon = QMessageBox::Warning;
      break;
    case BoxIcon::Error:
      qtIcon = QMessageBox::Critical;
      break;
  }
  QMessageBox box(qtIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
  box.exec();
}

bool QtMessageBoxes::Ask(QWidget* parent, const QString& question) {
  // Enter accepts, since Yes is the default button; Escape counts as No, the only rejecting
  // button, and gives false.
  return QMessageBox::question(parent, QApplication::applicationDisplayName(), question,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Yes) == QMessageBox::Yes;
}

SaveAnswer QtMessageBoxes::AskSave(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), question,
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
  // Only the captions change: each button keeps its standard code, which the switch on exec()
  // relies on.
  box.button(QMessageBox::Save)->setText(QStringLiteral("Speichern"));
  box.button(QMessageBox::Discard)->setText(QStringLiteral("Verwerfen"));
  box.button(QMessageBox::Cancel)->setText(QStringLiteral("Abbrechen"));
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Save:
      return SaveAnswer::Save;
    case QMessageBox::Discard:
      return SaveAnswer::Discard;
    // Covers Cancel, which is also what Escape gives.
    default:
      return SaveAnswer::Cancel;
  }
}

}  // namespace quorvel
