/*
 * Picks one of four forms by dialog id for a CVOQDoc and drives it through a logic object that is
 * told the same id. The constructor fills exactly one form pointer, then binds the widgets that
 * form created. Each refresh, including those of the first show, updates the controls and then
 * sends the messages the logic returns for that id.
 */
#include "gui/panels/VOQControlPanel.h"

#include "link/UsbLink.h"
#include "panels/VOQControlIds.h"
#include "ui_voq316.h"
#include "ui_voq319.h"
#include "ui_voq328.h"
#include "ui_voq329.h"

namespace quorvel {

CVOQControlPanel::CVOQControlPanel(int dialogId, CVOQDoc& doc, CUsbLink& link, MessageBoxes& boxes,
                                   QWidget* parent, const ComputerClock& clock)
    : ControlPanelBase(dialogId, doc, link, boxes, parent),
      link_(link),
      logic_(doc, dialogId, clock) {
  switch (dialogId) {
    case voq::kServiceDialog:
      form328_ = std::make_unique<Ui::VOQ328>();
      form328_->setupUi(this);
      break;
    case voq::kLightDialog:
      form319_ = std::make_unique<Ui::VOQ319>();
      form319_->setupUi(this);
      break;
    case voq::kLightServiceDialog:
      form329_ = std::make_unique<Ui::VOQ329>();
      form329_->setupUi(this);
      break;
    // Takes kDialog, but also any id HasDialog would refuse; the factory checks for that before
    // constructing.
    default:
      form316_ = std::make_unique<Ui::VOQ316>();
      form316_->setupUi(this);
      break;
  }
  // Must follow setupUi, since it connects only widgets that already exist as children of the
  // panel.
  BindControls(logic_);
}

CVOQControlPanel::~CVOQControlPanel() = default;

bool CVOQControlPanel::HasDialog(int dialogId) {
  return dialogId == voq::kDialog || dialogId == voq::kServiceDialog ||
         dialogId == voq::kLightDialog || dialogId == voq::kLightServiceDialog;
}

void CVOQControlPanel::RefreshControl(int id) {
  ControlPanelBase::RefreshControl(id);
  // Runs on the user-interface thread like every document refresh; the clock step's messages go
  // through the link's serialised send.
  for (const DeviceMessage& m : logic_.SentOnRefresh(id)) link_.Send(m);
}

QWidget* CreateVOQControlPanel(int dialogId, const PaneContext& context, QWidget* parent) {
  auto* doc = dynamic_cast<CVOQDoc*>(&context.doc);
  if (doc == nullptr || !CVOQControlPanel::HasDialog(dialogId)) return nullptr;
  return new CVOQControlPanel(dialogId, *doc, context.link, context.boxes, parent);
}

}  // namespace quorvel
