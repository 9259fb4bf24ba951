#include "gui/app/QuorvelApp.h"

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include "gui/app/AboutDlg.h"
#include "gui/app/AppIcon.h"
#include "gui/base/AppSettings.h"
#include "gui/base/MessageBoxes.h"
#include "gui/base/SessionJournalSetup.h"
#include "settings/SettingsKeys.h"
#include "settings/UsbIdSettings.h"

namespace quorvel {
namespace {
constexpr char kAppUserModelId[] = "Quorvel.AppID.NoVersion";
}

CQuorvelApp::CQuorvelApp(AppOptions options)
    : options_(std::move(options)),
      ownBoxes_(options_.boxes ? nullptr : std::make_unique<QtMessageBoxes>()),
      boxes_(options_.boxes ? options_.boxes : ownBoxes_.get()),
      host_(session_, *boxes_) {
  session_.viewStyle = settings::kDefaultViewStyle;
  session_.panelDialogId = kInitialPanelDialogId;
}

CQuorvelApp::~CQuorvelApp() {
  // The device is released first, so the reader stops delivering into documents; then the windows
  // and their documents go with the main frame, while the link their panes refer to still exists.
  // A firmware run still under way ends first: its worker uses the link's device.
  if (mainFrame_) {
    FinishFirmwareRun();
    delete mainFrame_->Dialogs().FirmwareDialog();
  }
  // The user was asked when the main window closed; a scripted end has nobody to ask.
  for (CChildFrame* frame : host_.Frames()) frame->SkipCloseQuestion();
  if (link_) {
    link_->SetObserver(nullptr);
    link_->ReleaseDevice(search_mode::kBoth);
  }
  mainFrame_.reset();
  link_.reset();
}

bool CQuorvelApp::InitInstance() {
  if (options_.backend == nullptr) return false;
  // The settings' place: organisation and application name.
  QCoreApplication::setOrganizationName(QLatin1String(settings::kOrganization));
  QCoreApplication::setApplicationName(QLatin1String(settings::kApplication));
  QGuiApplication::setDesktopFileName(QLatin1String(kAppUserModelId));
  QApplication::setWindowIcon(AppIcon());

  session_.viewStyle = ReadViewStyle();

  Clock& clock = options_.clock ? *options_.clock : SteadyClock::Instance();
  link_ = std::make_unique<CUsbLink>(*options_.backend, host_, executor_, clock);

  mainFrame_ = std::make_unique<CMainFrame>(*link_, session_, *boxes_);
  host_.Attach(mainFrame_->MdiArea(), &mainFrame_->Dialogs(), link_.get());
  connect(&host_, &CMdiDocumentHost::DeviceConnectionChanged, mainFrame_.get(),
          &CMainFrame::OnDeviceConnectionChanged);
  connect(&host_, &CMdiDocumentHost::DeviceWindowOpened, mainFrame_.get(),
          &CMainFrame::OnDeviceWindowOpened);
  connect(&host_, &CMdiDocumentHost::DeviceWindowIdentified, mainFrame_.get(),
          &CMainFrame::OnDeviceWindowOpened);
  connect(mainFrame_.get(), &CMainFrame::AboutRequested, this, &CQuorvelApp::OnAppAbout);
  mainFrame_->SetIdleHint(options_.idleHint);
  // A damaged fallback id is dropped by the backend; the status bar says which one and why.
  QStringList problems;
  for (const DamagedSetting& d : ReadUsbIdSettings().damaged)
    problems << QString::fromStdString(DamagedUsbIdStatusText(d));
  mainFrame_->SetSettingProblems(problems);

  for (const QString& file : options_.openFiles) mainFrame_->OpenMeasurementFile(file);

  if (options_.showMainWindow) {
    // Without a window manager (a bare X server) maximising does nothing: start screen-sized.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      mainFrame_->setGeometry(screen->availableGeometry());
    mainFrame_->showMaximized();
    mainFrame_->activateWindow();
  }
  if (options_.offerLeftoverSessions) {
    // Once the window is up, so the question has a parent on screen.
    QTimer::singleShot(0, mainFrame_.get(),
                       [this] { OfferLeftoverSessions(mainFrame_.get(), *boxes_); });
  }
  if (options_.startPolling) mainFrame_->StartPolling();
  return true;
}

void CQuorvelApp::FinishFirmwareRun() {
  if (!mainFrame_->FirmwareRunUnderWay()) return;
  // The program ends (its event loop has stopped) during a run that cannot be stopped. The worker
  // may be waiting for the poll to find the bootloader, so the poll and the dialog's watch go on
  // until the dialog has shown its outcome and gone; a run stopped here would strand the device.
  QPointer<QWidget> dialog = mainFrame_->Dialogs().FirmwareDialog();
  mainFrame_->StartPolling();
  QEventLoop loop;
  QTimer check;
  connect(&check, &QTimer::timeout, &loop, [&] {
    if (dialog.isNull() || (!dialog->isVisible() && !mainFrame_->FirmwareRunUnderWay()))
      loop.quit();
  });
  check.start(50);
  loop.exec();
}

void CQuorvelApp::OnAppAbout() {
  CAboutDlg dlg(mainFrame_.get());
  dlg.exec();
}

}  // namespace quorvel
