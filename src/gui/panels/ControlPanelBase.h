// What every control panel form shares: the controls of its .ui form found by number, the
// refresh that renders a PanelLogic's ControlUpdates, and the user events forwarded to that logic
// by control number. A panel class only picks its form and its logic.
//
// Control numbers live in the forms: each control carries the dynamic property "controlId"
// (set in Qt Designer), so the dialog's numbering stays with the dialog and the mapping is built
// once, when the panel binds its form.
//
// A panel is made of:
//   core/panels/<Family>PanelLogic   a PanelLogic: refresh by id, reactions by id (tested in core)
//   gui/res/panels/<dialog>.ui       one form per dialog, every numbered control with "controlId"
//   gui/panels/<Family>ControlPanel  derives from ControlPanelBase, sets up the form for its dialog
//                                    and calls BindControls(logic) in its constructor
// How widgets map to events: check boxes and push buttons report Clicked (push buttons also
// Pressed and Released), radio buttons Clicked as selected (the logic's answer alone changes what
// radios show), trackbars Scrolled with the trackbar position, edits FieldLeft when they lose the
// focus to another control of the program.
#pragma once

#include <QHash>
#include <QWidget>

#include "doc/ControlPanel.h"
#include "gui/base/PaneContext.h"
#include "panels/PanelCommon.h"

namespace quorvel {

class CMeasure;
class CUsbLink;
class MessageBoxes;

class ControlPanelBase : public QWidget, public ControlPanel, public DeviceWindowPane {
  Q_OBJECT
 public:
  static constexpr char kControlIdProperty[] = "controlId";

  ControlPanelBase(int dialogId, CMeasure& doc, CUsbLink& link, MessageBoxes& boxes,
                   QWidget* parent);
  ~ControlPanelBase() override;

  int DialogId() const { return dialogId_; }
  // The control with this number, or nullptr when the dialog has none.
  QWidget* Control(int id) const { return controls_.value(id, nullptr); }
  QList<int> ControlIds() const { return controls_.keys(); }

  // Shows the document's value in the controls 'id' names; controls the dialog lacks are skipped.
  void RefreshControl(int id) override;

  // The device came back: ask again for what a fresh window asks for.
  void DeviceReconnected() override;

  // The form's device identity labels, moved as they are laid out into a strip of their own (a
  // new widget without parent); the labels still show what the document says.
  QWidget* TakeDeviceInfo() override;

 protected:
  // Call once the form's widgets exist: maps the numbered controls, prepares the trackbars and
  // connects every control's events to 'logic', which must outlive the panel's widgets.
  void BindControls(PanelLogic& logic);

  // Runs once, when the panel is first shown: registers it with its document, shows the document
  // as it stands and sends the initial requests.
  virtual void OnInitialUpdate();

  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Perform(const PanelAction& action);
  void Apply(const ControlUpdate& update);
  void Send(const Commands& commands);

  const int dialogId_;
  CMeasure& doc_;
  CUsbLink& link_;
  MessageBoxes& boxes_;
  PanelLogic* logic_ = nullptr;
  QHash<int, QWidget*> controls_;
  bool initialUpdateDone_ = false;
};

}  // namespace quorvel
