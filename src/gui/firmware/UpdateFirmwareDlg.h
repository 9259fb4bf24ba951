// Dialog 325 "Update Firmware": the connected device's installed firmware beside the newest file
// of its family's folder, for the main controller and (VOQ family) the front end, and one update
// run, watched by a 100 ms timer while a worker thread programs. After the run the dialog lets the
// link go (the poll finds the device again), shows the outcome and closes.
//
// During a run "Cancel" and closing the window are refused: the worker uses the dialog's
// programmers, and a device left half programmed helps nobody. After a successful run the dialog
// waits (a bounded time) for the restarted device to report its version, and warns when it is not
// the one the file's name promised.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "doc/DeviceInfo.h"
#include "firmware/Dfu.h"
#include "firmware/FirmwareFolders.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/STM32UARTBootloader.h"
#include "gui/base/JobHistory.h"
#include "gui/firmware/FirmwareDialogCommon.h"

class QLabel;
class QProgressBar;
class QPushButton;
namespace Ui {
class UpdateFirmwareDlg;
}

namespace quorvel {

class CQuorvelDoc;
class CUsbLink;
class MessageBoxes;

inline constexpr char kConnectFailedText[] = "Fehler! Bootloader konnte nicht gestartet werden.";
inline constexpr char kProgramFailedText[] = "Fehler! Programmierung gescheitert.";
inline constexpr char kVerifyFailedText[] = "Fehler: Verifikation gescheitert.";
inline constexpr char kUpdateDoneText[] = "Programmierung erfolgreich!";
// How long the dialog waits for the restarted device's version: its restart, a poll and its
// identification take a few seconds.
inline constexpr int kVersionReportTimeoutMs = 20000;

class CUpdateFirmwareDlg : public QDialog, public FirmwareRunOwner {
  Q_OBJECT
 public:
  // 'doc' is the link's connected device; the dialog reads it once, when it opens.
  CUpdateFirmwareDlg(CUsbLink& link, CQuorvelDoc& doc, MessageBoxes& boxes,
                     QWidget* parent = nullptr);
  ~CUpdateFirmwareDlg() override;

  // The control with a dialog id (see FirmwareDialogIds.h).
  QWidget* Control(int id) const;
  QPushButton* Button(int id) const;
  QLabel* Text(int id) const;
  QProgressBar* ProgressBar() const;

  bool RunUnderWay() const override { return run_ != nullptr; }
  bool Running() const { return run_ != nullptr && watcher_->Watching(); }
  const NewestFirmware& MainFirmware() const { return main_; }
  const NewestFirmware& FrontEndFirmware() const { return frontEnd_; }

  // Button 1113 and 1116.
  void OnUpdateMain();
  void OnUpdateFrontEnd();
  // One tick of the 100 ms watch (tests call it too).
  void OnTimer() { watcher_->Tick(); }

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnInitDialog(CQuorvelDoc& doc);
  // Reads and checks the file for the target's flash once (a refusal then ends the run at once
  // with its reason, before the device is restarted), or asks the technician before a downgrade;
  // true when the run may go on.
  bool MayProgram(const std::filesystem::path& path, const std::vector<FlashRange>& flash,
                  std::uint16_t fileVersion, std::optional<std::uint16_t> installed,
                  const QString& name);
  void StartUpdate();
  void Finish(UpdateState final);
  void CheckReportedVersion();
  QString RunName() const;

  CUsbLink& link_;
  MessageBoxes& boxes_;
  std::unique_ptr<Ui::UpdateFirmwareDlg> ui_;
  LinkDfuConnection dfuConnection_;
  CDfu dfu_;
  CSTM32UARTBootloader frontEndProgrammer_;
  NewestFirmware main_, frontEnd_;
  std::filesystem::path mainFolder_, frontEndFolder_;
  // Where each target's flash lies, as the device catalogue knows it.
  std::vector<FlashRange> mainFlash_, frontEndFlash_;
  QString deviceName_, frontEndName_;
  std::uint16_t mainVersion_ = 0, frontEndVersion_ = 0;
  std::optional<std::uint16_t> installedMain_, installedFrontEnd_;
  bool frontEndRun_ = false;
  QString refusal_;          // why the file was refused before the run
  CheckedFirmware checked_;  // the file of the run, read and checked once
  QTimer versionWait_;
  QElapsedTimer versionWaited_;
  // For the production record: the device as it opened the dialog, and the run's time.
  DeviceInfo identified_;
  UsbPlace place_;  // where the device sat when the dialog opened
  QElapsedTimer runTimer_;
  std::unique_ptr<CFirmwareUpdateRun> run_;
  std::unique_ptr<FirmwareRunWatcher> watcher_;
};

// The dialog for the link's connected device, owned by 'owner'; nullptr without one.
QWidget* CreateUpdateFirmwareDialog(CUsbLink& link, MessageBoxes& boxes, QWidget* owner);

}  // namespace quorvel
