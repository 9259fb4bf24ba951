/*
 * Builds form 326 over a CChemSensorDoc and ties its widgets to the panel's logic. The constructor
 * must set up the form before BindControls, which finds the numbered widgets among the panel's
 * children. A refresh shows the document's value first and then sends whatever messages the logic
 * returns for that id.
 */
#include "gui/panels/CSControlPanel.h"

#include <QLineEdit>

#include "link/UsbLink.h"
#include "panels/CSControlIds.h"
#include "ui_cs326.h"

namespace quorvel {

CCSControlPanel::CCSControlPanel(CChemSensorDoc& doc, CUsbLink& link, MessageBoxes& boxes,
                                 QWidget* parent, const ComputerClock& clock)
    : ControlPanelBase(cs::kDialog, doc, link, boxes, parent),
      link_(link),
      logic_(doc, clock,
             [this](int id) {
               // Control finds nothing until BindControls has run; an id that is missing or not an
               // edit reads as empty text.
               const auto* edit = qobject_cast<QLineEdit*>(Control(id));
               return edit != nullptr ? edit->text().toStdString() : std::string();
             }),
      form_(std::make_unique<Ui::CS326>()) {
  form_->setupUi(this);
  BindControls(logic_);
}

CCSControlPanel::~CCSControlPanel() = default;

bool CCSControlPanel::HasDialog(int dialogId) {
  return dialogId == cs::kDialog;
}

void CCSControlPanel::RefreshControl(int id) {
  ControlPanelBase::RefreshControl(id);
  // Failed writes are neither retried nor reported, as for every command of a panel.
  for (const DeviceMessage& m : logic_.SentOnRefresh(id)) link_.Send(m);
}

QWidget* CreateCSControlPanel(int dialogId, const PaneContext& context, QWidget* parent) {
  auto* doc = dynamic_cast<CChemSensorDoc*>(&context.doc);
  if (doc == nullptr || !CCSControlPanel::HasDialog(dialogId)) return nullptr;
  return new CCSControlPanel(*doc, context.link, context.boxes, parent);
}

}  // namespace quorvel
