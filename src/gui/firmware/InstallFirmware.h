// Dialog 321: a device found in its DFU bootloader sends no identification, so the technician
// picks its family by button; the newest firmware of that family is programmed, verified and
// started. The programming runs on a worker thread (the window stays responsive and the bar
// moves); the buttons and "Abbrechen" are disabled meanwhile.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <filesystem>
#include <memory>
#include <vector>

#include "firmware/Dfu.h"
#include "firmware/FirmwareFolders.h"
#include "firmware/FirmwareUpdate.h"
#include "gui/base/JobHistory.h"
#include "gui/firmware/FirmwareDialogCommon.h"

class QLabel;
class QProgressBar;
class QPushButton;
namespace Ui {
class InstallFirmware;
}

namespace quorvel {

class CUsbLink;
class MessageBoxes;

inline constexpr char kPrepareFailedText[] = "Vorbereitung gescheitert!";
inline constexpr char kPrepareVerifyFailedText[] = "Verifikation gescheitert!";
inline constexpr char kPrepareDoneText[] =
    "Vorbereitung erfolgreich!\nBitte das Gerät ausschalten und den Jumper ziehen!";

class CInstallFirmware : public QDialog, public FirmwareRunOwner {
  Q_OBJECT
 public:
  CInstallFirmware(CUsbLink& link, MessageBoxes& boxes, QWidget* parent = nullptr);
  ~CInstallFirmware() override;

  QWidget* Control(int id) const;
  QPushButton* Button(int id) const;
  QLabel* Text(int id) const;
  QProgressBar* ProgressBar() const;
  bool RunUnderWay() const override { return run_ != nullptr; }
  bool Running() const { return run_ != nullptr; }

  // The procedure behind the four family buttons ('family' indexes InstallFamilies()).
  void PrepareDevice(std::size_t family);
  // One tick of the 100 ms watch (tests call it too).
  void OnTimer() { watcher_->Tick(); }

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnInitDialog();
  void Finish(UpdateState final);

  CUsbLink& link_;
  MessageBoxes& boxes_;
  std::unique_ptr<Ui::InstallFirmware> ui_;
  LinkDfuConnection dfuConnection_;
  CDfu dfu_;
  // The folder of each family, read once: the version shown is the one that gets programmed.
  std::vector<std::filesystem::path> folders_;
  QString runText_;
  QString refusal_;                        // why the file was refused before the run
  std::shared_ptr<const HexImage> image_;  // the file of the run, read and checked once
  QElapsedTimer runTimer_;                 // the run's time, for the production record
  UsbPlace place_;                         // where the device in its bootloader sat then
  std::unique_ptr<CFirmwareUpdateRun> run_;
  std::unique_ptr<FirmwareRunWatcher> watcher_;
};

// Made by the main frame's poll when it opens a device in bootloader mode.
QWidget* CreateInstallFirmwareDialog(CUsbLink& link, MessageBoxes& boxes, QWidget* owner);

}  // namespace quorvel
