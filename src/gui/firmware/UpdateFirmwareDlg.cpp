#include "gui/firmware/UpdateFirmwareDlg.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "devices/DeviceCatalogue.h"
#include "doc/DeviceInfo.h"
#include "doc/QuorvelDoc.h"
#include "firmware/HexFile.h"
#include "gui/app/MessageBoxes.h"
#include "gui/firmware/FirmwareDialogCommon.h"
#include "gui/firmware/FirmwareDialogIds.h"
#include "link/UsbLink.h"
#include "ui_UpdateFirmwareDlg.h"

namespace quorvel {
namespace {

QString TypeName(std::uint16_t type) {
  const std::string_view name = DeviceTypeName(type);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QString Reason(const NewestFirmware& found, const std::filesystem::path& folder) {
  return QString::fromStdString(NotFoundReason(found, folder));
}

}  // namespace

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
  OnInitDialog(doc);
}

CUpdateFirmwareDlg::~CUpdateFirmwareDlg() {
  // Only when the program ends during a run: the worker finishes before its programmer goes.
  if (run_) {
    run_->Join();
    EndUpdate(link_, run_->State());
  }
  link_.SetReplyTarget(nullptr);
}

QWidget* CUpdateFirmwareDlg::Control(int id) const {
  return DialogControl(const_cast<CUpdateFirmwareDlg*>(this), id);
}
QPushButton* CUpdateFirmwareDlg::Button(int id) const {
  return qobject_cast<QPushButton*>(Control(id));
}
QLabel* CUpdateFirmwareDlg::Text(int id) const {
  return qobject_cast<QLabel*>(Control(id));
}
QProgressBar* CUpdateFirmwareDlg::ProgressBar() const {
  return ui_->progress;
}

void CUpdateFirmwareDlg::OnInitDialog(CQuorvelDoc& doc) {
  // Type 7 is a VOQ that reports itself wrongly; the document keeps the corrected type.
  if (doc.device.deviceType == device_type::kUnknown7) doc.device.deviceType = device_type::kVOQ;
  const std::uint16_t type = doc.device.deviceType;
  deviceName_ = TypeName(type);
  // Where the flash lies when a bootloader does not say: the fit check before the erase.
  dfu_.SetCatalogueFlash(CatalogueFlash(type, false));
  frontEndProgrammer_.SetCatalogueFlash(CatalogueFlash(type, true));
  ui_->installedMain->setText(VersionText(deviceName_, doc.device.softwareVersion));

  QStringList reasons;
  const DeviceRow* row = FirmwareFoldersFor(type);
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

  if (row != nullptr && !row->frontEndFirmwareSetting.empty()) {
    // A front end that has not answered yet has no version to show (all bits still set).
    const DeviceInfo unreported;
    ui_->installedFrontEnd->setText(
        doc.frontEnd.deviceType == unreported.deviceType
            ? QStringLiteral("not reported")
            : VersionText(TypeName(doc.frontEnd.deviceType), doc.frontEnd.softwareVersion));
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
  } else {
    for (int id : {fw_ids::kUpdateFrontEnd, fw_ids::kInstalledFrontEnd, fw_ids::kAvailableFrontEnd,
                   fw_ids::kInstalledFrontEndCaption, fw_ids::kAvailableFrontEndCaption})
      Control(id)->hide();
  }
  // Why a row offers nothing, until a run needs the line.
  ui_->status->setText(reasons.join(u'\n'));
  ui_->progress->setRange(0, 1);
  ui_->progress->setValue(0);
  ui_->progress->setFormat(QStringLiteral("%p%"));
  adjustSize();
}

void CUpdateFirmwareDlg::OnUpdateMain() {
  if (run_) return;
  frontEndRun_ = false;
  const std::filesystem::path& path = dfu_.FirmwarePath();
  run_ = std::make_unique<CFirmwareUpdateRun>(dfu_, std::uint8_t(LinkState::Bootloader),
                                              CHexFile::CountLines(path));
  // A file that cannot be read or is damaged never restarts the device.
  if (!CheckHexFile(path).ok()) {
    run_->Finish(UpdateState::ProgramFailed);
  } else {
    BeginMainUpdate(link_);
    run_->Start();
  }
  StartUpdate();
}

void CUpdateFirmwareDlg::OnUpdateFrontEnd() {
  if (run_) return;
  frontEndRun_ = true;
  const std::filesystem::path& path = frontEndProgrammer_.FirmwarePath();
  run_ = std::make_unique<CFirmwareUpdateRun>(
      frontEndProgrammer_, std::uint8_t(LinkState::Application), CHexFile::CountLines(path));
  if (!CheckHexFile(path).ok()) {
    run_->Finish(UpdateState::ProgramFailed);
  } else {
    BeginFrontEndUpdate(link_, frontEndProgrammer_);
    run_->Start();
  }
  StartUpdate();
}

void CUpdateFirmwareDlg::StartUpdate() {
  for (int id : {fw_ids::kUpdateMain, fw_ids::kUpdateFrontEnd, fw_ids::kSelect, fw_ids::kCancel})
    Control(id)->setEnabled(false);
  ui_->cancel->setToolTip(QStringLiteral("An update cannot be cancelled once it has started."));
  ui_->status->setText(QStringLiteral("Connecting to Bootloader"));
  watcher_->Watch(*run_, UpdateState::Connecting);
}

QString CUpdateFirmwareDlg::RunName() const {
  return frontEndRun_ ? VersionText(frontEndName_, frontEndVersion_)
                      : VersionText(deviceName_, mainVersion_);
}

void CUpdateFirmwareDlg::Finish(UpdateState final) {
  run_->Join();
  ShowProgress(*ui_->progress, run_->Progress());
  // The link is let go before the message: nothing refers to this dialog's programmers any more,
  // and the device may come back while the technician reads.
  EndUpdate(link_, final);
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
  ui_->status->setText(QString::fromUtf8(text));
  boxes_.Show(this, QString::fromUtf8(text), icon);
  run_.reset();
  close();
}

void CUpdateFirmwareDlg::reject() {
  if (run_) return;  // no cancelling during a run
  QDialog::reject();
  deleteLater();  // "Cancel" destroys the dialog, as closing it does
}

void CUpdateFirmwareDlg::closeEvent(QCloseEvent* event) {
  if (run_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

QWidget* CreateUpdateFirmwareDialog(CUsbLink& link, MessageBoxes& boxes, QWidget* owner) {
  CQuorvelDoc* doc = link.CurrentDocument();
  if (doc == nullptr || link.State() != LinkState::Application) return nullptr;
  auto* dialog = new CUpdateFirmwareDlg(link, *doc, boxes, owner);
  dialog->setWindowFlag(Qt::Window);
  return dialog;
}

}  // namespace quorvel
