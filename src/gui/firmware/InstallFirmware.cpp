#include "gui/firmware/InstallFirmware.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "firmware/HexFile.h"
#include "gui/base/JobHistory.h"
#include "gui/base/MessageBoxes.h"
#include "gui/firmware/FirmwareDialogCommon.h"
#include "gui/firmware/FirmwareDialogIds.h"
#include "link/UsbLink.h"
#include "ui_InstallFirmware.h"

namespace quorvel {

CInstallFirmware::CInstallFirmware(CUsbLink& link, MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent),
      link_(link),
      boxes_(boxes),
      ui_(std::make_unique<Ui::InstallFirmware>()),
      dfuConnection_(link),
      dfu_(dfuConnection_, link.LinkClock()) {
  ui_->setupUi(this);
  watcher_ = std::make_unique<FirmwareRunWatcher>(
      *ui_->progress,
      [this](UpdateState state) {
        if (state == UpdateState::Programming || state == UpdateState::Connecting)
          ui_->status->setText(QStringLiteral("Vorbereitung ") + runText_);
        else if (state == UpdateState::Verifying)
          ui_->status->setText(QStringLiteral("Verifikation ") + runText_);
      },
      [this](UpdateState final) { Finish(final); });
  setObjectName(QStringLiteral("dialog%1").arg(fw_ids::kInstallDialog));
  const auto families = InstallFamilies();
  for (std::size_t i = 0; i < families.size(); ++i)
    connect(Button(families[i].buttonId), &QPushButton::clicked, this,
            [this, i] { PrepareDevice(i); });
  connect(ui_->cancel, &QPushButton::clicked, this, &CInstallFirmware::reject);
  OnInitDialog();
}

CInstallFirmware::~CInstallFirmware() {
  // Only when the program ends during a run: the worker finishes before its programmer goes.
  if (run_) run_->Join();
}

QWidget* CInstallFirmware::Control(int id) const {
  return DialogControl(const_cast<CInstallFirmware*>(this), id);
}
QPushButton* CInstallFirmware::Button(int id) const {
  return qobject_cast<QPushButton*>(Control(id));
}
QLabel* CInstallFirmware::Text(int id) const {
  return qobject_cast<QLabel*>(Control(id));
}
QProgressBar* CInstallFirmware::ProgressBar() const {
  return ui_->progress;
}

void CInstallFirmware::OnInitDialog() {
  const auto families = InstallFamilies();
  QStringList reasons;
  folders_.resize(families.size());
  for (std::size_t i = 0; i < families.size(); ++i) {
    folders_[i] = FirmwareFolderOfSetting(families[i].key);
    const NewestFirmware found = FindNewestFirmware(folders_[i]);
    if (found.found()) {
      Text(families[i].versionTextId)
          ->setText(QStringLiteral("Version ") + VersionText(found.version));
    } else {
      Button(families[i].buttonId)->setEnabled(false);
      Text(families[i].versionTextId)->setText(QStringLiteral("not available"));
      reasons << QString::fromUtf8(families[i].text.data(), qsizetype(families[i].text.size())) +
                     QStringLiteral(": ") +
                     QString::fromStdString(NotFoundReason(found, folders_[i]));
    }
  }
  ui_->status->setText(reasons.join(u'\n'));
  ui_->progress->setRange(0, 1);
  ui_->progress->setValue(0);
  ui_->progress->setFormat(QStringLiteral("%p%"));
  adjustSize();
}

void CInstallFirmware::PrepareDevice(std::size_t family) {
  const auto families = InstallFamilies();
  if (run_ || family >= families.size()) return;
  for (const InstallFamily& f : families) Button(f.buttonId)->setEnabled(false);
  const NewestFirmware found = FindNewestFirmware(folders_[family]);
  if (!found.found()) {  // the folder changed since the dialog opened
    close();
    return;
  }
  ui_->cancel->setEnabled(false);
  ui_->cancel->setToolTip(QStringLiteral("Die Installation lässt sich nicht abbrechen."));
  runText_ = VersionText(
      QString::fromUtf8(families[family].text.data(), qsizetype(families[family].text.size())),
      found.version);
  dfu_.SetFirmwarePath(found.path);
  // The bootloader's own layout is checked again before its erase; where it announces none, the
  // catalogue's flash of the family decides.
  const std::vector<FlashRange> flash = CatalogueFlash(families[family].type, false);
  dfu_.SetCatalogueFlash(flash);
  // A file that cannot be read, is damaged, holds nothing or does not fit is refused before
  // anything is erased; the programmer writes the image checked here, not the file as it is later.
  const CheckedFirmware checked = CheckFirmwareFile(found.path, flash);
  refusal_ = checked.refusal;
  image_ = checked.image;
  // Connect returns at once: the device is already connected in its bootloader.
  run_ = std::make_unique<CFirmwareUpdateRun>(dfu_, std::uint8_t(LinkState::Bootloader),
                                              checked.lines);
  if (refusal_.isEmpty()) {
    dfu_.SetImage(checked.image);
    run_->Start();
  } else {
    run_->Finish(UpdateState::ProgramFailed);
  }
  ui_->status->setText(QStringLiteral("Vorbereitung ") + runText_);
  watcher_->Watch(*run_, UpdateState::Programming);
  runTimer_.start();
  place_ = PlaceOf(link_);
}

void CInstallFirmware::Finish(UpdateState final) {
  run_->Join();
  // A refused file never reached a step: the bar names none.
  ShowProgress(*ui_->progress, refusal_.isEmpty() ? run_->Progress() : UpdateProgress{});
  const char* text = kPrepareDoneText;
  BoxIcon icon = BoxIcon::Information;
  if (final == UpdateState::VerifyFailed) {
    text = kPrepareVerifyFailedText;
    icon = BoxIcon::Error;
  } else if (final != UpdateState::Done) {
    text = kPrepareFailedText;
    icon = BoxIcon::Error;
  }
  // Success: the firmware runs, the poll looks for it in application mode. Failure: the device is
  // still in its bootloader; the poll finds it again and offers the installation once more.
  EndUpdate(link_, final);
  const QString message =
      final == UpdateState::Done
          ? QString::fromUtf8(text)
          : WithReason(text, refusal_.isEmpty() ? ProgrammerReason(run_->Programmer()) : refusal_);
  RecordGuiJob(
      {.place = place_,
       .file = dfu_.FirmwarePath().string(),
       .image = image_,
       .result = final == UpdateState::Done ? history::Result::Ok : history::Result::Failed,
       // quorvelctl's words, not the dialog's: scripts read the record across a line.
       .reason = final == UpdateState::Done ? std::string()
                 : refusal_.isEmpty()       ? RunFailureText(final, false, run_->Programmer())
                                            : refusal_.toStdString(),
       .elapsedMs = runTimer_.elapsed()});
  ui_->status->setText(message);
  boxes_.Show(this, message, icon);
  run_.reset();
  close();
}

void CInstallFirmware::reject() {
  if (run_) return;  // no cancelling during a run
  QDialog::reject();
  deleteLater();  // "Abbrechen" destroys the dialog; the link stays in bootloader mode
}

void CInstallFirmware::closeEvent(QCloseEvent* event) {
  if (run_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

QWidget* CreateInstallFirmwareDialog(CUsbLink& link, MessageBoxes& boxes, QWidget* owner) {
  auto* dialog = new CInstallFirmware(link, boxes, owner);
  dialog->setWindowFlag(Qt::Window);
  return dialog;
}

}  // namespace quorvel
