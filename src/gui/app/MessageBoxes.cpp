/*
 * Maps the application's own icon and answer types to QMessageBox, whose nested event loop lets
 * timers and signals keep firing while the caller waits.
 */
#include "gui/app/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>

namespace quorvel {

void QtMessageBoxes::Show(QWidget* parent, const QString& text, BoxIcon icon) {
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
  // Yes is the default button, so Enter accepts; Escape or closing the box counts as No and gives
  // false.
  return QMessageBox::question(parent, QApplication::applicationDisplayName(), question,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Yes) == QMessageBox::Yes;
}

}  // namespace quorvel
