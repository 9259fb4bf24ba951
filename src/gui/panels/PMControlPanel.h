// The PALVA Motion control panel: form 310 (development, production, presentation) or the service
// form 318, driven by PMPanelLogic.
#pragma once

#include <memory>

#include "gui/panels/ControlPanelBase.h"
#include "panels/PMPanelLogic.h"

namespace Ui {
class PM310;
class PM318;
}  // namespace Ui

namespace quorvel {

class CPMControlPanel final : public ControlPanelBase {
  Q_OBJECT
 public:
  // 'dialogId' is pm::kDialog (310) or pm::kServiceDialog (318).
  CPMControlPanel(int dialogId, CPalvaMotionDoc& doc, CUsbLink& link, MessageBoxes& boxes,
                  QWidget* parent = nullptr);
  ~CPMControlPanel() override;

  static bool HasDialog(int dialogId);

 private:
  PMPanelLogic logic_;
  std::unique_ptr<Ui::PM310> form310_;
  std::unique_ptr<Ui::PM318> form318_;
};

// The pane factory's entry for dialogs 310 and 318; nullptr for another dialog or document.
QWidget* CreatePMControlPanel(int dialogId, const PaneContext& context, QWidget* parent);

}  // namespace quorvel
