#include "gui/panels/ControlPanelBase.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>

#include "doc/Measure.h"
#include "gui/base/MessageBoxes.h"
#include "link/UsbLink.h"

namespace quorvel {
namespace {

// The panels count trackbar positions from the top, as a vertical trackbar does; a vertical
// QSlider counts from the bottom. Its value is therefore the mirrored position (mirroring is its
// own inverse), which keeps the high end of the value at the top and lets the groove fill show
// the value.
int Mirrored(const QSlider& slider, int valueOrPosition) {
  return slider.minimum() + slider.maximum() - valueOrPosition;
}

// A group box title wider than its box runs into the next box's title: it is shortened with an
// ellipsis (by the font, so at any scale) and kept whole in the tooltip.
void FitGroupTitles(QWidget& panel) {
  for (QGroupBox* group : panel.findChildren<QGroupBox*>()) {
    const QString title = group->title();
    if (title.isEmpty()) continue;
    const QFontMetrics metrics(group->font());
    // The frame's indent on either side of the title.
    const int room = group->width() - 2 * group->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    if (metrics.horizontalAdvance(title) <= room) continue;
    group->setToolTip(title);
    group->setTitle(metrics.elidedText(title, Qt::ElideRight, room));
  }
}

// The labels, captions with them, that say which device the window shows.
constexpr const char* kDeviceInfoLabels[] = {
    "deviceTypeCaption",      "deviceType",      "serialNumberCaption",    "serialNumber",
    "softwareVersionCaption", "softwareVersion", "hardwareVersionCaption", "hardwareVersion",
    "controllerIdCaption",    "controllerId",    "frontEndTypeCaption",    "frontEndType",
    "frontEndVersionCaption", "frontEndVersion",
};

}  // namespace

ControlPanelBase::ControlPanelBase(int dialogId, CMeasure& doc, CUsbLink& link, MessageBoxes& boxes,
                                   QWidget* parent)
    : QWidget(parent), dialogId_(dialogId), doc_(doc), link_(link), boxes_(boxes) {}

ControlPanelBase::~ControlPanelBase() {
  if (doc_.controlPanel == this) doc_.controlPanel = nullptr;
  // The logic goes with the derived panel; a focus change while the children are destroyed must
  // not commit a field through it.
  logic_ = nullptr;
  for (QWidget* w : std::as_const(controls_)) w->removeEventFilter(this);
}

void ControlPanelBase::BindControls(PanelLogic& logic) {
  logic_ = &logic;
  for (QWidget* w : findChildren<QWidget*>()) {
    const QVariant property = w->property(kControlIdProperty);
    if (!property.isValid()) continue;
    const int id = property.toInt();
    controls_.insert(id, w);

    if (auto* slider = qobject_cast<QSlider*>(w)) {
      if (const auto range = logic.SliderRangeOf(id)) slider->setRange(range->min, range->max);
      // The wheel scrolls the panel unless the slider has the focus (eventFilter); a wheel must
      // not give it the focus either.
      slider->setFocusPolicy(Qt::StrongFocus);
      slider->installEventFilter(this);
      // Every step, every thumb movement and the end of a drag store and send the value again.
      connect(slider, &QSlider::actionTriggered, this, [this, id, slider] {
        Perform(logic_->Scrolled(id, Mirrored(*slider, slider->sliderPosition())));
      });
      connect(slider, &QSlider::sliderReleased, this, [this, id, slider] {
        Perform(logic_->Scrolled(id, Mirrored(*slider, slider->value())));
      });
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      edit->installEventFilter(this);
    } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
      // A refresh sets each radio button on its own (a status word may show two modes at once),
      // so Qt's exclusive groups are off and a click would toggle. A radio selects what it
      // stands for, and shows only what the logic makes of that: the toggle is undone and the
      // logic's answer shows the choice (nothing for the selected mode, or for a radio that only
      // shows the device's state).
      radio->setAutoExclusive(false);
      connect(radio, &QAbstractButton::clicked, this, [this, id, radio](bool checked) {
        radio->setChecked(!checked);
        Perform(logic_->Clicked(id, true));
      });
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      connect(button, &QAbstractButton::clicked, this,
              [this, id](bool checked) { Perform(logic_->Clicked(id, checked)); });
      if (qobject_cast<QPushButton*>(button) != nullptr) {
        connect(button, &QAbstractButton::pressed, this,
                [this, id] { Perform(logic_->Pressed(id)); });
        connect(button, &QAbstractButton::released, this,
                [this, id] { Perform(logic_->Released(id)); });
      }
    }
  }
  FitGroupTitles(*this);
  // A form view scrolls when its pane is smaller than its controls.
  setMinimumSize(childrenRect().bottomRight().x() + 1, childrenRect().bottomRight().y() + 1);
}

QWidget* ControlPanelBase::TakeDeviceInfo() {
  auto* strip = new QWidget;
  auto* grid = new QGridLayout(strip);
  const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
  grid->setContentsMargins(margin, margin / 2, margin, margin / 2);
  grid->setVerticalSpacing(2);
  // Styles that leave the spacing to the layout say -1; two spaces keep caption and value apart.
  grid->setHorizontalSpacing(std::max(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing),
                                      2 * fontMetrics().horizontalAdvance(QLatin1Char(' '))));
  grid->setColumnStretch(1, 1);
  int row = 0;
  // Caption and value a row, laid out by the font: the form's fixed boxes cut "Controller ID:"
  // short. The controller id is too long to stand beside its caption in a narrow column.
  for (std::size_t i = 0; i + 1 < std::size(kDeviceInfoLabels); i += 2) {
    auto* caption =
        findChild<QLabel*>(QLatin1String(kDeviceInfoLabels[i]), Qt::FindDirectChildrenOnly);
    auto* value =
        findChild<QLabel*>(QLatin1String(kDeviceInfoLabels[i + 1]), Qt::FindDirectChildrenOnly);
    if (caption == nullptr || value == nullptr) continue;
    const bool ownRow = value->objectName() == QLatin1String("controllerId");
    grid->addWidget(caption, row, 0, 1, ownRow ? 2 : 1);
    if (ownRow) {
      ++row;
      value->setIndent(2 * margin);
      grid->addWidget(value, row, 0, 1, 2);
    } else {
      grid->addWidget(value, row, 1);
    }
    ++row;
    // The strip may go before the panel; its labels must then leave the panel's control list.
    const int id = value->property(kControlIdProperty).toInt();
    if (controls_.value(id) == value)
      connect(value, &QObject::destroyed, this, [this, id] { controls_.remove(id); });
  }
  if (row == 0) {
    delete strip;
    return nullptr;
  }
  strip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // What stays of the form sets how far it scrolls.
  setMinimumSize(childrenRect().bottomRight().x() + 1, childrenRect().bottomRight().y() + 1);
  return strip;
}

void ControlPanelBase::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (initialUpdateDone_) return;
  initialUpdateDone_ = true;
  OnInitialUpdate();
}

void ControlPanelBase::OnInitialUpdate() {
  doc_.controlPanel = this;
  if (logic_ == nullptr) return;
  for (const int id : logic_->RefreshIds()) RefreshControl(id);
  // The link hands the device's answers to this document only once the window is made (the
  // chart view waits the same way): asked any earlier, a quick device's controller id, front end
  // and records would find no document and be dropped.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (logic_ != nullptr) Send(logic_->InitialRequests());
      },
      Qt::QueuedConnection);
}

void ControlPanelBase::DeviceReconnected() {
  if (logic_ != nullptr && initialUpdateDone_) Send(logic_->InitialRequests());
}

void ControlPanelBase::RefreshControl(int id) {
  if (logic_ == nullptr) return;
  for (const ControlUpdate& update : logic_->Refresh(id)) Apply(update);
}

void ControlPanelBase::Apply(const ControlUpdate& update) {
  QWidget* w = Control(update.controlId);
  if (w == nullptr) return;  // the smaller dialogs share the refresh
  switch (update.kind) {
    case ControlUpdate::Kind::Check:
      if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setChecked(update.value != 0);
      break;
    case ControlUpdate::Kind::Text: {
      const QString text = QString::fromStdString(update.text);
      if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(text);
      else if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(text);
      break;
    }
    case ControlUpdate::Kind::SliderPosition:
      if (auto* slider = qobject_cast<QSlider*>(w)) {
        const QSignalBlocker quiet(slider);  // showing a value is no user action
        slider->setValue(Mirrored(*slider, update.value));
      }
      break;
    case ControlUpdate::Kind::Enabled:
      w->setEnabled(update.value != 0);
      break;
  }
}

void ControlPanelBase::Perform(const PanelAction& action) {
  if (const std::string_view message = action.Message(); !message.empty())
    boxes_.Show(this, QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())),
                action.confirmation ? BoxIcon::Information : BoxIcon::Warning);
  for (const ControlUpdate& update : action.updates) Apply(update);
  Send(action.commands);
  for (const int id : action.refresh) RefreshControl(id);
}

void ControlPanelBase::Send(const Commands& commands) {
  // A failed write is neither retried nor reported; the device's next report tells the truth.
  for (const DeviceMessage& m : commands) link_.Send(m);
}

bool ControlPanelBase::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    auto* slider = qobject_cast<QSlider*>(watched);
    if (slider != nullptr && !slider->hasFocus()) {
      event->ignore();  // on to the scroll area around the panel
      return true;
    }
  }
  if (event->type() == QEvent::FocusOut && logic_ != nullptr) {
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    // Another window taking the focus (a message box, a menu, another program) is not the user
    // leaving the field; committing then would send the field's record a second time.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
        const int id = edit->property(kControlIdProperty).toInt();
        Perform(logic_->FieldLeft(id, edit->text().toStdString()));
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorvel
