// The pane factories: each control panel module says which dialogs it makes; a dialog id none of
// them knows gets a labelled placeholder pane, so the window still opens.
#include "gui/app/PaneFactory.h"

#include <QLabel>
#include <QVBoxLayout>

#include "gui/chart/QuorvelView.h"
#include "gui/panels/CSControlPanel.h"
#include "gui/panels/PMControlPanel.h"
#include "gui/panels/VOQControlPanel.h"
#include "gui/panels/VOQPresentationControlPanel.h"

namespace quorvel {
namespace {

QWidget* Placeholder(const QString& text, const QString& objectName, QWidget* parent) {
  auto* pane = new QWidget(parent);
  pane->setObjectName(objectName);
  pane->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(pane);
  auto* label = new QLabel(text, pane);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  return pane;
}

}  // namespace

QWidget* CreateControlPanel(int dialogId, const PaneContext& context, QWidget* parent) {
  if (CPMControlPanel::HasDialog(dialogId)) return CreatePMControlPanel(dialogId, context, parent);
  if (CCSControlPanel::HasDialog(dialogId)) return CreateCSControlPanel(dialogId, context, parent);
  if (CVOQControlPanel::HasDialog(dialogId))
    return CreateVOQControlPanel(dialogId, context, parent);
  if (CVOQPresentationControlPanel::HasDialog(dialogId))
    return CreateVOQPresentationControlPanel(dialogId, context, parent);
  return Placeholder(QStringLiteral("Control panel %1").arg(dialogId),
                     QStringLiteral("controlPanel%1").arg(dialogId), parent);
}

QWidget* CreateChartView(const PaneContext& context, QWidget* parent) {
  return CreateQuorvelView(context, parent);
}

}  // namespace quorvel
