#include "gui/app/ServicePasswordDlg.h"

#include "gui/app/MessageBoxes.h"
#include "gui/app/ServicePassword.h"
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
    CServicePasswordDlg dlg(parent);
    if (dlg.exec() != QDialog::Accepted) return false;
    entered = dlg.PasswordEdit()->text();
  }
  if (CheckServicePassword(entered)) return true;
  boxes.Show(parent, QString::fromLatin1(kWrongPasswordText), BoxIcon::Warning);
  return false;
}

}  // namespace quorvel
