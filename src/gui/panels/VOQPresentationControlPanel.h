// The VOQ presentation panel (dialog 317): VOQPresentationLogic behind four toggle buttons and two
// fields. Two QTimers stand in for the window timers 3 and 4; each tick only calls the logic.
#pragma once

#include <QTimer>
#include <memory>

#include "chart/Canvas.h"
#include "gui/panels/ControlPanelBase.h"
#include "panels/VOQPresentationLogic.h"

namespace Ui {
class VOQ317;
}  // namespace Ui

namespace quorvel {

class CVOQPresentationControlPanel final : public ControlPanelBase, private PresentationTimers {
  Q_OBJECT
 public:
  // 'clock' must outlive the panel; tests pass a ManualClock and call TickForTest().
  CVOQPresentationControlPanel(CVOQDoc& doc, CUsbLink& link, MessageBoxes& boxes,
                               QWidget* parent = nullptr,
                               const Clock& clock = SteadyClock::Instance());
  ~CVOQPresentationControlPanel() override;

  static bool HasDialog(int dialogId);

  const VOQPresentationLogic& Logic() const { return logic_; }
  // The QTimer of window timer 3 or 4.
  const QTimer& Timer(int timerId) const {
    return timerId == kPhaseTimer ? phaseTimer_ : cycleTimer_;
  }
  // One tick, as a timeout of either timer delivers it.
  void TickForTest() { OnTick(); }

 protected:
  // Also writes the cycle length (20000) and the cycle period (0) into their fields.
  void OnInitialUpdate() override;

 private:
  bool Start(int timerId, int periodMs) override;
  void Kill(int timerId) override;
  void OnTick();

  CUsbLink& link_;
  QTimer phaseTimer_;
  QTimer cycleTimer_;
  VOQPresentationLogic logic_;
  std::unique_ptr<Ui::VOQ317> form_;
};

// The pane factory's entry for dialog 317; nullptr for another dialog or document.
// How a pressed phase button looks: the highlight colour, in a shade that stands out from the
// panel at 3:1 at least, with black or white text, whichever reads better on it.
struct PressedButtonColours {
  Rgb background;
  Rgb text;
};
PressedButtonColours ChoosePressedButtonColours(Rgb window, Rgb highlight);

QWidget* CreateVOQPresentationControlPanel(int dialogId, const PaneContext& context,
                                           QWidget* parent);

}  // namespace quorvel
