/*
 * Carries out one firmware update of the connected device, for its main controller or its front
 * end, from picking the file to checking the version after the restart. Opening the dialog copies
 * what it needs from the document into members. An update button passes MayProgram, creates run_
 * and calls StartUpdate; from then on the watcher reports each step and finally calls Finish.
 * Finish joins the worker and lets the link go, then either reports a failure and closes or starts
 * versionWait_, whose ticks call CheckReportedVersion. A non-null run_ is the lock that refuses a
 * second run, cancelling and closing.
 */
#include "gui/firmware/UpdateFirmwareDlg.h"

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "devices/DeviceCatalogue.h"
#include "doc/DeviceInfo.h"
#include "doc/QuorvelDoc.h"
#include "firmware/HexFile.h"
#include "gui/base/JobHistory.h"
#include "gui/base/MessageBoxes.h"
#include "gui/firmware/FirmwareDialogCommon.h"
#include "gui/firmware/FirmwareDialogIds.h"
#include "link/UsbLink.h"
#include "ui_UpdateFirmwareDlg.h"

namespace quorvel {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString TypeName(std::uint16_t type) {
  const std::string_view name = DeviceTypeName(type);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QString Reason(const NewestFirmware& found, const std::filesystem::path& folder) {
  return QString::fromStdString(NotFoundReason(found, folder));
}

QString FileName(const std::filesystem::path& path) {
  return QString::fromStdString(path.filename().string());
}

// The full path, so that the technician sees which file is programmed; nothing without one.
void ShowFile(QLabel* caption, QLabel* label, const NewestFirmware& found) {
  // Without a file the label is emptied and both widgets are hidden, so the row takes no room in
  // the layout.
  const bool shown = found.found();
  label->setText(shown ? QDir::toNativeSeparators(QString::fromStdString(found.path.string()))
                       : QString());
  label->setVisible(shown);
  caption->setVisible(shown);
}

}  // namespace

// dfu_ is built on dfuConnection_, so the connection must stay declared before it in the class.
// The link and the message boxes are kept by reference and have to outlive the dialog; the
// document is only passed on to OnInitDialog.
CUpdateFirmwareDlg::CUpdateFirmwareDlg(CUsbLink& link, CQuorvelDoc& doc, MessageBoxes& boxes,
                                       QWidget* parent)
    : QDialog(parent),
      link_(link),
      boxes_(boxes),
      ui_(std::make_unique<Ui::UpdateFirmwareDlg>()),
      dfuConnection_(link),
      dfu_(dfuConnection_, link.LinkClock()),
      frontEndProgrammer_(link, link.LinkClock()) {
  ui_->setupUi(this);
  watcher_ = std::make_unique<FirmwareRunWatcher>(
      *ui_->progress,
      [this](UpdateState state) {
        // RunName() is evaluated at each call, so frontEndRun_ must be set before the watcher
        // starts. Connecting has no branch here; StartUpdate writes its text instead.
        if (state == UpdateState::Erasing)
          ui_->status->setText(QStringLiteral("Erasing ") + RunName());
        else if (state == UpdateState::Programming)
          ui_->status->setText(QStringLiteral("Programming ") + RunName());
        else if (state == UpdateState::Verifying)
          ui_->status->setText(QStringLiteral("Verify ") + RunName());
        else
          ui_->status->clear();
      },
      [this](UpdateState final) { Finish(final); });
  setObjectName(QStringLiteral("dialog%1").arg(fw_ids::kUpdateDialog));
  connect(ui_->updateMain, &QPushButton::clicked, this, &CUpdateFirmwareDlg::OnUpdateMain);
  connect(ui_->updateFrontEnd, &QPushButton::clicked, this, &CUpdateFirmwareDlg::OnUpdateFrontEnd);
  connect(ui_->cancel, &QPushButton::clicked, this, &CUpdateFirmwareDlg::reject);
  // Only the period is set here. Finish starts this timer, and only after a successful run.
  versionWait_.setInterval(fw_ids::kUpdateTimerMs);
  connect(&versionWait_, &QTimer::timeout, this, &CUpdateFirmwareDlg::CheckReportedVersion);
  OnInitDialog(doc);
}

CUpdateFirmwareDlg::~CUpdateFirmwareDlg() {
  // Only when the program ends during a run: the worker finishes before its programmer goes.
  if (run_) {
    // Joining first means that State() is read after the worker has ended, and that the worker no
    // longer uses the programmers when the members are destroyed.
    run_->Join();
    EndUpdate(link_, run_->State());
  }
  // The link lives longer than the dialog, so it must not keep a reply target that is one of the
  // members destroyed next.
  link_.SetReplyTarget(nullptr);
}

QWidget* CUpdateFirmwareDlg::Control(int id) const {
  return DialogControl(const_cast<CUpdateFirmwareDlg*>(this), id);
}
// An id that belongs to another kind of widget gives nullptr, because qobject_cast checks the type
// at run time.
QPushButton* CUpdateFirmwareDlg::Button(int id) const {
  return qobject_cast<QPushButton*>(Control(id));
}
QLabel* CUpdateFirmwareDlg::Text(int id) const {
  return qobject_cast<QLabel*>(Control(id));
}
QProgressBar* CUpdateFirmwareDlg::ProgressBar() const {
  return ui_->progress;
}

// Fills both rows and prepares both programmers. The type is corrected first because the names,
// the flash ranges and the folders below are all derived from it.
void CUpdateFirmwareDlg::OnInitDialog(CQuorvelDoc& doc) {
  // A type that reports itself wrongly is corrected; the document keeps the corrected type.
  doc.device.deviceType = FirmwareTypeOf(doc.device.deviceType);
  const std::uint16_t type = doc.device.deviceType;
  // Copied after the correction, so the production record carries the corrected type. It is a copy
  // because the record is written when this document may already have been replaced by the
  // restarted device's.
  identified_ = doc.device;
  place_ = PlaceOf(link_);
  deviceName_ = TypeName(type);
  // Where the flash lies when a bootloader does not say: the fit check before the erase.
  mainFlash_ = CatalogueFlash(type, false);
  frontEndFlash_ = CatalogueFlash(type, true);
  // The same ranges go to the programmers here and to the file check in MayProgram later, so both
  // judge by one flash layout.
  dfu_.SetCatalogueFlash(mainFlash_);
  frontEndProgrammer_.SetCatalogueFlash(frontEndFlash_);
  ui_->installedMain->setText(VersionText(deviceName_, doc.device.softwareVersion));
  installedMain_ = doc.device.softwareVersion;

  QStringList reasons;
  const DeviceRow* row = FirmwareFoldersFor(type);
  // A type without a row leaves mainFolder_ empty. No reason is listed for it below, as there is
  // no configured folder to name.
  if (row != nullptr) mainFolder_ = FirmwareFolderOfSetting(row->mainFirmwareSetting);
  main_ = FindNewestFirmware(mainFolder_);
  if (main_.found()) {
    mainVersion_ = main_.version;
    ui_->availableMain->setText(VersionText(deviceName_, main_.version));
    dfu_.SetFirmwarePath(main_.path);
  } else {
    ui_->updateMain->setEnabled(false);
    ui_->availableMain->setText(QStringLiteral("not available"));
    if (row != nullptr) reasons << Reason(main_, mainFolder_);
  }
  ShowFile(ui_->mainFileCaption, ui_->mainFile, main_);

  if (row != nullptr && HasFrontEnd(type)) {
    // A front end that has not answered yet has no version to show (all bits still set).
    const DeviceInfo unreported;
    ui_->installedFrontEnd->setText(
        doc.frontEnd.deviceType == unreported.deviceType
            ? QStringLiteral("not reported")
            : VersionText(TypeName(doc.frontEnd.deviceType), doc.frontEnd.softwareVersion));
    // Stays empty for a front end that has not answered. MayProgram then has nothing to compare
    // with and does not ask about a downgrade.
    if (doc.frontEnd.deviceType != unreported.deviceType)
      installedFrontEnd_ = doc.frontEnd.softwareVersion;
    // The name comes from the catalogue row rather than from the front end's report, so the
    // available version can be labelled even while the front end is silent.
    frontEndName_ = TypeName(row->frontEndType);
    frontEndFolder_ = FirmwareFolderOfSetting(row->frontEndFirmwareSetting);
    frontEnd_ = FindNewestFirmware(frontEndFolder_);
    if (frontEnd_.found()) {
      frontEndVersion_ = frontEnd_.version;
      ui_->availableFrontEnd->setText(VersionText(frontEndName_, frontEnd_.version));
      frontEndProgrammer_.SetFirmwarePath(frontEnd_.path);
    } else {
      ui_->updateFrontEnd->setEnabled(false);
      ui_->availableFrontEnd->setText(QStringLiteral("not available"));
      reasons << QStringLiteral("Frontend: ") + Reason(frontEnd_, frontEndFolder_);
    }
    ShowFile(ui_->frontEndFileCaption, ui_->frontEndFile, frontEnd_);
  } else {
    // Without a front end the whole row is hidden, including its button, instead of being shown as
    // "not available".
    for (int id : {fw_ids::kUpdateFrontEnd, fw_ids::kInstalledFrontEnd, fw_ids::kAvailableFrontEnd,
                   fw_ids::kInstalledFrontEndCaption, fw_ids::kAvailableFrontEndCaption})
      Control(id)->hide();
    ui_->frontEndFileCaption->hide();
    ui_->frontEndFile->hide();
  }
  // Why a row offers nothing, until a run needs the line.
  ui_->status->setText(reasons.join(u'\n'));
  // A range of 0..0 would make the bar show a busy animation; 0..1 with value 0 reads as 0 %.
  ui_->progress->setRange(0, 1);
  ui_->progress->setValue(0);
  ui_->progress->setFormat(QStringLiteral("%p%"));
  // Comes last, because hidden rows and a status text of several lines change the size the dialog
  // needs.
  adjustSize();
}

// True does not mean that the file is good: with refusal_ set the caller still creates a run, but
// ends it at once as failed. False means only that the technician declined the downgrade; then no
// run is made and the dialog stays usable. For example, file version 258 over installed 259 asks,
// while 259 over 259 goes on without a question.
bool CUpdateFirmwareDlg::MayProgram(const std::filesystem::path& path,
                                    const std::vector<FlashRange>& flash, std::uint16_t fileVersion,
                                    std::optional<std::uint16_t> installed, const QString& name) {
  // A file that cannot be read, is damaged, holds nothing or does not fit the target's flash
  // never restarts the device.
  checked_ = CheckFirmwareFile(path, flash);
  refusal_ = checked_.refusal;
  if (!refusal_.isEmpty()) return true;
  if (!installed || fileVersion >= *installed) return true;
  return boxes_.Ask(this, QStringLiteral("Die Datei %1 enthält %2, älter als die installierte %3.\n"
                                         "Ältere Firmware programmieren?")
                              .arg(FileName(path), VersionText(name, fileVersion),
                                   VersionText(name, *installed)));
}

void CUpdateFirmwareDlg::OnUpdateMain() {
  // The second condition covers the wait after a successful run, when run_ is already empty but
  // frontEndRun_ and checked_ are still needed for the version check.
  if (run_ || versionWait_.isActive()) return;
  if (!MayProgram(dfu_.FirmwarePath(), mainFlash_, mainVersion_, installedMain_, deviceName_))
    return;
  // Set before StartUpdate, because RunName, Finish and CheckReportedVersion all choose the target
  // by this flag.
  frontEndRun_ = false;
  run_ = std::make_unique<CFirmwareUpdateRun>(dfu_, std::uint8_t(LinkState::Bootloader),
                                              checked_.lines);
  if (!refusal_.isEmpty()) {
    // A refused file takes the usual way through the watcher to Finish, so message and record are
    // made in one place. No worker is started and the link is not touched.
    run_->Finish(UpdateState::ProgramFailed);
  } else {
    // The programmer gets the very image that passed the check. The link is switched to the update
    // before the worker starts, since the worker depends on it.
    dfu_.SetImage(checked_.image);
    BeginMainUpdate(link_);
    run_->Start();
  }
  StartUpdate();
}

void CUpdateFirmwareDlg::OnUpdateFrontEnd() {
  if (run_ || versionWait_.isActive()) return;
  if (!MayProgram(frontEndProgrammer_.FirmwarePath(), frontEndFlash_, frontEndVersion_,
                  installedFrontEnd_, frontEndName_))
    return;
  frontEndRun_ = true;
  run_ = std::make_unique<CFirmwareUpdateRun>(frontEndProgrammer_,
                                              std::uint8_t(LinkState::Application), checked_.lines);
  if (!refusal_.isEmpty()) {
    // Same path as for the main controller: the run ends before the link is prepared, and Finish
    // reports refusal_.
    run_->Finish(UpdateState::ProgramFailed);
  } else {
    frontEndProgrammer_.SetImage(checked_.image);
    BeginFrontEndUpdate(link_, frontEndProgrammer_);
    run_->Start();
  }
  StartUpdate();
}

void CUpdateFirmwareDlg::StartUpdate() {
  // The update buttons are not enabled again: a failed run closes the dialog and a successful one
  // leads to the version check. One dialog therefore carries out at most one run.
  for (int id : {fw_ids::kUpdateMain, fw_ids::kUpdateFrontEnd, fw_ids::kSelect, fw_ids::kCancel})
    Control(id)->setEnabled(false);
  ui_->cancel->setToolTip(QStringLiteral("An update cannot be cancelled once it has started."));
  ui_->status->setText(QStringLiteral("Connecting to Bootloader"));
  watcher_->Watch(*run_, UpdateState::Connecting);
  runTimer_.start();
}

QString CUpdateFirmwareDlg::RunName() const {
  return frontEndRun_ ? VersionText(frontEndName_, frontEndVersion_)
                      : VersionText(deviceName_, mainVersion_);
}

// Called through the watcher when a run has ended. A failure is recorded and shown here; a success
// is recorded later by CheckReportedVersion, once the reported version is known.
void CUpdateFirmwareDlg::Finish(UpdateState final) {
  run_->Join();
  // A refused file never reached a step: the bar names none.
  ShowProgress(*ui_->progress, refusal_.isEmpty() ? run_->Progress() : UpdateProgress{});
  // The link is let go before the message: nothing refers to this dialog's programmers any more,
  // and the device may come back while the technician reads.
  EndUpdate(link_, final);
  // Fetched through run_, so it has to be read before either branch below resets the run.
  const QString reason = refusal_.isEmpty() ? ProgrammerReason(run_->Programmer()) : refusal_;
  if (final == UpdateState::Done) {
    // With run_ empty, reject and closeEvent let the dialog close during the wait, while
    // versionWait_ keeps the update handlers locked.
    run_.reset();
    ui_->status->setText(
        QStringLiteral("Programmed and verified; waiting for the device to report its version"));
    // Closing now only skips the check.
    ui_->cancel->setEnabled(true);
    ui_->cancel->setToolTip(QString());
    versionWaited_.start();
    versionWait_.start();
    return;
  }
  const char* text = kUpdateDoneText;
  BoxIcon icon = BoxIcon::Information;
  switch (final) {
    case UpdateState::ConnectFailed:
      text = kConnectFailedText;
      icon = BoxIcon::Error;
      break;
    case UpdateState::ProgramFailed:
      text = kProgramFailedText;
      icon = BoxIcon::Error;
      break;
    case UpdateState::VerifyFailed:
      text = kVerifyFailedText;
      icon = BoxIcon::Error;
      break;
    default:
      break;
  }
  const QString message = WithReason(text, reason);
  ui_->status->setText(message);
  // The record keeps quorvelctl's words, not the dialog's: scripts read it across a line.
  RecordGuiJob(
      {.operation = frontEndRun_ ? history::Operation::FlashFrontEnd : history::Operation::Flash,
       .device = identified_,
       .place = place_,
       .file = (frontEndRun_ ? frontEndProgrammer_.FirmwarePath() : dfu_.FirmwarePath()).string(),
       .image = checked_.image,
       .versionBefore = frontEndRun_ ? installedFrontEnd_ : installedMain_,
       .reason = refusal_.isEmpty() ? RunFailureText(final, frontEndRun_, run_->Programmer())
                                    : refusal_.toStdString(),
       .elapsedMs = runTimer_.elapsed()});
  boxes_.Show(this, message, icon);
  // close() goes through closeEvent, which ignores the event while run_ is set, so the reset must
  // come first.
  run_.reset();
  close();
}

// Runs on each tick of versionWait_ and returns until there is a version or the time is up. It
// then writes the record, shows the outcome and closes.
void CUpdateFirmwareDlg::CheckReportedVersion() {
  std::optional<std::uint16_t> reported;
  // The link let go of the old device window with the run, so a document here is the new one.
  if (const CQuorvelDoc* doc = link_.CurrentDocument();
      doc != nullptr && link_.State() == LinkState::Application) {
    if (!frontEndRun_)
      reported = doc->device.softwareVersion;
    else if (doc->frontEnd.deviceType != DeviceInfo().deviceType)
      reported = doc->frontEnd.softwareVersion;
  }
  // A reported version ends the wait at once, even a wrong one. Without one, the first tick at or
  // after 20000 ms goes on, and the texts below give 20000 / 1000 = 20 s.
  if (!reported && versionWaited_.elapsed() < kVersionReportTimeoutMs) return;
  // Stopped before the message box appears; otherwise another tick could record and report the
  // same run again while the box is open.
  versionWait_.stop();
  const QString name = frontEndRun_ ? frontEndName_ : deviceName_;
  const std::uint16_t promised = frontEndRun_ ? frontEndVersion_ : mainVersion_;
  const QString file =
      FileName(frontEndRun_ ? frontEndProgrammer_.FirmwarePath() : dfu_.FirmwarePath());
  QString warning;
  if (!reported) {
    warning = QStringLiteral(
                  "Warnung: Das Gerät hat nach dem Neustart innerhalb von %1 s keine "
                  "Version gemeldet.")
                  .arg(kVersionReportTimeoutMs / 1000);
  } else if (*reported != promised) {
    // Any difference counts, not just an older version: a file promising 259 and a device
    // reporting 260 give this warning too.
    warning = QStringLiteral(
                  "Warnung: Nach dem Neustart meldet das Gerät %1, die Datei %2 "
                  "trägt im Namen %3.")
                  .arg(VersionText(name, *reported), file, VersionText(name, promised));
  }
  const QString message = WithReason(kUpdateDoneText, warning);
  // A missing or different version is recorded as failed, although programming and verification
  // succeeded. versionAfter stays empty when nothing was reported.
  RecordGuiJob(
      {.operation = frontEndRun_ ? history::Operation::FlashFrontEnd : history::Operation::Flash,
       .device = identified_,
       .place = place_,
       .file = (frontEndRun_ ? frontEndProgrammer_.FirmwarePath() : dfu_.FirmwarePath()).string(),
       .image = checked_.image,
       .versionBefore = frontEndRun_ ? installedFrontEnd_ : installedMain_,
       .versionAfter = reported,
       .result = warning.isEmpty() ? history::Result::Ok : history::Result::Failed,
       .reason = !reported ? NoVersionReportText(frontEndRun_, kVersionReportTimeoutMs / 1000)
                 : *reported != promised ? VersionMismatchText(frontEndRun_, *reported, promised)
                                         : std::string(),
       .elapsedMs = runTimer_.elapsed()});
  ui_->status->setText(message);
  boxes_.Show(this, message, warning.isEmpty() ? BoxIcon::Information : BoxIcon::Warning);
  close();
}

// Reached by the button, by Escape and, through QDialog::closeEvent, by closing the visible
// window. QDialog::reject only hides the dialog, hence the deletion, which is deferred because a
// signal of a child button may still be on the call stack.
void CUpdateFirmwareDlg::reject() {
  if (run_) return;  // no cancelling during a run
  QDialog::reject();
  deleteLater();  // "Cancel" destroys the dialog, as closing it does
}

void CUpdateFirmwareDlg::closeEvent(QCloseEvent* event) {
  if (run_) {
    // Ignoring the event keeps the window open; Qt accepts close events by default.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Outside the application state there is no usable version or type to show, so callers must expect
// nullptr. The dialog is returned hidden and the caller shows it.
QWidget* CreateUpdateFirmwareDialog(CUsbLink& link, MessageBoxes& boxes, QWidget* owner) {
  CQuorvelDoc* doc = link.CurrentDocument();
  if (doc == nullptr || link.State() != LinkState::Application) return nullptr;
  auto* dialog = new CUpdateFirmwareDlg(link, *doc, boxes, owner);
  dialog->setWindowFlag(Qt::Window);
  return dialog;
}

}  // namespace quorvel
