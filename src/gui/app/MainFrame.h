// The main window: tabbed device windows, menus, toolbar and status bar; the one-second connection
// poll; the view-style commands behind the service password; the application looks; the slots of
// the two modeless dialogs that outlive device windows.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "gui/app/AppLook.h"
#include "gui/app/PathsDlg.h"
#include "gui/base/DialogSlots.h"
#include "gui/base/SessionState.h"
#include "link/UsbLink.h"

class QActionGroup;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBar;
class QToolButton;

namespace quorvel {

class CChildFrame;
class CMeasurementWindow;
class MessageBoxes;

class CMainFrame : public QMainWindow, public LinkObserver {
  Q_OBJECT
 public:
  CMainFrame(CUsbLink& link, SessionState& session, MessageBoxes& boxes, QWidget* parent = nullptr);
  ~CMainFrame() override;

  QMdiArea* MdiArea() const { return mdiArea_; }
  ModelessDialogSlots& Dialogs() { return dialogs_; }
  // The menu or toolbar action of a command number, or nullptr.
  QAction* Action(int commandId) const { return actions_.value(commandId, nullptr); }
  QToolBar* StandardToolBar() const { return toolBar_; }
  // The toolbar's button of a command, or nullptr. Buttons have actions of their own, so that
  // hiding one leaves its menu item.
  QAction* ToolBarAction(int commandId) const { return toolBarActions_.value(commandId, nullptr); }
  QToolButton* DocumentListButton() const { return documentListButton_; }

  // The frame's view of the link: true after a successful poll until the link is seen closed.
  bool Connected() const { return connected_; }
  bool Polling() const { return pollTimer_.isActive(); }
  void StartPolling();
  void StopPolling();
  QString ConnectionText() const;
  // Shown beside the connection state when no device is found (e.g. no USB support).
  void SetIdleHint(const QString& hint);
  // Settings that could not be used (one sentence each), named while no device is connected.
  void SetSettingProblems(const QStringList& problems);

  int ApplicationLook() const { return applicationLook_; }

  // Asks for the service password; true when it was right.
  bool CheckServicePassword();
  // A view-style command (32776 to 32779): behind the password, sets and stores the style.
  void OnViewStyle(int commandId);
  // "Pfade" (32781): the folder settings, modal; reports a settings file it could not write.
  void OpenPaths();
  // The folder chooser of "Pfade" (tests answer it themselves); empty: the file dialog.
  void SetFolderChooser(CPathsDlg::FolderChooser chooser) { folderChooser_ = std::move(chooser); }
  // "Gerätefenster neu öffnen": the connected device's window, opened again in the current style.
  void ReopenDeviceWindow();
  // An application look command (205 to 219).
  void OnApplicationLook(int lookId);
  // Dispatches a command number as the menus do.
  void OnCommand(int commandId);
  // "Gerät programmieren...": the update dialog for the connected device, unless a firmware
  // dialog is open already (that one is raised instead).
  void OpenUpdateFirmwareDialog();
  // "Firmware installieren..." (and a click on the status text): the installation for the device
  // waiting in its bootloader, unless another firmware dialog is open (an installation is raised).
  void OpenInstallFirmwareDialog();
  // Whether the open firmware dialog has a run under way (its worker drives the device).
  bool FirmwareRunUnderWay() const;

  // "Öffnen..." (Ctrl+O): asks for a measurement file and opens it.
  void OpenMeasurementDialog();
  // Opens a measurement file in a tab of its own; nullptr (and a message) when it cannot be read.
  CMeasurementWindow* OpenMeasurementFile(const QString& path);
  // The file chooser of "Öffnen..." (tests answer it themselves); empty: the file dialog.
  using OpenChooser = std::function<QString(QWidget*, const QString& folder)>;
  void SetOpenChooser(OpenChooser chooser) { openChooser_ = std::move(chooser); }

  // Every reason to ask before the program ends, in turn (device windows with unsaved live
  // recordings, ...); false when the user keeps it open, or a save it asked for runs first and
  // closes the program once it is done.
  bool QueryClose();

  // LinkObserver
  void BootloaderFound() override;
  void DeviceLost() override;

 public slots:
  // One tick of the connection timer.
  void PollTick();
  void OnDeviceConnectionChanged(quorvel::CChildFrame* frame, bool connected);
  void OnDeviceWindowOpened(quorvel::CChildFrame* frame);

 signals:
  void AboutRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // During a firmware run closing asks first and, if the technician agrees, waits for its end:
  // the run cannot be stopped, and its worker needs the poll to find the bootloader. Otherwise each
  // device window with an unsaved recording asks.
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QAction* AddCommand(QMenu* menu, int commandId, const QString& text);
  void CreateMenus();
  void CreateToolBar();
  void CreateStatusBar();
  void SetUpTabs();
  void ApplyLook(int lookId);
  void UpdateCommandStates();
  void UpdateTitle();
  void UpdateTabCloseButtons();
  void UpdateStatus();
  void FillWindowMenu();
  void FillDocumentList();
  void PlaceDocumentListButton();
  void CustomizeToolBar();
  // A setting could not be written: says so, and whether the choice holds until the program ends
  // (kept by the frame) or is gone already.
  enum class Unsaved { AppliedForThisRun, Lost };
  void ReportUnsavedSetting(Unsaved what = Unsaved::AppliedForThisRun);
  void OpenWindowManager();
  CChildFrame* ActiveChild() const;
  std::vector<CChildFrame*> DeviceWindows() const;

  CUsbLink& link_;
  SessionState& session_;
  MessageBoxes& boxes_;
  CPathsDlg::FolderChooser folderChooser_;
  OpenChooser openChooser_;
  QMdiArea* mdiArea_;
  ModelessDialogSlots dialogs_;
  QTimer pollTimer_;
  bool connected_ = false;
  int applicationLook_;
  LookPalette familyPalette_ = LookPalette::Blue;
  QHash<int, QAction*> actions_;
  QHash<int, QAction*> toolBarActions_;
  QActionGroup* viewStyleGroup_ = nullptr;
  QActionGroup* lookGroup_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QMenu* windowMenu_ = nullptr;
  QMenu* documentListMenu_ = nullptr;
  QToolButton* documentListButton_ = nullptr;
  QLabel* connectionLabel_ = nullptr;
  QString idleHint_;
  QStringList settingProblems_;
  QString eventText_;  // the last connection event (device lost, bootloader mode)
  // A device was found in bootloader mode while a firmware dialog was open: the installation is
  // offered as soon as that dialog has gone, while the device is still there.
  bool bootloaderPending_ = false;
  // The technician closed the window during a firmware run: it closes once that dialog has gone.
  bool closeAfterRun_ = false;
};

}  // namespace quorvel
