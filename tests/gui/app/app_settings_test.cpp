/*
 * Checks what the settings functions return for stored, missing and freshly written values, using
 * a real QSettings store. Folder reads fall back to a default below the home directory and turn
 * Windows paths under the program's root into paths of this system. The view style and the look
 * are plain integers with defaults of their own. The tests share one persistent store, so it is
 * cleared before each of them and their order does not matter.
 */
#include <QDir>
#include <QSettings>
#include <QtTest>
#include <iterator>
#include <utility>

#include "gui/app/GuiTestEnv.h"
#include "gui/base/AppSettings.h"
#include "settings/FolderSettings.h"
#include "settings/SettingsKeys.h"

using namespace quorvel;

class AppSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { testing::ClearSettings(); }

  void mapsWindowsFolders_data() {
    QTest::addColumn<QString>("windows");
    QTest::addColumn<QString>("mapped");
    QTest::newRow("firmware folder") << R"(C:\ARVELON\Binaries\PM)"
                                     << "/home/t/ARVELON/Binaries/PM";
    // The root is matched without regard to case. The result takes the root's own upper-case
    // spelling, which matters on a case-sensitive file system, while the rest of the path keeps
    // its case.
    QTest::newRow("drive and root in other case") << R"(c:\arvelon\Measurements)"
                                                  << "/home/t/ARVELON/Measurements";
    QTest::newRow("the root itself") << R"(C:\ARVELON)"
                                     << "/home/t/ARVELON";
    QTest::newRow("trailing separator") << R"(C:\ARVELON\Binaries\VOQ\)"
                                        << "/home/t/ARVELON/Binaries/VOQ";
    // Without a drive only the separators change; the home directory is not put in front.
    QTest::newRow("relative Windows path") << R"(Binaries\VOQLight)"
                                           << "Binaries/VOQLight";
    // The root has to end at a separator or at the end of the path. A bare prefix comparison would
    // move this folder into the home directory.
    QTest::newRow("a folder that only starts like the root") << R"(C:\ARVELONX\fw)"
                                                             << R"(C:\ARVELONX\fw)";
    QTest::newRow("other drive stays") << R"(D:\fw)"
                                       << R"(D:\fw)";
    QTest::newRow("already a path of this system") << "/srv/fw/pm"
                                                   << "/srv/fw/pm";
    QTest::newRow("empty") << ""
                           << "";
  }
  void mapsWindowsFolders() {
    QFETCH(QString, windows);
    QFETCH(QString, mapped);
    QCOMPARE(MapWindowsFolder(windows, QStringLiteral("/home/t")), mapped);
  }

  void freshInstallationUsesDefaultsAndWritesNothing() {
    const QString root = QDir::homePath() + QStringLiteral("/ARVELON/");
    const struct {
      Folder folder;
      const char* standard;
    } kExpected[] = {
        {Folder::PMFirmware, "Binaries/PM"},
        {Folder::VOQFirmware, "Binaries/VOQ"},
        {Folder::VOQLightFirmware, "Binaries/VOQLight"},
        {Folder::VOQAtmosFirmware, "Binaries/VOQAtmos"},
        {Folder::CSFirmware, "Binaries/CS"},
        {Folder::VOQFrontend, "Binaries/VOQFE"},
        {Folder::VOQLightFrontend, "Binaries/VOQLightFE"},
        {Folder::Measurements, "Measurements"},
    };
    for (const auto& e : kExpected)
      QCOMPARE(ReadFolder(e.folder), root + QLatin1String(e.standard));
    QCOMPARE(ReadViewStyle(), 1);
    QCOMPARE(ReadApplicationLook(), 210);
    // Checked after all the reads, so a read that stored its default would show up here.
    QVERIFY(testing::StoredKeys().isEmpty());
  }

  // The folder rows come from the device catalogue: each family's main folder in row order, then
  // the front ends' (the VOQ Atmos shares the VOQ's), each captioned after its row.
  void folderRowsFollowTheCatalogue() {
    const std::pair<const char*, const char*> kExpected[] = {
        {"PMFirmwarePath", "PALVA Motion Firmware"},
        {"CSFirmwarePath", "Biocide Sensor Firmware"},
        {"VOQFirmwarePath", "VOQ Firmware"},
        {"VOQLightFirmwarePath", "VOQLight Firmware"},
        {"VOQAtmosFirmwarePath", "VOQ Atmos Firmware"},
        {"VOQFrontendPath", "VOQ Frontend Firmware"},
        {"VOQLightFrontendPath", "VOQLight Frontend Firmware"},
        {"Measurements", "Messungen"},
    };
    // QCOMPARE leaves the function when it fails, so the loop never indexes past the end of a
    // shorter table.
    QCOMPARE(kFolderSettings.size(), std::size(kExpected));
    for (std::size_t i = 0; i < std::size(kExpected); ++i) {
      QCOMPARE(kFolderSettings[i].key, kExpected[i].first);
      QCOMPARE(kFolderSettings[i].label, kExpected[i].second);
      // Compares addresses: the lookup by folder has to return this very row, which also catches
      // two rows with the same folder.
      QCOMPARE(&FolderSettingOf(kFolderSettings[i].folder), &kFolderSettings[i]);
    }
  }

  void storedValuesWin() {
    {
      QSettings s(settings::kOrganization, settings::kApplication);
      s.setValue(QStringLiteral("Settings/PMFirmwarePath"), QStringLiteral("/srv/fw/pm"));
      s.setValue(QStringLiteral("Settings/Measurements"), QStringLiteral(R"(C:\ARVELON\Logs)"));
      s.setValue(QStringLiteral("Settings/ViewStyle"), 7);
    }
    QCOMPARE(ReadFolder(Folder::PMFirmware), QStringLiteral("/srv/fw/pm"));
    QCOMPARE(ReadFolder(Folder::Measurements), QDir::homePath() + QStringLiteral("/ARVELON/Logs"));
    QCOMPARE(ReadViewStyle(), 7);  // accepted unchanged
  }

  void writesViewStyleAndLookWhereTheyAreRead() {
    // Neither value is a default (1 and 210), so a write that did nothing would fail below.
    QVERIFY(WriteViewStyle(3));
    QVERIFY(WriteApplicationLook(216));
    QCOMPARE(ReadViewStyle(), 3);
    QCOMPARE(ReadApplicationLook(), 216);
    // Looks at the raw keys, because a reader and a writer that agreed on a wrong key would pass
    // the checks above.
    QSettings s(settings::kOrganization, settings::kApplication);
    QCOMPARE(s.value(QStringLiteral("Settings/ViewStyle")).toInt(), 3);
    QCOMPARE(s.value(QStringLiteral("Workspace/ApplicationLook")).toInt(), 216);
  }
};

QTEST_GUILESS_MAIN(AppSettingsTest)
#include "app_settings_test.moc"
