/*
 * Lists the MDI area's windows and acts on the selected one. Fill builds the list from the area,
 * and each item carries a guarded pointer to its window, which Selected reads back for both
 * commands. Activating ends the dialog, while closing a window refills the list and leaves the
 * dialog open.
 */
#include "gui/app/WindowManagerDlg.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include "ui_WindowManagerDlg.h"

namespace quorvel {
namespace {
constexpr int kWindowRole = Qt::UserRole;
}

CWindowManagerDlg::CWindowManagerDlg(QMdiArea& area, QWidget* parent)
    : QDialog(parent), area_(area), ui_(std::make_unique<Ui::WindowManagerDlg>()) {
  ui_->setupUi(this);
  connect(ui_->activateButton, &QPushButton::clicked, this, &CWindowManagerDlg::ActivateSelected);
  connect(ui_->closeWindowButton, &QPushButton::clicked, this, &CWindowManagerDlg::CloseSelected);
  connect(ui_->windowList, &QListWidget::itemDoubleClicked, this,
          &CWindowManagerDlg::ActivateSelected);
  Fill();
}

CWindowManagerDlg::~CWindowManagerDlg() = default;

int CWindowManagerDlg::WindowCount() const {
  return ui_->windowList->count();
}

void CWindowManagerDlg::SelectRow(int row) {
  ui_->windowList->setCurrentRow(row);
}

void CWindowManagerDlg::Fill() {
  ui_->windowList->clear();
  for (QMdiSubWindow* w : area_.subWindowList()) {
    if (!w->isVisible() && !w->isMinimized()) continue;  // already closing
    auto* item = new QListWidgetItem(w->windowTitle(), ui_->windowList);
    // The QPointer turns null when the window is destroyed, so a stale item makes Selected return
    // nullptr and the commands do nothing.
    item->setData(kWindowRole, QVariant::fromValue(QPointer<QMdiSubWindow>(w)));
    if (w == area_.activeSubWindow()) ui_->windowList->setCurrentItem(item);
  }
  const bool any = ui_->windowList->count() > 0;
  ui_->activateButton->setEnabled(any);
  ui_->closeWindowButton->setEnabled(any);
}

QMdiSubWindow* CWindowManagerDlg::Selected() const {
  const QListWidgetItem* item = ui_->windowList->currentItem();
  return item ? item->data(kWindowRole).value<QPointer<QMdiSubWindow>>().data() : nullptr;
}

void CWindowManagerDlg::ActivateSelected() {
  if (QMdiSubWindow* w = Selected()) {
    area_.setActiveSubWindow(w);
    accept();
  }
}

void CWindowManagerDlg::CloseSelected() {
  if (QMdiSubWindow* w = Selected()) {
    // A window may refuse to close, so the list is read from the area again instead of just
    // dropping the item.
    w->close();
    Fill();
  }
}

}  // namespace quorvel
