/*
 * Runs the presentation panel by giving its logic real timers and carrying out what the logic
 * answers. The constructor builds the form, binds the controls to logic_ and routes both timers to
 * OnTick. The logic starts and stops those timers through Start and Kill, so it knows nothing of
 * Qt. A timeout goes back into the logic as a tick, and the returned action is applied to the
 * buttons and then sent over the link.
 */
#include "gui/panels/VOQPresentationControlPanel.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPalette>

#include "chart/AxisScaling.h"
#include "link/UsbLink.h"
#include "panels/VOQControlIds.h"
#include "ui_voq317.h"

namespace quorvel {
namespace {

Rgb ToRgb(const QColor& c) {
  return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
          static_cast<std::uint8_t>(c.blue())};
}

QString Css(Rgb c) {
  return QColor(c.r, c.g, c.b).name();
}

}  // namespace

// White wins a tie, because the comparison is >=. The text is judged against the adjusted
// background, not the raw highlight, since the adjusted shade is what gets painted.
PressedButtonColours ChoosePressedButtonColours(Rgb window, Rgb highlight) {
  const Rgb background = ReadableOn(highlight, window);
  const Rgb text =
      ContrastRatio(kWhite, background) >= ContrastRatio(kBlack, background) ? kWhite : kBlack;
  return {background, text};
}

// logic_ receives *this as its timer interface. Both QTimers are declared before logic_, so they
// exist when it is built and are destroyed after it.
CVOQPresentationControlPanel::CVOQPresentationControlPanel(CVOQDoc& doc, CUsbLink& link,
                                                           MessageBoxes& boxes, QWidget* parent,
                                                           const Clock& clock)
    : ControlPanelBase(voq::kPresentationDialog, doc, link, boxes, parent),
      link_(link),
      logic_(doc, clock, *this) {
  form_ = std::make_unique<Ui::VOQ317>();
  form_->setupUi(this);
  BindControls(logic_);
  // The style's own checked look differs from the raised one by a shade: a technician across the
  // room must see which phase runs.
  const QPalette& colours = palette();
  const PressedButtonColours pressed = ChoosePressedButtonColours(
      ToRgb(colours.color(QPalette::Window)), ToRgb(colours.color(QPalette::Highlight)));
  setStyleSheet(QStringLiteral("QPushButton:checked { background-color: %1; color: %2; "
                               "border: 2px solid %2; }")
                    .arg(Css(pressed.background), Css(pressed.text)));
  // Both timers share one slot, so a tick does not carry which of them fired.
  connect(&phaseTimer_, &QTimer::timeout, this, &CVOQPresentationControlPanel::OnTick);
  connect(&cycleTimer_, &QTimer::timeout, this, &CVOQPresentationControlPanel::OnTick);
}

CVOQPresentationControlPanel::~CVOQPresentationControlPanel() = default;

bool CVOQPresentationControlPanel::HasDialog(int dialogId) {
  return dialogId == voq::kPresentationDialog;
}

// The length is shown in milliseconds, the period in whole seconds: 1500 ms would read 1, as the
// integer division drops the rest.
void CVOQPresentationControlPanel::OnInitialUpdate() {
  ControlPanelBase::OnInitialUpdate();
  constexpr int kMsPerSecond = 1000;
  if (auto* edit = qobject_cast<QLineEdit*>(Control(voq::presentation::kCycleLength)))
    edit->setText(QString::number(logic_.CycleLengthMs()));
  if (auto* edit = qobject_cast<QLineEdit*>(Control(voq::presentation::kCyclePeriod)))
    edit->setText(QString::number(logic_.CyclePeriodMs() / kMsPerSecond));
}

// An id other than kPhaseTimer selects the cycle timer. Starting a timer that already runs
// restarts it with the new period.
bool CVOQPresentationControlPanel::Start(int timerId, int periodMs) {
  QTimer& timer = timerId == kPhaseTimer ? phaseTimer_ : cycleTimer_;
  timer.start(periodMs);
  return timer.isActive();
}

void CVOQPresentationControlPanel::Kill(int timerId) {
  (timerId == kPhaseTimer ? phaseTimer_ : cycleTimer_).stop();
}

// Updates of another kind than Check, or for a control that is no button, are skipped.
void CVOQPresentationControlPanel::OnTick() {
  const PanelAction action = logic_.Tick();
  // A tick only releases the phase buttons and switches outputs.
  for (const ControlUpdate& update : action.updates)
    if (auto* button = qobject_cast<QAbstractButton*>(Control(update.controlId));
        button != nullptr && update.kind == ControlUpdate::Kind::Check)
      button->setChecked(update.value != 0);
  for (const DeviceMessage& m : action.commands) link_.Send(m);
}

QWidget* CreateVOQPresentationControlPanel(int dialogId, const PaneContext& context,
                                           QWidget* parent) {
  auto* doc = dynamic_cast<CVOQDoc*>(&context.doc);
  if (doc == nullptr || !CVOQPresentationControlPanel::HasDialog(dialogId)) return nullptr;
  return new CVOQPresentationControlPanel(*doc, context.link, context.boxes, parent);
}

}  // namespace quorvel
