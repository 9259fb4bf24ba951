/*
 * Runs the main frame against a scripted USB backend and checks its own duties: polling for
 * devices, view styles behind the service password, looks, the toolbar and the command line. Most
 * cases build an AppFixture, trigger a command and compare the session, the windows, the recorded
 * message boxes and the stored settings. Settings are read at start-up, so a case stores them
 * before it builds the fixture. Modal dialogs block the command that opens them, so their answer
 * is armed before the command is triggered. Polling is mostly driven by hand, one PollTick() at a
 * time, because a tick either notices a closed link or looks for a device, not both.
 */
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSettings>
#include <QStyle>
#include <QToolBar>
#include <QtTest>
#include <cmath>

#include "gui/app/AboutDlg.h"
#include "gui/app/AppFixture.h"
#include "gui/app/AppLook.h"
#include "gui/app/CommandLine.h"
#include "gui/app/GuiTestEnv.h"
#include "gui/app/ServicePasswordDlg.h"
#include "gui/base/AppSettings.h"
#include "gui/base/CommandIds.h"
#include "settings/ServicePassword.h"

using namespace quorvel;
using quorvel::testing::AppFixture;
using quorvel::testing::ScriptedUsbBackend;
using quorvel::testing::ScriptedUsbDevice;

namespace {

// Returns an invalid QVariant for a key that is not there, which lets a case tell "nothing stored"
// from a stored zero.
QVariant Stored(const char* key) {
  QSettings s(settings::kOrganization, settings::kApplication);
  return s.value(QLatin1String(key));
}

void Store(const char* key, const QVariant& value) {
  QSettings s(settings::kOrganization, settings::kApplication);
  s.setValue(QLatin1String(key), value);
}

// Makes the settings file unwritable for as long as it lives: a folder stands where the file
// would be (the tests may run as root, whom file permissions do not stop).
class UnwritableSettings {
 public:
  // The file has to go first, since no folder can be made where a file of that name stands. Its
  // contents are not brought back; init() clears the settings for the next case anyway.
  UnwritableSettings() : path_(SettingsFileName()) {
    QFile::remove(path_);
    QDir().mkpath(path_);
  }
  // Takes the folder away again, so that later cases can store settings.
  ~UnwritableSettings() { QDir().rmdir(path_); }
  UnwritableSettings(const UnwritableSettings&) = delete;
  UnwritableSettings& operator=(const UnwritableSettings&) = delete;

 private:
  QString path_;
};

// Ticks the toolbar customisation dialog's boxes as 'ticked' says (by text) and presses OK, or
// Cancel when 'ticked' is empty; 'seen' receives the texts of the boxes ticked on opening.
void AnswerCustomizeDialog(QHash<QString, bool> ticked, QStringList* seen = nullptr) {
  // Has to be called before the command, which does not return until the dialog is closed. The
  // answers are copied into the callback, but 'seen' is only pointed to and must outlive the
  // dialog.
  testing::WhenModalDialogOpens([ticked, seen](QWidget* modal) {
    auto* dlg = qobject_cast<QDialog*>(modal);
    if (dlg == nullptr || dlg->objectName() != QStringLiteral("customizeToolbarDialog")) return;
    for (QCheckBox* box : dlg->findChildren<QCheckBox*>()) {
      // Noted before the box is changed, so 'seen' holds the state on opening. Boxes not named in
      // 'ticked' keep theirs.
      if (seen && box->isChecked()) seen->append(box->text());
      if (ticked.contains(box->text())) box->setChecked(ticked.value(box->text()));
    }
    ticked.isEmpty() ? dlg->reject() : dlg->accept();
  });
}

// The test table carries this as an int and the test casts it back, which spares registering the
// type with Qt.
enum class Answer { Right, Wrong, Cancel };

// Answers the password dialog the next command opens; records what the dialog looked like.
struct PasswordAnswerer {
  // Stays false if no password dialog came up. Arm() does not reset it, so after a second Arm() it
  // still tells of the first dialog.
  bool seen = false;
  bool masked = false;
  bool startedEmpty = false;

  void Arm(Answer answer) {
    // The callback keeps a pointer to this object, which therefore has to live until the dialog is
    // answered.
    testing::WhenModalDialogOpens([this, answer](QWidget* modal) {
      auto* dlg = qobject_cast<CServicePasswordDlg*>(modal);
      if (dlg == nullptr) return;
      seen = true;
      // Both are read before any key is typed; afterwards the field would no longer be empty.
      masked = dlg->PasswordEdit()->echoMode() == QLineEdit::Password;
      startedEmpty = dlg->PasswordEdit()->text().isEmpty();
      if (answer == Answer::Cancel) return dlg->reject();
      // The two passwords differ in the last character only, so a comparison that stops early
      // would be found out.
      QTest::keyClicks(dlg->PasswordEdit(), answer == Answer::Right
                                                ? QStringLiteral("QUILTAR-4725")
                                                : QStringLiteral("QUILTAR-4726"));
      dlg->accept();
    });
  }
};

}  // namespace

class MainFrameTest : public QObject {
  Q_OBJECT

 private slots:
  // The settings outlast the fixtures, so a style, look or toolbar choice of one case would
  // otherwise shape the start of the next.
  void init() { testing::ClearSettings(); }

  void startsWithoutSettingsInServiceStyle() {
    AppFixture f;
    QVERIFY(f.started);
    QCOMPARE(f.app->Session().viewStyle, 1);
    QCOMPARE(f.app->Session().panelDialogId, 310);
    QVERIFY(f.Frame().isVisible());
    QCOMPARE(f.Frame().windowTitle(), QStringLiteral("Quorvel"));
    QVERIFY(f.Frame().MdiArea()->subWindowList().isEmpty());
    QCOMPARE(f.Frame().MdiArea()->viewMode(), QMdiArea::TabbedView);
    QCOMPARE(f.Frame().ApplicationLook(), 210);
    QVERIFY(!f.Frame().Connected());
    QVERIFY(testing::StoredKeys().isEmpty());  // start-up writes nothing
  }

  void pollTimerRunsEverySecond() {
    // Built without the fixture, since the application's own timer is to do the polling. Backend
    // and boxes are declared before the application, which holds pointers to them, and so are
    // destroyed after it.
    ScriptedUsbBackend backend;
    RecordingMessageBoxes boxes;
    AppOptions options;
    options.backend = &backend;
    options.boxes = &boxes;
    CQuorvelApp app(std::move(options));
    QVERIFY(app.InitInstance());
    QVERIFY(app.MainFrame()->Polling());
    // A poll that finds nothing opens twice, for the application and for the bootloader, so two
    // calls show that a poll has run without the case calling PollTick().
    QTRY_VERIFY_WITH_TIMEOUT(backend.OpenCalls().size() >= 2, 3000);
  }

  // The menu offers styles 0 to 3 only. A stored 7 is not corrected, but the panel is picked as
  // for style 0: dialog 316, 460 wide, where the service style has a width of 300.
  void storedViewStyleSevenIsKeptAndPicksStyleZeroPanels() {
    Store("Settings/ViewStyle", 7);
    AppFixture f;
    QCOMPARE(f.app->Session().viewStyle, 7);
    f.Connect(3);  // VOQ
    QCOMPARE(f.Windows().size(), std::size_t{1});
    QCOMPARE(f.app->Session().panelDialogId, 316);
    QCOMPARE(f.Windows()[0]->PanelDialogId(), 316);
    QCOMPARE(f.Windows()[0]->PanelWidth(), 460);
  }

  void fileNameOnCommandLineIsKeptForTheViewer() {
    CommandLine commandLine;
    QString error;
    // The first argument is the program's name and must not turn up among the files. The
    // measurement file is recognised although an option with a value of its own follows it.
    QCOMPARE(
        ParseCommandLine({"quorvel", "/tmp/messung.mts", "--simulate", "cs"}, commandLine, error),
        CommandLineResult::Ok);
    QCOMPARE(commandLine.files, QStringList{"/tmp/messung.mts"});
    QCOMPARE(commandLine.simulate, QStringLiteral("cs"));
    AppFixture f;
    QCoreApplication::processEvents();
    QVERIFY(f.Frame().MdiArea()->subWindowList().isEmpty());
  }

  // Each row breaks one rule of the command line; the parser must refuse it and also give a text
  // to show the user.
  void commandLineErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown family") << QStringList{"quorvel", "--simulate", "toaster"};
    QTest::newRow("screenshot without quit-after")
        << QStringList{"quorvel", "--screenshot", "a.png"};
    QTest::newRow("negative quit-after") << QStringList{"quorvel", "--quit-after", "-5"};
    QTest::newRow("quit-after not a number") << QStringList{"quorvel", "--quit-after", "soon"};
    QTest::newRow("unknown option") << QStringList{"quorvel", "--fast"};
  }
  void commandLineErrors() {
    QFETCH(QStringList, arguments);
    CommandLine commandLine;
    QString error;
    QCOMPARE(ParseCommandLine(arguments, commandLine, error), CommandLineResult::Error);
    QVERIFY(!error.isEmpty());
  }

  void viewStyleBehindPassword_data() {
    // With -1 no style is stored and the application starts in style 1, service.
    QTest::addColumn<int>("storedBefore");  // -1: none
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("styleAfter");
    QTest::addColumn<bool>("wrongMessage");
    QTest::newRow("right password")
        << -1 << cmd::kViewStyleDevelopment << int(Answer::Right) << 0 << false;
    QTest::newRow("presentation") << -1 << cmd::kViewStylePresentation << int(Answer::Right) << 3
                                  << false;
    QTest::newRow("same style again asks and stores")
        << 1 << cmd::kViewStyleService << int(Answer::Right) << 1 << false;
    QTest::newRow("wrong password")
        << 2 << cmd::kViewStyleDevelopment << int(Answer::Wrong) << 2 << true;
    // Cancelling leaves everything as it was, like a wrong password, but without a message.
    QTest::newRow("cancelled") << 2 << cmd::kViewStyleDevelopment << int(Answer::Cancel) << 2
                               << false;
  }
  void viewStyleBehindPassword() {
    QFETCH(int, storedBefore);
    QFETCH(int, command);
    QFETCH(int, answer);
    QFETCH(int, styleAfter);
    QFETCH(bool, wrongMessage);
    // Must come before the fixture, which reads the style as it starts.
    if (storedBefore >= 0) Store("Settings/ViewStyle", storedBefore);
    AppFixture f;
    PasswordAnswerer answerer;
    // trigger() blocks in the password dialog, so the answer has to be waiting already.
    answerer.Arm(static_cast<Answer>(answer));
    f.Frame().Action(command)->trigger();
    QVERIFY(answerer.seen);
    QVERIFY(answerer.masked);
    QVERIFY(answerer.startedEmpty);
    QCOMPARE(f.app->Session().viewStyle, styleAfter);
    QCOMPARE(f.boxes.texts,
             wrongMessage ? QStringList{QStringLiteral("Wrong password!")} : QStringList{});
    const bool right = static_cast<Answer>(answer) == Answer::Right;
    if (right) {
      QCOMPARE(Stored("Settings/ViewStyle").toInt(), styleAfter);
    } else if (storedBefore < 0) {
      // A refused change writes nothing at all, not even the style in effect, so a key that was
      // absent stays absent.
      QVERIFY(!Stored("Settings/ViewStyle").isValid());
    } else {
      QCOMPARE(Stored("Settings/ViewStyle").toInt(), storedBefore);
    }
    // The menu shows the style in effect.
    for (int c : {cmd::kViewStyleDevelopment, cmd::kViewStyleService, cmd::kViewStyleProduction,
                  cmd::kViewStylePresentation})
      QCOMPARE(f.Frame().Action(c)->isChecked(), c - cmd::kViewStyleDevelopment == styleAfter);
  }

  void newStyleAppliesToWindowsOpenedAfterwards() {
    AppFixture f;
    f.Connect(3);
    QCOMPARE(f.Windows()[0]->PanelWidth(), 300);  // service
    PasswordAnswerer answerer;
    answerer.Arm(Answer::Right);
    f.Frame().OnViewStyle(cmd::kViewStylePresentation);
    QCOMPARE(f.Windows()[0]->PanelWidth(), 300);  // the open window keeps its panel
    // Release, tick, connect, in this order: the release closes the window, the tick ends the
    // frame's connected state, and only then can a poll find the device and open a window in the
    // new style.
    f.Link().ReleaseDevice(search_mode::kApplication);
    f.Frame().PollTick();  // notices the closed link
    f.Connect(3);
    QCOMPARE(f.Windows().size(), std::size_t{1});
    QCOMPARE(f.Windows()[0]->PanelDialogId(), 317);
    QCOMPARE(f.Windows()[0]->PanelWidth(), 125);
  }

  // After a style change the open device window can be rebuilt in the new style at once.
  void styleChangeOffersToReopenTheDeviceWindow_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("reopen") << true;
    QTest::newRow("keep") << false;
  }
  void styleChangeOffersToReopenTheDeviceWindow() {
    QFETCH(bool, yes);
    AppFixture f;
    f.Connect(3);
    QCOMPARE(f.Windows()[0]->PanelWidth(), 300);
    // The answer the recording box gives when the frame asks whether to reopen the window.
    f.boxes.answer = yes;
    PasswordAnswerer answerer;
    answerer.Arm(Answer::Right);
    f.Frame().OnViewStyle(cmd::kViewStylePresentation);
    QCOMPARE(f.boxes.questions.size(), 1);
    if (yes) {
      // Reopening goes through a new request to the device, so there may be no window for a
      // moment; the size is tested first to keep [0] from reading an empty list.
      QTRY_VERIFY(f.Windows().size() == 1 && f.Windows()[0]->PanelWidth() == 125);
      QCOMPARE(f.Windows()[0]->PanelDialogId(), 317);
      QCOMPARE(f.Link().CurrentDocument(), &f.Windows()[0]->Document());
    } else {
      // Gives a window that is wrongly being rebuilt time to show before the old one is checked.
      QTest::qWait(50);
      QCOMPARE(f.Windows().size(), std::size_t{1});
      QCOMPARE(f.Windows()[0]->PanelWidth(), 300);
    }
    // The same style again changes no window: nothing to offer.
    answerer.Arm(Answer::Right);
    // The password is asked for again even though the style stays, so an answer had to be armed;
    // the number of questions remains 1.
    f.Frame().OnViewStyle(cmd::kViewStylePresentation);
    QCOMPARE(f.boxes.questions.size(), 1);
  }

  // A bootloader-mode device sets connected; once the link is closed the frame notices it at the
  // next tick and polls again at the tick after.
  void pollSequenceAroundBootloaderMode() {
    AppFixture f;
    f.Frame().PollTick();
    QVERIFY(!f.Frame().Connected());
    QCOMPARE(f.backend.OpenCalls().size(), std::size_t{2});  // application, then bootloader

    f.backend.Place(UsbInterface::Bootloader, std::make_shared<ScriptedUsbDevice>());
    f.Frame().PollTick();
    QVERIFY(f.Frame().Connected());
    QCOMPARE(f.Link().State(), LinkState::Bootloader);
    // Taken as the base for the counts that follow, which then do not depend on how many calls it
    // took to get here.
    const std::size_t opens = f.backend.OpenCalls().size();
    f.Frame().PollTick();
    QCOMPARE(f.backend.OpenCalls().size(), opens);  // connected: no poll

    // The release asks for application mode, so the next search opens once instead of twice. The
    // bootloader device is still in place, so staying unconnected shows that it was not looked
    // for.
    f.Link().ReleaseDevice(search_mode::kApplication);
    f.Frame().PollTick();
    QVERIFY(!f.Frame().Connected());
    QCOMPARE(f.backend.OpenCalls().size(), opens);  // this tick only notices
    f.Frame().PollTick();
    QCOMPARE(f.backend.OpenCalls().size(), opens + 1);  // and this one polls (application only)
    QVERIFY(!f.Frame().Connected());                    // the bootloader is not looked for
  }

  // No installation dialog is open (refused or closed): the frame still notices when the device
  // leaves its bootloader, and finds it again in application mode.
  void bootloaderDeviceThatLeavesIsFoundAgainInApplicationMode() {
    AppFixture f;
    auto dfu = std::make_shared<ScriptedUsbDevice>();
    dfu->SetPipes({});
    f.backend.Place(UsbInterface::Bootloader, dfu);
    f.Frame().PollTick();
    QCOMPARE(f.Link().State(), LinkState::Bootloader);
    QVERIFY(f.Frame().Dialogs().FirmwareDialog() != nullptr);  // the installation is offered
    // The device is both cut off and taken from the backend; left in the backend it could be found
    // again in bootloader mode.
    dfu->Unplug();
    f.backend.Remove(UsbInterface::Bootloader);
    f.Connect(3);  // this tick notices that the bootloader-mode device has gone
    QVERIFY(!f.Frame().Connected());
    // The dialog goes away through the event loop, so its end is waited for.
    QTRY_VERIFY(f.Frame().Dialogs().FirmwareDialog() == nullptr);  // with it the installation
    // The application device has been in place since Connect(), whose tick was used up by noticing
    // the loss; this tick is the first that looks for it.
    f.Frame().PollTick();
    QVERIFY(f.Frame().Connected());
    QCOMPARE(f.Link().State(), LinkState::Application);
    QCOMPARE(f.Windows().size(), std::size_t{1});
  }

  // A fallback USB id that is not "vvvv:pppp" is named in the status bar, not dropped in silence.
  void damagedUsbIdSettingIsNamedInTheStatusBar() {
    Store("Settings/UsbApplicationId", QStringLiteral("zz:zz"));
    // Well formed, so it serves as the counter-check: only the damaged one of the two settings may
    // be named.
    Store("Settings/UsbBootloaderId", QStringLiteral("1209:0002"));
    AppFixture f;
    f.Frame().PollTick();
    const QString text = f.Frame().ConnectionText();
    QVERIFY2(text.contains(QStringLiteral("UsbApplicationId")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("zz:zz")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("UsbBootloaderId")), qPrintable(text));
  }

  // A damaged ServicePassword is not someone's clear-text password: the message says how to reset.
  void damagedPasswordSettingSaysHowToResetIt() {
    // The value begins like a stored hash, so it has to be reported as damaged instead of being
    // compared as clear text.
    const QString damaged = "pbkdf2-sha256$100000$zz$" + QString(64, u'0');
    Store("Settings/ServicePassword", damaged);
    AppFixture f;
    PasswordAnswerer answerer;
    // The wrong password is typed here, yet the box must carry the text about the damaged setting
    // and not "Wrong password!".
    answerer.Arm(Answer::Wrong);
    f.Frame().Action(cmd::kViewStyleDevelopment)->trigger();
    QVERIFY(answerer.seen);
    QCOMPARE(f.app->Session().viewStyle, 1);
    QCOMPARE(f.boxes.texts, QStringList{QString::fromLatin1(kDamagedServicePasswordText)});
    QVERIFY(f.boxes.texts[0].contains(QStringLiteral("quorvelctl set-service-password")));
  }

  void pathsOpensTheFolderDialogAndCancelStoresNothing() {
    AppFixture f;
    QAction* paths = f.Frame().Action(cmd::kPaths);
    QVERIFY(paths != nullptr);
    QVERIFY(paths->isEnabled());
    QCOMPARE(paths->text(), QStringLiteral("Pfade"));
    QString title;
    // Runs inside the event loop of the dialog that trigger() opens below; unless something closes
    // it there, trigger() would not return. If no dialog opens, the title stays empty and the
    // comparison fails.
    QTimer::singleShot(0, [&] {
      if (QWidget* dlg = QApplication::activeModalWidget()) {
        title = dlg->windowTitle();
        dlg->close();
      }
    });
    paths->trigger();
    QCOMPARE(title, QStringLiteral("Pfade"));
    QVERIFY(f.boxes.texts.isEmpty());
    QVERIFY(testing::StoredKeys().isEmpty());
  }

  void menuTextsAndCommandNumbers() {
    AppFixture f;
    // Plain numbers instead of the cmd constants, so that changing a constant is noticed here.
    const struct {
      int id;
      const char* text;
    } kItems[] = {
        {32776, "&Entwicklung"},
        {32777, "&Service"},
        {32778, "&Produktion"},
        {32779, "P&räsentation"},
        {32773, "Gerät programmieren..."},
        {32775, "Einstellungen im Gerät speichern..."},
        {32784, "Von externem Flash &hochladen..."},
        {57603, "S&peichern"},
        {131, "&Fenster..."},
    };
    for (const auto& item : kItems) {
      QAction* a = f.Frame().Action(item.id);
      // Ends the case with the item's text in the message, before a missing action would be
      // dereferenced.
      QVERIFY2(a != nullptr, item.text);
      QCOMPARE(a->text(), QString::fromUtf8(item.text));
    }
    // Device window commands wait for a window whose panes take them.
    QVERIFY(!f.Frame().Action(cmd::kProgramDevice)->isEnabled());
    QVERIFY(!f.Frame().Action(cmd::kFileClose)->isEnabled());
  }

  void applicationLooks() {
    AppFixture f;
    for (const AppLook& look : kAppLooks) {
      f.Frame().Action(look.id)->trigger();
      QCOMPARE(f.Frame().ApplicationLook(), look.id);
      QCOMPARE(Stored("Workspace/ApplicationLook").toInt(), look.id);
      // Compared in lower case, because only the name of the style matters and not its spelling.
      QCOMPARE(QApplication::style()->name().toLower(), QString::fromLatin1(look.style).toLower());
      // Exactly one item may be ticked, so the one chosen before must have lost its mark.
      for (const AppLook& other : kAppLooks)
        QCOMPARE(f.Frame().Action(other.id)->isChecked(), other.id == look.id);
    }
    QVERIFY(QApplication::overrideCursor() == nullptr);  // the wait cursor is gone again

    // An id the menu does not offer shows the family look in the palette chosen last.
    f.Frame().OnApplicationLook(216);
    const QColor black = QApplication::palette().color(QPalette::Window);
    f.Frame().OnApplicationLook(210);
    f.Frame().OnApplicationLook(212);
    QCOMPARE(QApplication::palette().color(QPalette::Window), black);
    QCOMPARE(Stored("Workspace/ApplicationLook").toInt(), 212);
    // 212 is in effect and stored, but has no menu item, so none may be ticked.
    for (const AppLook& other : kAppLooks) QVERIFY(!f.Frame().Action(other.id)->isChecked());
  }

  // In every look disabled text stands out less from its background than enabled text does, and
  // can still be read.
  void everyLookDimsTheDisabledState() {
    AppFixture f;
    // The distance in lightness, from 0 for the same lightness to 1 for black on white. It ignores
    // hue, so two colours that differ in hue alone count as having no contrast.
    auto contrast = [](const QColor& a, const QColor& b) {
      return std::abs(a.lightnessF() - b.lightnessF());
    };
    const std::pair<QPalette::ColorRole, QPalette::ColorRole> kPairs[] = {
        {QPalette::WindowText, QPalette::Window},
        {QPalette::ButtonText, QPalette::Button},
        {QPalette::Text, QPalette::Base}};
    for (const AppLook& look : kAppLooks) {
      f.Frame().OnApplicationLook(look.id);
      const QPalette p = QApplication::palette();
      for (auto [fore, back] : kPairs) {
        const double enabled =
            contrast(p.color(QPalette::Active, fore), p.color(QPalette::Active, back));
        // Takes the background from the disabled group too, as a look may change both. If enabled
        // text differs by 0.9, a disabled difference of 0.5 passes, while 0.9 (not dimmed) and 0.1
        // (hardly readable) fail.
        const double disabled =
            contrast(p.color(QPalette::Disabled, fore), p.color(QPalette::Disabled, back));
        const QByteArray what = QByteArray(look.label) + " role " + QByteArray::number(fore);
        QVERIFY2(disabled < enabled, what.constData());
        QVERIFY2(disabled > 0.15, what.constData());
      }
    }
    // Style and palette belong to the application object, which all cases share, so the look is
    // put back for those that follow.
    f.Frame().OnApplicationLook(210);
  }

  void storedLookIsAppliedAtStart() {
    // Stored before the start, because the case is about the frame picking the look up without any
    // command.
    Store("Workspace/ApplicationLook", 205);
    AppFixture f;
    QCOMPARE(f.Frame().ApplicationLook(), 205);
    QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("windows"));
    QVERIFY(f.Frame().Action(205)->isChecked());
  }

  // Unticking a button hides it on the toolbar only, and the choice survives a restart.
  void customizeToolbarHidesButtonsAndRemembersThem() {
    {
      // The block ends this run before the next fixture is built, so the second frame can know the
      // choice only from the settings.
      AppFixture f;
      AnswerCustomizeDialog({{QStringLiteral("Speichern"), false},
                             {QStringLiteral("Gerät programmieren..."), false}});
      f.Frame().Action(cmd::kCustomizeToolbar)->trigger();
      QVERIFY(!f.Frame().ToolBarAction(cmd::kFileSave)->isVisible());
      QVERIFY(!f.Frame().ToolBarAction(cmd::kProgramDevice)->isVisible());
      QVERIFY(f.Frame().ToolBarAction(cmd::kAppAbout)->isVisible());
      QVERIFY(f.Frame().Action(cmd::kFileSave)->isVisible());  // the menu item stays
      QWidget* saveButton =
          f.Frame().StandardToolBar()->widgetForAction(f.Frame().ToolBarAction(cmd::kFileSave));
      // The toolbar updates its buttons later than their actions, so the button is waited for. A
      // toolbar that keeps no widget for a hidden action is right as well.
      QTRY_VERIFY(saveButton == nullptr || !saveButton->isVisible());
      QVERIFY(f.boxes.texts.isEmpty());
    }
    AppFixture again;
    QVERIFY(!again.Frame().ToolBarAction(cmd::kFileSave)->isVisible());
    QVERIFY(again.Frame().ToolBarAction(cmd::kAppAbout)->isVisible());
    QStringList ticked;
    // An empty answer cancels the dialog, so this run only reads which boxes are ticked and
    // changes nothing.
    AnswerCustomizeDialog({}, &ticked);
    again.Frame().Action(cmd::kCustomizeToolbar)->trigger();
    QVERIFY(!ticked.contains(QStringLiteral("Speichern")));
    QVERIFY(ticked.contains(QStringLiteral("Info über Quorvel...")));
  }

  // A toolbar button does what its menu item does and is enabled when that is.
  void toolbarButtonsFollowTheirCommands() {
    AppFixture f;
    bool shown = false;
    // Closes whatever dialog opens, so that trigger() returns even if it is the wrong one; the
    // type is noted first and checked afterwards.
    testing::WhenModalDialogOpens([&shown](QWidget* modal) {
      shown = qobject_cast<CAboutDlg*>(modal) != nullptr;
      modal->close();
    });
    f.Frame().ToolBarAction(cmd::kAppAbout)->trigger();
    QVERIFY(shown);
    QVERIFY(!f.Frame().ToolBarAction(cmd::kProgramDevice)->isEnabled());
    // Toolbar and menu have separate action objects. Enabling the menu's must carry over to the
    // toolbar's without a further call.
    f.Frame().Action(cmd::kProgramDevice)->setEnabled(true);
    QVERIFY(f.Frame().ToolBarAction(cmd::kProgramDevice)->isEnabled());
  }

  // Choices that cannot be stored are applied for this run and reported, not lost in silence.
  void unwritableSettingsAreReported() {
    AppFixture f;
    // Set up after the fixture, so the start reads its settings as usual and only the writes that
    // follow fail.
    UnwritableSettings readOnly;
    PasswordAnswerer answerer;
    answerer.Arm(Answer::Right);
    f.Frame().OnViewStyle(cmd::kViewStyleDevelopment);
    // The new style holds for this run although storing it failed.
    QCOMPARE(f.app->Session().viewStyle, 0);
    QCOMPARE(f.boxes.texts.size(), 1);
    QVERIFY(f.boxes.texts[0].startsWith(QStringLiteral("Die Einstellung konnte nicht")));
    QVERIFY(f.boxes.texts[0].contains(SettingsFileName()));

    f.Frame().OnApplicationLook(216);
    QCOMPARE(f.Frame().ApplicationLook(), 216);
    // Each failed choice reports once, so the count goes from 1 for the style to 2 for the look
    // and 3 for the toolbar.
    QCOMPARE(f.boxes.texts.size(), 2);

    AnswerCustomizeDialog({{QStringLiteral("Speichern"), false}});
    f.Frame().Action(cmd::kCustomizeToolbar)->trigger();
    QCOMPARE(f.boxes.texts.size(), 3);
    // Puts the shared look back for later cases. It comes after the last count, which a report
    // from this call would otherwise upset.
    f.Frame().OnApplicationLook(210);
  }

  void aboutBox() {
    CAboutDlg dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Informationen zu Quorvel"));
    // The version may stand in any label of the dialog, but as that label's whole text.
    bool found = false;
    for (auto* label : dlg.findChildren<QLabel*>())
      found |= label->text() == QStringLiteral("Quorvel, Version 1.0");
    QVERIFY(found);
  }
};

QTEST_MAIN(MainFrameTest)
#include "main_frame_test.moc"
