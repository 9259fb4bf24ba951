// What a pane of a device window works with and what it offers the application shell, which makes
// the panes (gui/app/PaneFactory.h).
#pragma once

#include <cstdint>
#include <functional>

class QWidget;

namespace quorvel {

class CQuorvelDoc;
class CUsbLink;
class MessageBoxes;
class ModelessDialogSlots;
struct SessionState;

// What a pane works with. Every reference outlives the pane: the document is destroyed only after
// both panes of its window; the rest lives as long as the application.
struct PaneContext {
  CQuorvelDoc& doc;
  CUsbLink& link;
  // As it was when the window opened; a later style change does not rebuild open windows.
  const SessionState& session;
  MessageBoxes& boxes;
  // The main frame's firmware and upload dialog slots (commands 32773 and 32784).
  ModelessDialogSlots& dialogs;
};

// Optional interface of a pane widget (found with dynamic_cast): the commands of the "&Datei" menu
// and the toolbar go to the active device window's panes, chart first, then panel.
class DeviceWindowPane {
 public:
  virtual ~DeviceWindowPane() = default;
  // True when the pane handled the command (see CommandIds.h for the numbers).
  virtual bool HandleCommand(int /*commandId*/) { return false; }
  virtual bool CommandEnabled(int /*commandId*/) const { return false; }
  // The device of the window went away / came back. On return a chart sends again the requests a
  // fresh window sends.
  virtual void DeviceDisconnected() {}
  virtual void DeviceReconnected() {}
  // Live samples recorded since the last save; the window asks before they go with it.
  virtual std::int64_t UnsavedSamples() const { return 0; }
  // Saves them as a measurement file; 'done' is told whether the file was written completely
  // (a failure or a cancel has been reported to the user by then).
  virtual void SaveRecording(std::function<void(bool saved)> done) { done(false); }
  // The device's identity (type, serial number, versions) as a widget of its own, taken out of the
  // pane so that the window can keep it in view while the pane scrolls; null when it has none.
  virtual QWidget* TakeDeviceInfo() { return nullptr; }
};

}  // namespace quorvel
