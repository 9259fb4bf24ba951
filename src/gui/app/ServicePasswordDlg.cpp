/*
 * Asks for the service password in a modal dialog and reduces the outcome to yes or no, with
 * separate messages for a wrong entry and a damaged setting.
 */
#include "gui/app/ServicePasswordDlg.h"

#include "gui/base/MessageBoxes.h"
#include "settings/ServicePassword.h"
#include "ui_ServicePasswordDlg.h"

namespace quorvel {

CServicePasswordDlg::CServicePasswordDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ServicePasswordDlg>()) {
  ui_->setupUi(this);
}

CServicePasswordDlg::~CServicePasswordDlg() = default;

QLineEdit* CServicePasswordDlg::PasswordEdit() const {
  return ui_->passwordEdit;
}

bool CServicePasswordDlg::Check(QWidget* parent, MessageBoxes& boxes) {
  QString entered;
  {
    // The inner block destroys the dialog before a message box can appear; only the entered text
    // outlives it.
    CServicePasswordDlg dlg(parent);
    if (dlg.exec() != QDialog::Accepted) return false;
    entered = dlg.PasswordEdit()->text();
  }
  switch (CheckServicePasswordSetting(entered)) {
    case PasswordCheck::Match:
      return true;
    case PasswordCheck::Damaged:
      boxes.Show(parent, QString::fromLatin1(kDamagedServicePasswordText), BoxIcon::Error);
      return false;
    case PasswordCheck::Mismatch:
      break;
  }
  boxes.Show(parent, QString::fromLatin1(kWrongPasswordText), BoxIcon::Warning);
  return false;
}

}  // namespace quorvel
