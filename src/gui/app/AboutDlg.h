// Dialog 100: "Informationen zu Quorvel" with the application icon and the version line.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class AboutDlg;
}

namespace quorvel {

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  ~CAboutDlg() override;

 private:
  std::unique_ptr<Ui::AboutDlg> ui_;
};

}  // namespace quorvel
