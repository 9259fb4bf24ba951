// Dialog 320: asks for the service password before a view style changes.
#pragma once

#include <QDialog>
#include <memory>

class QLineEdit;
namespace Ui {
class ServicePasswordDlg;
}

namespace quorvel {

class MessageBoxes;

inline constexpr char kWrongPasswordText[] = "Wrong password!";

class CServicePasswordDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CServicePasswordDlg(QWidget* parent = nullptr);
  ~CServicePasswordDlg() override;

  // Edit field 1098; it masks what is typed.
  QLineEdit* PasswordEdit() const;

  // The check: shows the dialog with an empty field; Cancel gives false without a message; OK
  // compares with the stored password and, when it differs, shows "Wrong password!".
  static bool Check(QWidget* parent, MessageBoxes& boxes);

 private:
  std::unique_ptr<Ui::ServicePasswordDlg> ui_;
};

}  // namespace quorvel
