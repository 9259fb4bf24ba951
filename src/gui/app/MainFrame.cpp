/*
 * Runs the main window: tabbed device and measurement windows, menus, toolbar, status bar and the
 * timer that polls the device link. Menu items, toolbar buttons and shortcuts end in OnCommand,
 * which handles a command itself or routes it to the active device window. PollTick drives the
 * connection side, and the link also calls back into the frame as its observer.
 * UpdateCommandStates, UpdateStatus and UpdateTitle derive what is shown from the link, the
 * session and the active window, so code that changes one of these calls them afterwards. A
 * running firmware programming restricts closing, reopening and installing.
 */
#include "gui/app/MainFrame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "devices/DeviceCatalogue.h"
#include "doc/QuorvelDoc.h"
#include "gui/app/ChildFrame.h"
#include "gui/app/HistoryWindow.h"
#include "gui/app/PaneFactory.h"
#include "gui/app/PathsDlg.h"
#include "gui/app/ServicePasswordDlg.h"
#include "gui/app/WindowManagerDlg.h"
#include "gui/base/AppSettings.h"
#include "gui/base/CommandIds.h"
#include "gui/base/MessageBoxes.h"
#include "gui/firmware/InstallFirmware.h"
#include "gui/firmware/UpdateFirmwareDlg.h"
#include "gui/viewer/MeasurementWindow.h"
#include "settings/FolderMapping.h"

namespace quorvel {
namespace {

constexpr char kTitle[] = "Quorvel";
// Carries the command id on each QAction, so that ApplyLook and CustomizeToolBar can get from an
// action back to its id.
constexpr char kCommandProperty[] = "commandId";
constexpr int kShortMessageMs = 5000;

// Ties a menu command to the view style number it selects. The number goes into the session and,
// through WriteViewStyle, into the settings, so renumbering would change the meaning of values
// already stored.
struct ViewStyleCommand {
  int commandId;
  int viewStyle;
  const char* text;
};
constexpr ViewStyleCommand kViewStyleCommands[] = {
    {cmd::kViewStyleDevelopment, 0, "&Entwicklung"},
    {cmd::kViewStyleService, 1, "&Service"},
    {cmd::kViewStyleProduction, 2, "&Produktion"},
    {cmd::kViewStylePresentation, 3, "P&räsentation"},
};

// Commands that go to the active device window's panes.
constexpr int kDeviceWindowCommands[] = {cmd::kFileSave, cmd::kProgramDevice,
                                         cmd::kSaveSettingsInDevice, cmd::kUploadFromFlash};

// Local files a drop brings that the viewer opens.
QStringList DroppedMeasurementFiles(const QMimeData* data) {
  QStringList files;
  if (data == nullptr) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() &&
        url.toLocalFile().endsWith(QStringLiteral(".mts"), Qt::CaseInsensitive))
      files << url.toLocalFile();
  return files;
}

bool IsDeviceWindowCommand(int id) {
  for (int c : kDeviceWindowCommands)
    if (c == id) return true;
  return false;
}

}  // namespace

CMainFrame::CMainFrame(CUsbLink& link, SessionState& session, MessageBoxes& boxes, QWidget* parent)
    : QMainWindow(parent),
      link_(link),
      session_(session),
      boxes_(boxes),
      mdiArea_(new QMdiArea(this)),
      dialogs_(this),
      applicationLook_(ReadApplicationLook()) {
  setWindowTitle(QLatin1String(kTitle));
  setCentralWidget(mdiArea_);
  setAcceptDrops(true);
  // The order matters from here on: the toolbar looks its commands up in actions_, which
  // CreateMenus fills, ApplyLook ticks the actions of lookGroup_, and UpdateCommandStates touches
  // actions from several menus.
  SetUpTabs();
  CreateMenus();
  CreateToolBar();
  CreateStatusBar();
  ApplyLook(applicationLook_);
  UpdateCommandStates();
  // Registered once the widgets exist, because the callbacks write to the status bar and the tabs.
  // The timer is only set up here; StartPolling starts it.
  link_.SetObserver(this);
  pollTimer_.setInterval(cmd::kPollTimerMs);
  connect(&pollTimer_, &QTimer::timeout, this, &CMainFrame::PollTick);
}

CMainFrame::~CMainFrame() {
  // Windows still open (measurement files) go with the area after the frame's members: their
  // activation changes must not reach the frame any more.
  disconnect(mdiArea_, nullptr, this, nullptr);
  pollTimer_.stop();
  // The link is held by reference and is not owned by the frame, so it must not keep a pointer to
  // a destroyed observer.
  link_.SetObserver(nullptr);
}

void CMainFrame::StartPolling() {
  pollTimer_.start();
}
void CMainFrame::StopPolling() {
  pollTimer_.stop();
}

// --- furniture ---

void CMainFrame::SetUpTabs() {
  // The tab bar exists only in tabbed view, so the mode has to be set before findChild looks for
  // it.
  mdiArea_->setViewMode(QMdiArea::TabbedView);
  mdiArea_->setDocumentMode(true);
  mdiArea_->setTabsClosable(true);
  mdiArea_->setTabsMovable(true);
  if (auto* tabs = mdiArea_->findChild<QTabBar*>()) {
    tabs->setExpanding(false);
    tabs->setDrawBase(true);
    connect(tabs, &QTabBar::currentChanged, this, [this] { UpdateTabCloseButtons(); });
  }
  connect(mdiArea_, &QMdiArea::subWindowActivated, this, [this] {
    UpdateTabCloseButtons();
    UpdateCommandStates();
    UpdateTitle();
  });

  documentListMenu_ = new QMenu(this);
  connect(documentListMenu_, &QMenu::aboutToShow, this, &CMainFrame::FillDocumentList);
  // A child of the area but in no layout, so PlaceDocumentListButton positions it by hand.
  documentListButton_ = new QToolButton(mdiArea_);
  documentListButton_->setObjectName(QStringLiteral("documentListButton"));
  documentListButton_->setArrowType(Qt::DownArrow);
  documentListButton_->setAutoRaise(true);
  documentListButton_->setPopupMode(QToolButton::InstantPopup);
  documentListButton_->setMenu(documentListMenu_);
  documentListButton_->setStyleSheet(
      QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  documentListButton_->setToolTip(QStringLiteral("Geöffnete Fenster"));
  documentListButton_->hide();
  // Installed after the button exists, since the filter moves the button on every resize of the
  // area.
  mdiArea_->installEventFilter(this);
}

// Creates a command, registers it in actions_ and connects it to OnCommand. With a null menu it is
// only registered; FillWindowMenu adds such commands later. The frame is the parent, so clearing a
// menu does not delete them.
QAction* CMainFrame::AddCommand(QMenu* menu, int commandId, const QString& text) {
  auto* action = new QAction(text, this);
  action->setObjectName(QStringLiteral("command%1").arg(commandId));
  action->setProperty(kCommandProperty, commandId);
  // triggered fires on activation by the user but not on setChecked(). That lets
  // UpdateCommandStates and ApplyLook correct the check marks without running the command again.
  connect(action, &QAction::triggered, this, [this, commandId] { OnCommand(commandId); });
  if (menu != nullptr) menu->addAction(action);
  actions_.insert(commandId, action);
  return action;
}

void CMainFrame::CreateMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&Datei"));
  // A pane may enable its commands at any time (the update handlers of the menu items).
  connect(file, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
  AddCommand(file, cmd::kFileOpen, QStringLiteral("Ö&ffnen..."))->setShortcut(QKeySequence::Open);
  AddCommand(file, cmd::kFileSave, QStringLiteral("S&peichern"))->setShortcut(QKeySequence::Save);
  file->addSeparator();
  AddCommand(file, cmd::kProgramDevice, QStringLiteral("Gerät programmieren..."));
  AddCommand(file, cmd::kInstallFirmware, QStringLiteral("Firmware installieren..."));
  AddCommand(file, cmd::kSaveSettingsInDevice,
             QStringLiteral("Einstellungen im Gerät speichern..."));
  AddCommand(file, cmd::kUploadFromFlash, QStringLiteral("Von externem Flash &hochladen..."));
  file->addSeparator();
  AddCommand(file, cmd::kFileClose, QStringLiteral("Schl&ießen"));
  file->addSeparator();
  AddCommand(file, cmd::kAppExit, QStringLiteral("&Beenden"));

  QMenu* view = menuBar()->addMenu(QStringLiteral("&Ansicht"));
  QAction* toolbar = AddCommand(view, cmd::kViewToolbar, QStringLiteral("&Symbolleiste"));
  toolbar->setCheckable(true);
  toolbar->setChecked(true);
  QAction* statusbar = AddCommand(view, cmd::kViewStatusBar, QStringLiteral("&Statusleiste"));
  statusbar->setCheckable(true);
  statusbar->setChecked(true);
  AddCommand(view, cmd::kCustomizeToolbar, QStringLiteral("Anpassen..."));
  view->addSeparator();
  QMenu* looks = view->addMenu(QStringLiteral("&Visueller Stil"));
  // An action group is exclusive by default, so checking one look unchecks the one before.
  lookGroup_ = new QActionGroup(this);
  for (const AppLook& look : kAppLooks) {
    QAction* a = AddCommand(looks, look.id, QString::fromUtf8(look.label));
    a->setCheckable(true);
    lookGroup_->addAction(a);
  }

  QMenu* settingsMenu = menuBar()->addMenu(QStringLiteral("&Einstellungen"));
  QMenu* styles = settingsMenu->addMenu(QStringLiteral("Anwendungsdarstellung"));
  viewStyleGroup_ = new QActionGroup(this);
  for (const ViewStyleCommand& c : kViewStyleCommands) {
    QAction* a = AddCommand(styles, c.commandId, QString::fromUtf8(c.text));
    a->setCheckable(true);
    viewStyleGroup_->addAction(a);
  }
  AddCommand(settingsMenu, cmd::kPaths, QStringLiteral("Pfade"));

  windowMenu_ = menuBar()->addMenu(QStringLiteral("&Fenster"));
  AddCommand(nullptr, cmd::kWindowManager, QStringLiteral("&Fenster..."));
  AddCommand(nullptr, cmd::kReopenDeviceWindow, QStringLiteral("&Gerätefenster neu öffnen"));
  AddCommand(nullptr, cmd::kHistoryWindow, QStringLiteral("&Verlauf..."));
  connect(windowMenu_, &QMenu::aboutToShow, this, &CMainFrame::FillWindowMenu);
  // Filled once now so that the menu has entries before it is first opened; aboutToShow rebuilds
  // it from then on.
  FillWindowMenu();

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Hilfe"));
  AddCommand(help, cmd::kAppAbout, QStringLiteral("&Info über Quorvel..."));
}

void CMainFrame::CreateToolBar() {
  toolBar_ = addToolBar(QStringLiteral("Standard"));
  toolBar_->setObjectName(QStringLiteral("standardToolBar"));
  const struct {
    int commandId;
    QStyle::StandardPixmap icon;
  } kButtons[] = {
      {cmd::kFileSave, QStyle::SP_DialogSaveButton},
      {cmd::kProgramDevice, QStyle::SP_BrowserReload},
      {cmd::kSaveSettingsInDevice, QStyle::SP_DialogApplyButton},
      {cmd::kUploadFromFlash, QStyle::SP_ArrowDown},
      {cmd::kAppAbout, QStyle::SP_MessageBoxInformation},
  };
  for (const auto& b : kButtons) {
    QAction* command = actions_.value(b.commandId);
    command->setIcon(style()->standardIcon(b.icon));
    // A second action rather than the command itself, so that hiding a toolbar button does not
    // hide the menu item too. The '&' is removed because it marks a menu mnemonic.
    auto* button = new QAction(command->icon(), command->text().remove(u'&'), this);
    button->setObjectName(QStringLiteral("toolbar%1").arg(b.commandId));
    button->setProperty(kCommandProperty, b.commandId);
    button->setEnabled(command->isEnabled());
    // The button follows its command's state, which the panes and the update pass set.
    connect(command, &QAction::changed, button,
            [command, button] { button->setEnabled(command->isEnabled()); });
    connect(button, &QAction::triggered, this, [this, id = b.commandId] { OnCommand(id); });
    toolBar_->addAction(button);
    toolBarActions_.insert(b.commandId, button);
  }
  // An id without a button on the toolbar yields null and is skipped.
  for (int id : ReadHiddenToolbarButtons())
    if (QAction* button = toolBarActions_.value(id)) button->setVisible(false);
  // Keeps the menu's check mark right when the toolbar is hidden by other means than this command.
  // setChecked() emits no triggered, so this does not loop back into OnCommand.
  connect(toolBar_, &QToolBar::visibilityChanged, actions_.value(cmd::kViewToolbar),
          &QAction::setChecked);
}

void CMainFrame::CreateStatusBar() {
  statusBar()->setObjectName(QStringLiteral("statusBar%1").arg(cmd::kStatusBarId));
  connectionLabel_ = new QLabel(this);
  connectionLabel_->setObjectName(QStringLiteral("connectionLabel"));
  connectionLabel_->installEventFilter(this);  // a click offers the installation again
  statusBar()->addPermanentWidget(connectionLabel_);
  UpdateStatus();
}

// --- commands ---

void CMainFrame::OnCommand(int id) {
  if (id >= cmd::kFirstLook && id <= cmd::kLastLook) return OnApplicationLook(id);
  for (const ViewStyleCommand& c : kViewStyleCommands)
    if (c.commandId == id) return OnViewStyle(id);
  if (id == cmd::kProgramDevice) return OpenUpdateFirmwareDialog();
  if (IsDeviceWindowCommand(id)) {
    if (CChildFrame* child = ActiveChild()) child->RouteCommand(id);
    return;
  }
  switch (id) {
    case cmd::kPaths:
      return OpenPaths();
    case cmd::kFileOpen:
      return OpenMeasurementDialog();
    case cmd::kFileClose:
      if (QMdiSubWindow* w = mdiArea_->activeSubWindow()) w->close();
      return;
    case cmd::kAppExit:
      close();
      return;
    case cmd::kViewToolbar:
      // A checkable action has already toggled when triggered arrives, so isChecked() is the new
      // state.
      toolBar_->setVisible(actions_.value(cmd::kViewToolbar)->isChecked());
      return;
    case cmd::kViewStatusBar:
      statusBar()->setVisible(actions_.value(cmd::kViewStatusBar)->isChecked());
      return;
    case cmd::kCustomizeToolbar:
      return CustomizeToolBar();
    case cmd::kWindowManager:
      return OpenWindowManager();
    case cmd::kReopenDeviceWindow:
      return ReopenDeviceWindow();
    case cmd::kInstallFirmware:
      return OpenInstallFirmwareDialog();
    case cmd::kHistoryWindow:
      return ShowHistoryWindow(this);
    case cmd::kAppAbout:
      emit AboutRequested();
      return;
    default:
      return;
  }
}

bool CMainFrame::CheckServicePassword() {
  return CServicePasswordDlg::Check(this, boxes_);
}

// Changes the view style after the service password has been checked. The session takes the new
// style even when it cannot be written to the settings; the user is then told that it lasts only
// for this run.
void CMainFrame::OnViewStyle(int commandId) {
  const ViewStyleCommand* command = nullptr;
  for (const ViewStyleCommand& c : kViewStyleCommands)
    if (c.commandId == commandId) command = &c;
  if (command == nullptr) return;
  // Asked every time, also when the style does not change.
  if (!CheckServicePassword()) {
    UpdateCommandStates();  // a checkable item toggled by the click shows the old style again
    return;
  }
  // Must be computed before the assignment below. Going from style 0 to "&Service" (1) gives true;
  // choosing the current style again gives false, and the question about reopening is skipped.
  const bool changed = session_.viewStyle != command->viewStyle;
  session_.viewStyle = command->viewStyle;
  if (!WriteViewStyle(command->viewStyle)) ReportUnsavedSetting();
  UpdateCommandStates();
  // Open windows keep their panels; the user may have the device's window rebuilt right away.
  if (changed && link_.State() == LinkState::Application && link_.CurrentDocument() != nullptr &&
      boxes_.Ask(this, QStringLiteral("Die neue Darstellung gilt für Gerätefenster, die danach "
                                      "geöffnet werden. Das Gerätefenster jetzt neu öffnen?")))
    ReopenDeviceWindow();
}

void CMainFrame::OpenPaths() {
  CPathsDlg dlg(this, folderChooser_);
  // The dialogs that use a folder read it when they open or start, so nothing else is told.
  // The folders live nowhere but in the settings file, so a choice it refused is gone.
  if (dlg.exec() == QDialog::Accepted && !dlg.Saved()) ReportUnsavedSetting(Unsaved::Lost);
}

// One firmware dialog may be open at a time, so an existing one of either kind is brought to the
// front instead. A new one opens only when the active window shows the document of the device
// connected now; the addresses are compared, so an older window of an equal device does not count.
void CMainFrame::OpenUpdateFirmwareDialog() {
  if (QWidget* open = dialogs_.FirmwareDialog()) {
    open->raise();
    open->activateWindow();
    return;
  }
  CChildFrame* child = ActiveChild();
  if (child == nullptr || &child->Document() != link_.CurrentDocument()) return;
  dialogs_.OpenFirmwareDialog(
      [this](QWidget* owner) { return CreateUpdateFirmwareDialog(link_, boxes_, owner); });
}

// Reached from the menu and from a click on the connection label. If the open firmware dialog is
// not an installation, the call has no effect.
void CMainFrame::OpenInstallFirmwareDialog() {
  if (QWidget* open = dialogs_.FirmwareDialog()) {
    if (qobject_cast<CInstallFirmware*>(open) != nullptr) {
      open->raise();
      open->activateWindow();
    }
    return;
  }
  if (link_.State() != LinkState::Bootloader) return;
  // The user is opening the installation now, so PollTick must not offer it a second time.
  bootloaderPending_ = false;
  dialogs_.OpenFirmwareDialog(
      [this](QWidget* owner) { return CreateInstallFirmwareDialog(link_, boxes_, owner); });
  UpdateCommandStates();
}

// The cast of a null pointer gives null, so no dialog means no run; a dialog that does not
// implement FirmwareRunOwner counts as idle as well.
bool CMainFrame::FirmwareRunUnderWay() const {
  const auto* run = dynamic_cast<const FirmwareRunOwner*>(dialogs_.FirmwareDialog());
  return run != nullptr && run->RunUnderWay();
}

// Without a run, the device windows decide through QueryClose. During a run the event is refused
// at once, and if the user agrees, the close is carried out when the dialog has been destroyed.
void CMainFrame::closeEvent(QCloseEvent* event) {
  if (!FirmwareRunUnderWay()) {
    if (!QueryClose()) {
      event->ignore();
      return;
    }
    QMainWindow::closeEvent(event);
    return;
  }
  event->ignore();
  UpdateStatus();              // what the run does, not what the bar said before it
  if (closeAfterRun_) return;  // asked already
  const bool agreed = boxes_.Ask(
      this, QStringLiteral("Eine Firmware-Programmierung läuft und lässt sich nicht abbrechen; "
                           "abgebrochen bliebe das Gerät ohne Firmware.\n"
                           "Quorvel schließen, sobald sie beendet ist?"));
  if (!agreed) return;
  // Looked up again after the question, because the run may have ended and taken its dialog along;
  // there would be no destroyed signal left to wait for.
  QWidget* dialog = dialogs_.FirmwareDialog();
  if (dialog == nullptr) {  // ended while the question was open
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return;
  }
  closeAfterRun_ = true;
  statusBar()->showMessage(
      QStringLiteral("Quorvel wird geschlossen, sobald die Firmware-Programmierung beendet ist"));
  // destroyed is emitted from within the dialog's destructor. Queuing the close lets that
  // destruction finish before the frame starts to close its windows.
  connect(dialog, &QObject::destroyed, this,
          [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); });
}

void CMainFrame::OpenMeasurementDialog() {
  const QString folder = QString::fromStdString(ReadMeasurementFolder());
  // A chooser set in openChooser_ replaces the system file dialog. An empty path means that the
  // user cancelled.
  const QString path = openChooser_ ? openChooser_(this, folder)
                                    : QFileDialog::getOpenFileName(
                                          this, QStringLiteral("Messdatei öffnen"), folder,
                                          QStringLiteral("Messdateien (*.mts);;Alle Dateien (*)"));
  if (!path.isEmpty()) OpenMeasurementFile(path);
}

// Opens one file in a new maximized tab. On failure it shows the reason and returns null; on
// success the returned pointer stays owned by the MDI area.
CMeasurementWindow* CMainFrame::OpenMeasurementFile(const QString& path) {
  QString error;
  std::unique_ptr<CMeasurementWindow> window =
      CMeasurementWindow::Open(path, session_.viewStyle, boxes_, error);
  if (!window) {
    boxes_.Show(this, error);
    return nullptr;
  }
  // Taken before release(), after which the unique_ptr is empty.
  CMeasurementWindow* raw = window.get();
  mdiArea_->addSubWindow(window.release());  // the area owns the window from here
  raw->showMaximized();
  mdiArea_->setActiveSubWindow(raw);
  UpdateTabCloseButtons();
  UpdateCommandStates();
  UpdateTitle();
  return raw;
}

// Accepts a drag if at least one dropped URL is a local .mts file; the others are left out again
// in dropEvent.
void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedMeasurementFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  const QStringList files = DroppedMeasurementFiles(event->mimeData());
  if (files.isEmpty()) return;
  event->acceptProposedAction();
  // A file that fails shows its own message and the loop goes on with the next.
  for (const QString& file : files) OpenMeasurementFile(file);
}

// Has the link identify the device again so that its window is built anew. The window asked gets
// this method as its continuation, so a later attempt runs through the whole check again and not
// just the rest of it.
void CMainFrame::ReopenDeviceWindow() {
  // The window's unsaved recording is asked about before anything is let go.
  for (CChildFrame* child : DeviceWindows())
    if (&child->Document() == link_.CurrentDocument() &&
        !child->QueryClose([this] { ReopenDeviceWindow(); }))
      return;
  if (!link_.Reidentify()) return;
  statusBar()->showMessage(QStringLiteral("Gerät wird neu erkannt..."), kShortMessageMs);
  UpdateCommandStates();
  UpdateStatus();
}

void CMainFrame::OnApplicationLook(int lookId) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ApplyLook(lookId);
  const bool stored = WriteApplicationLook(lookId);
  QApplication::restoreOverrideCursor();
  if (!stored) ReportUnsavedSetting();
}

// Applies a look to the whole application without storing it, which is why the constructor can use
// it for the look it has just read.
void CMainFrame::ApplyLook(int lookId) {
  applicationLook_ = lookId;
  // A look in the family range updates the remembered palette, and this has to happen before the
  // second ResolveAppLook call. A look outside the range is resolved with the palette remembered
  // last.
  if (lookId >= kFirstFamilyLook && lookId <= kLastFamilyLook)
    familyPalette_ = ResolveAppLook(lookId, familyPalette_).palette;
  const AppLook look = ResolveAppLook(lookId, familyPalette_);
  // setStyle() returns null for a style name that Qt does not know; the palette then stays as it
  // is.
  if (QStyle* s = QApplication::setStyle(QString::fromLatin1(look.style)))
    QApplication::setPalette(MakeLookPalette(look.palette, s->standardPalette()));
  for (QAction* a : lookGroup_->actions()) a->setChecked(a->property(kCommandProperty) == lookId);
  update();
}

void CMainFrame::CustomizeToolBar() {
  QDialog dlg(this);
  dlg.setObjectName(QStringLiteral("customizeToolbarDialog"));
  dlg.setWindowTitle(QStringLiteral("Anpassen"));
  auto* layout = new QVBoxLayout(&dlg);
  std::vector<std::pair<QCheckBox*, QAction*>> boxes;
  // Hidden buttons are still among the toolbar's actions, so they are listed here, unticked, and
  // can be brought back.
  for (QAction* a : toolBar_->actions()) {
    auto* box = new QCheckBox(a->text(), &dlg);
    box->setChecked(a->isVisible());
    layout->addWidget(box);
    boxes.emplace_back(box, a);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  // Nothing has been changed up to here, so Cancel needs no undo.
  if (dlg.exec() != QDialog::Accepted) return;
  QList<int> hidden;
  // The full list of hidden ids is written each time. With two of five boxes unticked, it holds
  // those two; with every box ticked it is empty, which shows all buttons again.
  for (auto [box, action] : boxes) {
    action->setVisible(box->isChecked());
    if (!box->isChecked()) hidden << action->property(kCommandProperty).toInt();
  }
  if (!WriteHiddenToolbarButtons(hidden)) ReportUnsavedSetting();
}

// The two cases differ in what is left: a view style, look or button choice stays in effect for
// this run, while refused folders are lost at once.
void CMainFrame::ReportUnsavedSetting(Unsaved what) {
  const QString consequence = what == Unsaved::AppliedForThisRun
                                  ? QStringLiteral("Sie gilt nur bis zum Programmende.")
                                  : QStringLiteral("Die Ordner bleiben, wie sie waren.");
  boxes_.Show(this,
              QStringLiteral("Die Einstellung konnte nicht gespeichert werden: %1 ist nicht "
                             "beschreibbar. %2")
                  .arg(SettingsFileName(), consequence),
              BoxIcon::Warning);
}

void CMainFrame::OpenWindowManager() {
  CWindowManagerDlg dlg(*mdiArea_, this);
  dlg.exec();
}

// Null when no window is active and also when the active one is a measurement file, so callers
// have to check.
CChildFrame* CMainFrame::ActiveChild() const {
  return qobject_cast<CChildFrame*>(mdiArea_->activeSubWindow());
}

std::vector<CChildFrame*> CMainFrame::DeviceWindows() const {
  std::vector<CChildFrame*> windows;
  for (QMdiSubWindow* w : mdiArea_->subWindowList())
    if (auto* child = qobject_cast<CChildFrame*>(w)) windows.push_back(child);
  return windows;
}

// Asks the device windows one after another and stops at the first refusal. Each gets close() as
// its continuation, so the frame can try again from the start.
bool CMainFrame::QueryClose() {
  const std::vector<CChildFrame*> windows = DeviceWindows();
  for (CChildFrame* child : windows) {
    if (child->QueryClose([this] { close(); })) continue;
    // Nothing closes after all: windows agreed to so far ask again next time.
    for (CChildFrame* other : windows) other->ForgetCloseAnswer();
    return false;
  }
  return true;
}

// Derives the enabled and checked states from the active window, the link and the session. It may
// run at any time, as it only sets states and triggers no command.
void CMainFrame::UpdateCommandStates() {
  CChildFrame* child = ActiveChild();
  // This loop also sets kProgramDevice from the child's answer. The stricter rule further down
  // overwrites it, so that statement has to stay after the loop.
  for (int id : kDeviceWindowCommands)
    actions_.value(id)->setEnabled(child != nullptr && child->CommandEnabled(id));
  actions_.value(cmd::kFileClose)->setEnabled(mdiArea_->activeSubWindow() != nullptr);
  // Programming is offered from the window of the device that is connected now.
  actions_.value(cmd::kProgramDevice)
      ->setEnabled(child != nullptr && link_.State() == LinkState::Application &&
                   &child->Document() == link_.CurrentDocument());
  // A front-end run owns the application-mode connection; asking the device to identify itself
  // would disturb it.
  actions_.value(cmd::kReopenDeviceWindow)
      ->setEnabled(link_.State() == LinkState::Application && !FirmwareRunUnderWay());
  // An open installation dialog that is idle leaves the command enabled, because choosing it then
  // raises the dialog. An open update dialog or a run disables it.
  const QWidget* firmwareDialog = dialogs_.FirmwareDialog();
  actions_.value(cmd::kInstallFirmware)
      ->setEnabled(link_.State() == LinkState::Bootloader &&
                   (firmwareDialog == nullptr ||
                    (qobject_cast<const CInstallFirmware*>(firmwareDialog) != nullptr &&
                     !FirmwareRunUnderWay())));
  for (const ViewStyleCommand& c : kViewStyleCommands)
    actions_.value(c.commandId)->setChecked(c.viewStyle == session_.viewStyle);
}

void CMainFrame::UpdateTitle() {
  // The document name comes first, as in every window of the program.
  const QMdiSubWindow* w = mdiArea_->activeSubWindow();
  setWindowTitle(w ? w->windowTitle() + QStringLiteral(" - ") + QLatin1String(kTitle)
                   : QLatin1String(kTitle));
}

// Shows the close button on the current tab only, and the document list button only while there
// are tabs. It is called on activation, on tab changes and after a window is added.
void CMainFrame::UpdateTabCloseButtons() {
  auto* tabs = mdiArea_->findChild<QTabBar*>();
  if (tabs == nullptr) return;
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setTabIcon(i, QIcon());  // tabs carry no icons
    // The style decides on which side the close button sits, so both are checked.
    for (auto side : {QTabBar::LeftSide, QTabBar::RightSide})
      if (QWidget* button = tabs->tabButton(i, side)) button->setVisible(i == tabs->currentIndex());
  }
  documentListButton_->setVisible(tabs->count() > 0);
  PlaceDocumentListButton();
}

// Puts a square button at the top right of the area, as high as the tab bar. With an area 800 wide
// and tabs 24 high, it lies at x = 776 and measures 24 by 24.
void CMainFrame::PlaceDocumentListButton() {
  auto* tabs = mdiArea_->findChild<QTabBar*>();
  const int h =
      tabs && tabs->isVisible() ? tabs->height() : documentListButton_->sizeHint().height();
  documentListButton_->setGeometry(mdiArea_->width() - h, 0, h, h);
  // Later siblings in the area could otherwise cover it.
  documentListButton_->raise();
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mdiArea_ && event->type() == QEvent::Resize) PlaceDocumentListButton();
  // The same condition as in UpdateStatus, which shows the hand cursor and the tooltip for it.
  // Both have to change together, or the label would promise a click that does nothing.
  if (watched == connectionLabel_ && event->type() == QEvent::MouseButtonRelease &&
      link_.State() == LinkState::Bootloader && !FirmwareRunUnderWay())
    OpenInstallFirmwareDialog();
  // The events are only observed, not consumed, so the area still handles its own resize.
  return QMainWindow::eventFilter(watched, event);
}

// Rebuilt each time the menu opens, because the entries hold plain window pointers and copies of
// titles.
void CMainFrame::FillDocumentList() {
  documentListMenu_->clear();
  for (QMdiSubWindow* w : mdiArea_->subWindowList()) {
    if (w->isHidden()) continue;
    QAction* a = documentListMenu_->addAction(w->windowTitle());
    a->setCheckable(true);
    a->setChecked(w == mdiArea_->activeSubWindow());
    connect(a, &QAction::triggered, this, [this, w] { mdiArea_->setActiveSubWindow(w); });
  }
}

void CMainFrame::FillWindowMenu() {
  // clear() deletes the actions that belong to the menu, here the window entries. The three
  // commands belong to the frame and can be added again.
  windowMenu_->clear();
  windowMenu_->addAction(actions_.value(cmd::kWindowManager));
  QAction* reopen = actions_.value(cmd::kReopenDeviceWindow);
  // Set here as well, since opening this menu does not call UpdateCommandStates.
  reopen->setEnabled(link_.State() == LinkState::Application && !FirmwareRunUnderWay());
  windowMenu_->addAction(reopen);
  windowMenu_->addAction(actions_.value(cmd::kHistoryWindow));
  const QList<QMdiSubWindow*> windows = mdiArea_->subWindowList();
  if (!windows.isEmpty()) windowMenu_->addSeparator();
  int n = 0;
  for (QMdiSubWindow* w : windows) {
    if (w->isHidden()) continue;
    // The number rises only for visible windows: A, a hidden B and C give "1 A" and "2 C". The
    // title is inserted last, so a "%1" in it stays as it is.
    QAction* a = windowMenu_->addAction(QStringLiteral("&%1 %2").arg(++n).arg(w->windowTitle()));
    a->setCheckable(true);
    a->setChecked(w == mdiArea_->activeSubWindow());
    connect(a, &QAction::triggered, this, [this, w] { mdiArea_->setActiveSubWindow(w); });
  }
}

// --- connection ---

void CMainFrame::PollTick() {
  // A postponed installation is dropped once the device has left the bootloader. If it is still
  // there and no firmware dialog is open any more, the next line offers it.
  if (link_.State() != LinkState::Bootloader) bootloaderPending_ = false;
  if (bootloaderPending_ && dialogs_.FirmwareDialog() == nullptr) BootloaderFound();
  if (connected_) {
    // While connected the frame never polls; it only notices when the link has been closed. During
    // a firmware run the worker drives the device; otherwise the link watches that it is there.
    if (!FirmwareRunUnderWay()) link_.Watch();
    connected_ = link_.State() != LinkState::NotConnected;
    // An installation offered for a device that has gone since has nothing left to install into.
    if (auto* install = qobject_cast<CInstallFirmware*>(dialogs_.FirmwareDialog());
        install != nullptr && !install->RunUnderWay() && link_.State() != LinkState::Bootloader)
      install->close();
  } else {
    connected_ = link_.Poll();
    // Only a device in application mode clears the message about a lost connection. With a device
    // in the bootloader the text is kept and shows again if that device goes too.
    if (connected_ && link_.State() == LinkState::Application) eventText_.clear();
  }
  UpdateStatus();
  UpdateCommandStates();  // the toolbar follows the panes' command states once a second
}

// Builds the status text by priority: a firmware run comes before the link state, and only without
// a connection are the last event, the open problem, the setting problems and the idle hint
// joined.
QString CMainFrame::ConnectionText() const {
  // The device window is gone and the device may be in its bootloader meanwhile: nothing the
  // status bar could offer would help.
  if (FirmwareRunUnderWay()) return QStringLiteral("Firmware wird programmiert, bitte warten");
  switch (link_.State()) {
    case LinkState::Application:
      if (const CQuorvelDoc* doc = link_.CurrentDocument()) {
        // A string_view need not end in a null character, so its length is passed along.
        const std::string_view name = DeviceTypeName(doc->device.deviceType);
        return QStringLiteral("Verbunden: %1")
            .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
      }
      return QStringLiteral("Verbunden, kein Gerätefenster (Fenster → Gerätefenster neu öffnen)");
    case LinkState::Bootloader:
      return QStringLiteral("Gerät im Bootloader-Modus");
    case LinkState::NotConnected:
      break;
  }
  QStringList parts;
  parts << (eventText_.isEmpty() ? QStringLiteral("Kein Gerät verbunden") : eventText_);
  const QString problem = QString::fromStdString(link_.LastOpenProblem());
  if (!problem.isEmpty()) parts << problem;
  parts << settingProblems_;
  if (!idleHint_.isEmpty()) parts << idleHint_;
  return parts.join(QStringLiteral(" – "));
}

// The hint is stored in any state but appears only while no device is connected.
void CMainFrame::SetIdleHint(const QString& hint) {
  idleHint_ = hint;
  UpdateStatus();
}

void CMainFrame::SetSettingProblems(const QStringList& problems) {
  settingProblems_ = problems;
  UpdateStatus();
}

void CMainFrame::UpdateStatus() {
  // Guards calls that come before CreateStatusBar has made the label.
  if (connectionLabel_ == nullptr) return;
  connectionLabel_->setText(ConnectionText());
  const bool offersInstallation = link_.State() == LinkState::Bootloader && !FirmwareRunUnderWay();
  connectionLabel_->setToolTip(offersInstallation ? QStringLiteral("Klicken: Firmware installieren")
                                                  : QString());
  if (offersInstallation)
    connectionLabel_->setCursor(Qt::PointingHandCursor);
  else
    connectionLabel_->unsetCursor();
}

// Offers the installation for a device in its bootloader, called by PollTick for a postponed
// offer.
void CMainFrame::BootloaderFound() {
  // While a firmware dialog is open (an update waiting for this very bootloader, or a finished one
  // still showing its message) the installation waits until it has gone.
  bootloaderPending_ = dialogs_.FirmwareDialog() != nullptr;
  const bool opened = dialogs_.OpenFirmwareDialog(
      [this](QWidget* owner) { return CreateInstallFirmwareDialog(link_, boxes_, owner); });
  // A dialog that is still open also makes the attempt fail, but then the offer is merely
  // postponed. The message is for the case where nothing stands in the way and still no dialog
  // came up.
  if (!opened && dialogs_.FirmwareDialog() == nullptr)
    statusBar()->showMessage(
        QStringLiteral("Gerät im Bootloader-Modus: keine Firmware-Installation verfügbar"));
  UpdateStatus();
}

// The text stays until a device in application mode is connected again, so it outlasts the
// following poll steps.
void CMainFrame::DeviceLost() {
  eventText_ = QStringLiteral("Verbindung zum Gerät unterbrochen");
  UpdateStatus();
}

// The message has no timeout and stays until another one replaces it. The title is refreshed too,
// as it is taken from the active window's title.
void CMainFrame::OnDeviceConnectionChanged(CChildFrame* frame, bool connected) {
  statusBar()->showMessage(
      connected ? QStringLiteral("%1: Gerät wieder verbunden").arg(frame->BaseTitle())
                : QStringLiteral("%1: Gerät getrennt").arg(frame->BaseTitle()));
  if (connected) eventText_.clear();
  UpdateTitle();
  UpdateStatus();
}

// The new window may be the active one, so everything derived from the active window and the
// current document is brought up to date.
void CMainFrame::OnDeviceWindowOpened(CChildFrame*) {
  UpdateTabCloseButtons();
  UpdateCommandStates();
  UpdateTitle();
  UpdateStatus();
}

}  // namespace quorvel
