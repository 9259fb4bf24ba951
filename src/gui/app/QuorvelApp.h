// The application object: owns the program-wide state every window needs (view style, the panel
// dialog of the next device window, the USB link), the document host and the main frame.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "gui/app/MainFrame.h"
#include "gui/app/MdiDocumentHost.h"
#include "gui/app/QtUiExecutor.h"
#include "link/UsbLink.h"

namespace quorvel {

class MessageBoxes;

struct AppOptions {
  UsbBackend* backend = nullptr;  // required; outlives the application object
  MessageBoxes* boxes = nullptr;  // nullptr: QMessageBox
  Clock* clock = nullptr;         // nullptr: the steady clock
  // Whether the main frame's one-second poll timer runs (tests call PollTick themselves).
  bool startPolling = true;
  // Whether the main window is shown (maximised) at start.
  bool showMainWindow = true;
  // Shown in the status bar while no device is connected (e.g. that USB support is missing).
  QString idleHint;
  // Measurement files opened at start (the command line's file names).
  QStringList openFiles;
  // Whether the start offers to save or discard the journal of a session that ended in a crash.
  bool offerLeftoverSessions = false;
};

class CQuorvelApp : public QObject {
  Q_OBJECT
 public:
  static constexpr int kInitialPanelDialogId = 310;

  explicit CQuorvelApp(AppOptions options);
  ~CQuorvelApp() override;

  // Start-up: reads the view style, creates the main frame, opens the measurement files the
  // command line names, shows the main window. False ends the program.
  bool InitInstance();

  CUsbLink& Link() { return *link_; }
  SessionState& Session() { return session_; }
  MessageBoxes& Boxes() { return *boxes_; }
  CMainFrame* MainFrame() const { return mainFrame_.get(); }
  CMdiDocumentHost& DocumentHost() { return host_; }

 public slots:
  // ID_APP_ABOUT: the modal about box.
  void OnAppAbout();

 private:
  // Lets a firmware run still under way end, with the poll it may depend on.
  void FinishFirmwareRun();

  AppOptions options_;
  std::unique_ptr<MessageBoxes> ownBoxes_;
  MessageBoxes* boxes_;
  SessionState session_;
  QtUiExecutor executor_;
  CMdiDocumentHost host_;
  std::unique_ptr<CUsbLink> link_;
  std::unique_ptr<CMainFrame> mainFrame_;
};

}  // namespace quorvel
