// Command 131 "&Fenster...": lists the device windows of the MDI area and activates or closes them.
#pragma once

#include <QDialog>
#include <memory>

class QMdiArea;
class QMdiSubWindow;
namespace Ui {
class WindowManagerDlg;
}

namespace quorvel {

class CWindowManagerDlg : public QDialog {
  Q_OBJECT
 public:
  CWindowManagerDlg(QMdiArea& area, QWidget* parent = nullptr);
  ~CWindowManagerDlg() override;

  int WindowCount() const;
  void SelectRow(int row);
  void ActivateSelected();
  void CloseSelected();

 private:
  void Fill();
  QMdiSubWindow* Selected() const;

  QMdiArea& area_;
  std::unique_ptr<Ui::WindowManagerDlg> ui_;
};

}  // namespace quorvel
