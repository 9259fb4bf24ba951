// The VOQ-family control panel: form 316 (VOQ and VOQ Atmos), 328 (their service form), 319
// (VOQLight) or 329 (its service form), driven by VOQPanelLogic. Besides the shared refresh it
// sends what a clock report asks for: an unset device clock is set once from the computer's clock.
#pragma once

#include <memory>

#include "gui/panels/ControlPanelBase.h"
#include "gui/panels/SystemComputerClock.h"
#include "panels/VOQPanelLogic.h"

namespace Ui {
class VOQ316;
class VOQ328;
class VOQ319;
class VOQ329;
}  // namespace Ui

namespace quorvel {

class CVOQControlPanel final : public ControlPanelBase {
  Q_OBJECT
 public:
  // 'dialogId' is 316, 328, 319 or 329; tests pass a fixed wall clock.
  CVOQControlPanel(int dialogId, CVOQDoc& doc, CUsbLink& link, MessageBoxes& boxes,
                   QWidget* parent = nullptr,
                   const ComputerClock& clock = SystemComputerClock::Instance());
  ~CVOQControlPanel() override;

  static bool HasDialog(int dialogId);

  void RefreshControl(int id) override;

 private:
  CUsbLink& link_;
  VOQPanelLogic logic_;
  std::unique_ptr<Ui::VOQ316> form316_;
  std::unique_ptr<Ui::VOQ328> form328_;
  std::unique_ptr<Ui::VOQ319> form319_;
  std::unique_ptr<Ui::VOQ329> form329_;
};

// The pane factory's entry for dialogs 316, 328, 319 and 329; nullptr for another dialog or
// document.
QWidget* CreateVOQControlPanel(int dialogId, const PaneContext& context, QWidget* parent);

}  // namespace quorvel
