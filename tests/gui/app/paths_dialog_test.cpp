// "Pfade" with real widgets: the folder chooser answered by the test, the settings file of a fresh
// installation, and a simulated VOQ whose update dialog must find what was chosen. Run with
// QUORVEL_SCREENSHOTS=DIR to keep the picture of the dialog.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <fstream>

#include "gui/app/AppFixture.h"
#include "gui/app/GuiTestEnv.h"
#include "gui/app/MainFrame.h"
#include "gui/app/PathsDlg.h"
#include "gui/base/AppSettings.h"
#include "gui/base/CommandIds.h"
#include "gui/firmware/FirmwareDialogIds.h"
#include "gui/firmware/UpdateFirmwareDlg.h"
#include "settings/SettingsKeys.h"
#include "sim/SimBackend.h"

namespace quorvel::testing {
namespace {

QString Key(const char* key) {
  return QStringLiteral("Settings/") + QLatin1String(key);
}

void Store(const char* key, const QString& value) {
  QSettings s(settings::kOrganization, settings::kApplication);
  s.setValue(Key(key), value);
  s.sync();
}

QVariant Stored(const char* key) {
  QSettings s(settings::kOrganization, settings::kApplication);
  return s.value(Key(key));
}

// File names are what the dialogs judge versions by; the content is never read until a run.
void Touch(const QString& path) {
  std::ofstream(path.toStdString()) << ":00000001FF\n";
}

void ClickOk(QDialog& dlg) {
  dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}
void ClickCancel(QDialog& dlg) {
  dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
}

}  // namespace

class PathsDialogTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  QString Folder(const char* name) {
    QDir(dir_.path()).mkpath(QLatin1String(name));
    return dir_.filePath(QLatin1String(name));
  }

  // A chooser that answers 'answer' and remembers where it was asked to start.
  CPathsDlg::FolderChooser Answering(QString answer, QString* start = nullptr) {
    return [answer, start](QWidget*, const QString&, const QString& from) {
      if (start) *start = from;
      return answer;
    };
  }

 private slots:
  // The defaults live under the home folder: one of our own, so they are known to be missing.
  void initTestCase() { qputenv("HOME", dir_.path().toLocal8Bit()); }
  void init() { ClearSettings(); }

  void chosenVoqFolderIsWhatTheUpdateDialogOffers() {
    const QString voq = Folder("voq-files");
    Touch(voq + "/voq-2-3.hex");
    Touch(voq + "/voq-2-12.hex");
    Touch(voq + "/voq-2-9.HEX");
    SimBackend backend(SimFamily::VOQ, SteadyClock::Instance());
    RecordingMessageBoxes boxes;
    AppOptions options;
    options.backend = &backend;
    options.boxes = &boxes;
    options.startPolling = false;
    CQuorvelApp app(std::move(options));
    QVERIFY(app.InitInstance());
    CMainFrame& frame = *app.MainFrame();
    frame.PollTick();
    QTRY_VERIFY(frame.Action(cmd::kProgramDevice)->isEnabled());

    // Started before the folder was chosen: the dialog must not have kept the old one.
    QString start;
    frame.SetFolderChooser(Answering(voq, &start));
    QStringList marks;
    WhenModalDialogOpens([&marks](QWidget* modal) {
      auto* dlg = qobject_cast<CPathsDlg*>(modal);
      if (dlg == nullptr) return;
      marks << dlg->Mark(quorvel::Folder::VOQFirmware)->text();
      dlg->ChooseButton(quorvel::Folder::VOQFirmware)->click();
      marks << dlg->Mark(quorvel::Folder::VOQFirmware)->text();
      ClickOk(*dlg);
    });
    frame.Action(cmd::kPaths)->trigger();
    QCOMPARE(marks, (QStringList{QStringLiteral("nicht vorhanden"), QString()}));
    QCOMPARE(start, QDir::homePath() + "/ARVELON/Binaries/VOQ");
    QCOMPARE(StoredKeys(), QStringList{Key("VOQFirmwarePath")});
    QCOMPARE(Stored("VOQFirmwarePath").toString(), voq);
    QVERIFY(boxes.texts.isEmpty());

    frame.Action(cmd::kProgramDevice)->trigger();
    auto* update = qobject_cast<CUpdateFirmwareDlg*>(frame.Dialogs().FirmwareDialog());
    QVERIFY(update != nullptr);
    QCOMPARE(update->Text(fw_ids::kAvailableMain)->text(), QStringLiteral("VOQ 2.12"));
    QCOMPARE(QString::fromStdString(update->MainFirmware().path.string()), voq + "/voq-2-12.hex");
    QVERIFY(update->Button(fw_ids::kUpdateMain)->isEnabled());
    update->close();
  }

  // Cancel stores nothing, whatever the rows show; OK stores only the rows that changed.
  void cancelStoresNothingAndOkOnlyWhatChanged() {
    const QString pm = Folder("pm"), other = Folder("other");
    Store("PMFirmwarePath", pm);
    Store("CSFirmwarePath", R"(C:\ARVELON\Binaries\CS)");  // the Windows form stays as stored
    {
      CPathsDlg dlg(nullptr, Answering(other));
      QCOMPARE(dlg.FolderEdit(quorvel::Folder::PMFirmware)->text(), pm);
      QCOMPARE(dlg.FolderEdit(quorvel::Folder::CSFirmware)->text(),
               QStringLiteral(R"(C:\ARVELON\Binaries\CS)"));
      dlg.ChooseButton(quorvel::Folder::VOQFirmware)->click();
      dlg.StandardButton(quorvel::Folder::PMFirmware)->click();
      QCOMPARE(dlg.FolderEdit(quorvel::Folder::VOQFirmware)->text(), other);
      ClickCancel(dlg);
    }
    QCOMPARE(StoredKeys(), (QStringList{Key("CSFirmwarePath"), Key("PMFirmwarePath")}));
    QCOMPARE(Stored("PMFirmwarePath").toString(), pm);

    {
      // A chooser that is cancelled (empty answer) leaves the row alone.
      CPathsDlg dlg(nullptr, Answering(QString()));
      dlg.ChooseButton(quorvel::Folder::Measurements)->click();
      QVERIFY(dlg.StandardButton(quorvel::Folder::PMFirmware)->isEnabled());
      QVERIFY(!dlg.StandardButton(quorvel::Folder::Measurements)->isEnabled());
      ClickOk(dlg);
      QVERIFY(dlg.Saved());
    }
    QCOMPARE(StoredKeys(), (QStringList{Key("CSFirmwarePath"), Key("PMFirmwarePath")}));
    QCOMPARE(Stored("CSFirmwarePath").toString(), QStringLiteral(R"(C:\ARVELON\Binaries\CS)"));
  }

  void standardRemovesTheSetting() {
    const QString pm = Folder("pm");
    Store("PMFirmwarePath", pm);
    Store("Measurements", Folder("m"));
    CPathsDlg dlg;
    dlg.StandardButton(quorvel::Folder::PMFirmware)->click();
    QCOMPARE(dlg.FolderEdit(quorvel::Folder::PMFirmware)->text(),
             QDir::homePath() + "/ARVELON/Binaries/PM");
    QVERIFY(!dlg.StandardButton(quorvel::Folder::PMFirmware)->isEnabled());
    ClickOk(dlg);
    QCOMPARE(StoredKeys(), QStringList{Key("Measurements")});
    QCOMPARE(ReadFolder(quorvel::Folder::PMFirmware), QDir::homePath() + "/ARVELON/Binaries/PM");
  }

  void marksMissingFoldersAndFirmwareFoldersWithoutFirmware_data() {
    QTest::addColumn<int>("folder");
    QTest::addColumn<QString>("contents");  // "none": the folder is not made
    QTest::addColumn<QString>("mark");
    const int voq = int(quorvel::Folder::VOQFirmware);
    const int measurements = int(quorvel::Folder::Measurements);
    QTest::newRow("missing firmware folder") << voq << "none"
                                             << "nicht vorhanden";
    QTest::newRow("firmware folder without hex") << voq << "notes.txt"
                                                 << "keine Firmware";
    QTest::newRow("firmware folder with hex") << voq << "voq-1-2.hex"
                                              << "";
    QTest::newRow("a file, not a folder") << voq << "file"
                                          << "nicht vorhanden";
    QTest::newRow("missing measurement folder") << measurements << "none"
                                                << "nicht vorhanden";
    QTest::newRow("empty measurement folder") << measurements << ""
                                              << "";
  }
  void marksMissingFoldersAndFirmwareFoldersWithoutFirmware() {
    QFETCH(int, folder);
    QFETCH(QString, contents);
    QFETCH(QString, mark);
    QTemporaryDir root;
    QString path = root.filePath("f");
    if (contents == "file") {
      Touch(path);
    } else if (contents != "none") {
      QDir().mkpath(path);
      if (!contents.isEmpty()) Touch(path + "/" + contents);
    }
    const FolderSetting& setting = FolderSettingOf(quorvel::Folder(folder));
    Store(setting.key, path);
    CPathsDlg dlg;
    QCOMPARE(dlg.Mark(setting.folder)->text(), mark);
    // Typing a folder updates the mark at once.
    QLineEdit* edit = dlg.FolderEdit(setting.folder);
    edit->clear();
    QTest::keyClicks(edit, root.path());
    QCOMPARE(dlg.Mark(setting.folder)->text(),
             setting.firmware ? QStringLiteral("keine Firmware") : QString());
  }

  void screenshotWithOneMissingFolder() {
    // Every folder present and holding firmware but one.
    for (const FolderSetting& s : kFolderSettings) {
      const QString f = Folder(s.key);
      if (s.firmware) Touch(f + "/fw-1-0.hex");
      Store(s.key, f);
    }
    Store("VOQLightFrontendPath", dir_.filePath("VOQLightFE-gone"));
    CPathsDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    int marked = 0;
    for (const FolderSetting& s : kFolderSettings)
      if (!dlg.Mark(s.folder)->text().isEmpty()) ++marked;
    QCOMPARE(marked, 1);
    QCOMPARE(dlg.Mark(quorvel::Folder::VOQLightFrontend)->text(),
             QStringLiteral("nicht vorhanden"));
    // Nothing cut off: every row's label, folder and mark fit their widgets.
    for (QLabel* label : dlg.findChildren<QLabel*>())
      QVERIFY2(label->width() >= label->sizeHint().width() || label->wordWrap(),
               qPrintable(label->text()));
    for (QLineEdit* edit : dlg.findChildren<QLineEdit*>())
      QVERIFY2(edit->contentsRect().width() > edit->fontMetrics().horizontalAdvance(edit->text()),
               qPrintable(edit->text()));
    const QString shots = qEnvironmentVariable("QUORVEL_SCREENSHOTS");
    if (!shots.isEmpty()) {
      QDir().mkpath(shots);
      QVERIFY(dlg.grab().save(shots + "/paths-dialog-missing-folder.png"));
      // A fresh installation: every row at its default, none of them there.
      ClearSettings();
      CPathsDlg fresh;
      fresh.show();
      QVERIFY(QTest::qWaitForWindowExposed(&fresh));
      QVERIFY(fresh.grab().save(shots + "/paths-dialog-defaults.png"));
    }
  }

  void unwritableSettingsFileIsReported() {
    AppFixture f;
    const QString file = SettingsFileName();
    QFile::remove(file);
    QDir().mkpath(file);  // a folder where the file would be stops root as well
    f.Frame().SetFolderChooser(Answering(Folder("chosen")));
    WhenModalDialogOpens([](QWidget* modal) {
      auto* dlg = qobject_cast<CPathsDlg*>(modal);
      if (dlg == nullptr) return;
      dlg->ChooseButton(quorvel::Folder::Measurements)->click();
      ClickOk(*dlg);
    });
    f.Frame().Action(cmd::kPaths)->trigger();
    QDir().rmdir(file);
    QCOMPARE(f.boxes.texts.size(), 1);
    QVERIFY(f.boxes.texts[0].startsWith(QStringLiteral("Die Einstellung konnte nicht")));
    QVERIFY(f.boxes.texts[0].contains(file));
    // The message must not promise the folder for this run: readers see the default.
    QVERIFY(f.boxes.texts[0].endsWith(QStringLiteral("Die Ordner bleiben, wie sie waren.")));
    QCOMPARE(ReadFolder(quorvel::Folder::Measurements),
             dir_.path() + QStringLiteral("/ARVELON/Measurements"));
  }
};

}  // namespace quorvel::testing

QTEST_MAIN(quorvel::testing::PathsDialogTest)
#include "paths_dialog_test.moc"
