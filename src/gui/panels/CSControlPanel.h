// The Biocide Sensor control panel: form 326 for every view style, driven by
// CSPanelLogic. Besides the shared refresh it sends what a clock report asks for: an unset
// device clock is set once from the computer's clock.
#pragma once

#include <memory>

#include "gui/panels/ControlPanelBase.h"
#include "gui/panels/SystemComputerClock.h"
#include "panels/CSPanelLogic.h"

namespace Ui {
class CS326;
}  // namespace Ui

namespace quorvel {

class CCSControlPanel final : public ControlPanelBase {
  Q_OBJECT
 public:
  // 'clock' must outlive the panel; tests pass one with a fixed time and zone.
  CCSControlPanel(CChemSensorDoc& doc, CUsbLink& link, MessageBoxes& boxes,
                  QWidget* parent = nullptr,
                  const ComputerClock& clock = SystemComputerClock::Instance());
  ~CCSControlPanel() override;

  static bool HasDialog(int dialogId);

  void RefreshControl(int id) override;

 private:
  CUsbLink& link_;
  CSPanelLogic logic_;
  std::unique_ptr<Ui::CS326> form_;
};

// The pane factory's entry for dialog 326; nullptr for another dialog or document.
QWidget* CreateCSControlPanel(int dialogId, const PaneContext& context, QWidget* parent);

}  // namespace quorvel
