/*
 * Puts one of two forms on a panel for a CPalvaMotionDoc and binds its widgets to the logic. The
 * factory turns away a foreign document or dialog id before constructing; refreshes and user
 * events then run through the base class.
 */
#include "gui/panels/PMControlPanel.h"

#include "panels/PMControlIds.h"
#include "ui_pm310.h"
#include "ui_pm318.h"

namespace quorvel {

CPMControlPanel::CPMControlPanel(int dialogId, CPalvaMotionDoc& doc, CUsbLink& link,
                                 MessageBoxes& boxes, QWidget* parent)
    : ControlPanelBase(dialogId, doc, link, boxes, parent), logic_(doc) {
  if (dialogId == pm::kServiceDialog) {
    form318_ = std::make_unique<Ui::PM318>();
    form318_->setupUi(this);
  } else {
    // Every id but the service one lands here, so an id that HasDialog refuses would still get
    // form 310.
    form310_ = std::make_unique<Ui::PM310>();
    form310_->setupUi(this);
  }
  BindControls(logic_);
}

CPMControlPanel::~CPMControlPanel() = default;

bool CPMControlPanel::HasDialog(int dialogId) {
  return dialogId == pm::kDialog || dialogId == pm::kServiceDialog;
}

QWidget* CreatePMControlPanel(int dialogId, const PaneContext& context, QWidget* parent) {
  auto* doc = dynamic_cast<CPalvaMotionDoc*>(&context.doc);
  if (doc == nullptr || !CPMControlPanel::HasDialog(dialogId)) return nullptr;
  return new CPMControlPanel(dialogId, *doc, context.link, context.boxes, parent);
}

}  // namespace quorvel
