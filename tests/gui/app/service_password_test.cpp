/*
 * Checks how the service password is derived, stored, compared and replaced. Some tests hand a
 * stored text straight to the comparing functions; others go through the settings, where StoreRaw
 * and ReadRaw reach the key directly and so bypass the code under test. A stored text is either a
 * digest of four fields joined by '$', a clear text compared as it stands, or damaged, in which
 * case no entry matches. The settings are cleared before every test and every data row, so each
 * begins with nothing stored and the factory digest in force.
 */
#include <QSettings>
#include <QtTest>
#include <sstream>

#include "gui/app/GuiTestEnv.h"
#include "settings/ServicePassword.h"
#include "settings/SettingsKeys.h"

using namespace quorvel;

namespace {

void StoreRaw(const QString& value) {
  QSettings s(settings::kOrganization, settings::kApplication);
  s.setValue(QStringLiteral("Settings/ServicePassword"), value);
}

// Returns the QVariant and not a string, so that a caller can tell a missing key, which is
// invalid, from one stored with an empty value.
QVariant ReadRaw() {
  QSettings s(settings::kOrganization, settings::kApplication);
  return s.value(QStringLiteral("Settings/ServicePassword"));
}

}  // namespace

class ServicePasswordTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { testing::ClearSettings(); }

  // Published PBKDF2-HMAC-SHA256 vectors (RFC 7914, section 11).
  void pbkdf2MatchesPublishedVectors_data() {
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("expectedHex");
    // SHA-256 gives 32 bytes at a time, so a key of 64 bytes needs two blocks. The first line of
    // hex is block one and the second is block two, which also tests the block counter.
    QTest::newRow("one iteration, two blocks")
        << QByteArray("passwd") << QByteArray("salt") << 1
        << QByteArray(
               "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
               "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    QTest::newRow("80000 iterations")
        << QByteArray("Password") << QByteArray("NaCl") << 80000
        << QByteArray(
               "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
               "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
  }
  void pbkdf2MatchesPublishedVectors() {
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, expectedHex);
    // 64 bytes make the 128 hex digits of the table. The 20 bytes asked for next make 40 digits
    // and end inside the first block, which tests the cutting.
    QCOMPARE(Pbkdf2Sha256(password, salt, iterations, 64).toHex(), expectedHex);
    // A shorter key is the prefix of the longer one.
    QCOMPARE(Pbkdf2Sha256(password, salt, iterations, 20).toHex(), expectedHex.left(40));
  }

  void storedFormIsASaltedDigest() {
    const QString a = MakeServicePasswordDigest(QStringLiteral("geheim"));
    const QString b = MakeServicePasswordDigest(QStringLiteral("geheim"));
    QVERIFY(a != b);  // a fresh salt every time
    // The fields are the scheme, the iteration count, the salt and the digest. The last two are in
    // hex, hence two characters per byte below.
    const QStringList fields = a.split(u'$');
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields[0], QStringLiteral("pbkdf2-sha256"));
    QCOMPARE(fields[1].toInt(), kServicePasswordIterations);
    QCOMPARE(fields[2].size(), 2 * kServicePasswordSaltBytes);
    QCOMPARE(fields[3].size(), 2 * kServicePasswordDigestBytes);
    // This cannot fail by chance, since "geheim" has letters that are not hex digits.
    QVERIFY(!a.contains(QStringLiteral("geheim")));
    QVERIFY(ServicePasswordMatches(QStringLiteral("geheim"), a));
    // Both texts match although their salts differ, so the salt must be taken from the stored
    // text.
    QVERIFY(ServicePasswordMatches(QStringLiteral("geheim"), b));
  }

  void factoryDigestIsTheFactoryPassword() {
    const QString factory = QString::fromLatin1(kDefaultServicePasswordDigest);
    // Parsed first, so that a malformed constant shows up as such and not as a wrong password.
    QVERIFY(ParseServicePasswordDigest(factory).has_value());
    QVERIFY(ServicePasswordMatches(QStringLiteral("QUILTAR-4725"), factory));
    QVERIFY(!ServicePasswordMatches(QStringLiteral("quiltar-4725"), factory));
    // The entry is compared as typed: a trailing space is not trimmed away.
    QVERIFY(!ServicePasswordMatches(QStringLiteral("QUILTAR-4725 "), factory));
    QVERIFY(!ServicePasswordMatches(QString(), factory));
  }

  void matching_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<bool>("matches");
    // A given salt makes the digest the same in each run, and ten iterations keep the comparisons
    // quick.
    const QString digest =
        MakeServicePasswordDigest(QStringLiteral("Geheim-1"), "0123456789abcdef", 10);
    QTest::newRow("digest, right") << digest << "Geheim-1" << true;
    QTest::newRow("digest, other case") << digest << "geheim-1" << false;
    // This row would match if a digest were also compared as clear text.
    QTest::newRow("digest, the digest text itself") << digest << digest << false;
    QTest::newRow("clear text kept from an old installation") << "Alt-99"
                                                              << "Alt-99" << true;
    QTest::newRow("clear text, other case") << "Alt-99"
                                            << "alt-99" << false;
    // This row and the next catch a comparison that stops at the end of the shorter text.
    QTest::newRow("clear text, prefix") << "Alt-99"
                                        << "Alt-9" << false;
    QTest::newRow("clear text, longer") << "Alt-99"
                                        << "Alt-990" << false;
    QTest::newRow("non-ASCII clear text")
        << QString::fromUtf8("Grün") << QString::fromUtf8("Grün") << true;
  }
  void matching() {
    QFETCH(QString, stored);
    QFETCH(QString, entered);
    QFETCH(bool, matches);
    QCOMPARE(ServicePasswordMatches(entered, stored), matches);
    // Holds for the rows that do not match too: a wrong entry is not a damaged setting.
    QVERIFY(!ServicePasswordDamaged(stored));
  }

  // A value that begins as a digest but cannot be read is a damaged setting, never a clear-text
  // password; so is one whose iteration count would hold the window for seconds.
  void damagedDigest_data() {
    QTest::addColumn<QString>("stored");
    // 64 hex digits make 32 bytes, the length of a SHA-256 result.
    const QString zeros(64, u'0');
    QTest::newRow("bad salt hex") << "pbkdf2-sha256$10$zz$" + zeros;
    QTest::newRow("digest cut short") << "pbkdf2-sha256$10$00$" + zeros.left(10);
    // Only three fields are left, because the salt is gone together with its '$'.
    QTest::newRow("missing field") << "pbkdf2-sha256$10$" + zeros;
    QTest::newRow("count not a number") << "pbkdf2-sha256$many$00$" + zeros;
    QTest::newRow("absurd count") << "pbkdf2-sha256$999999999$00$" + zeros;
    QTest::newRow("ten million iterations") << "pbkdf2-sha256$10000000$00$" + zeros;
    QTest::newRow("just above the limit")
        << QStringLiteral("pbkdf2-sha256$%1$00$").arg(kServicePasswordMaxIterations + 1) + zeros;
    // An empty or blank value is a damaged setting and not a missing one, so it does not bring
    // back the factory password.
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << " \t ";
  }
  void damagedDigest() {
    QFETCH(QString, stored);
    QVERIFY(ServicePasswordDamaged(stored));
    // Entering the stored text itself would succeed if an unreadable digest were treated as clear
    // text.
    QCOMPARE(CheckServicePasswordAgainst(stored, stored), PasswordCheck::Damaged);
    QCOMPARE(CheckServicePasswordAgainst(QStringLiteral("x"), stored), PasswordCheck::Damaged);
    QCOMPARE(CheckServicePasswordAgainst(QString(), stored), PasswordCheck::Damaged);
    StoreRaw(stored);
    QCOMPARE(CheckServicePasswordSetting(stored), PasswordCheck::Damaged);
  }

  // Lines of the settings file as a hand edit or a damaged disk leaves them: each reads as an empty
  // text through a plain string conversion, and none may let an empty password in.
  void settingThatIsNoTextIsDamaged_data() {
    QTest::addColumn<QByteArray>("line");
    // QSettings reads unquoted commas as a list of strings, so the value is not a text.
    QTest::newRow("a list") << QByteArray("ServicePassword=a, b, c");
    QTest::newRow("empty") << QByteArray("ServicePassword=");
    QTest::newRow("undecodable variant") << QByteArray("ServicePassword=@Variant(\\0\\x1)");
  }
  void settingThatIsNoTextIsDamaged() {
    QFETCH(QByteArray, line);
    // QSettings names the file, and the test then writes the line by hand, since setValue would
    // quote or escape the value.
    const QString path = QSettings(settings::kOrganization, settings::kApplication).fileName();
    {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write("[Settings]\n" + line + "\n");
    }
    // An empty entry would equal the failed conversion, and "a, b, c" would equal the list joined
    // again. Neither may match, and the factory password must not step in either.
    QCOMPARE(CheckServicePasswordSetting(QString()), PasswordCheck::Damaged);
    QCOMPARE(CheckServicePasswordSetting(QStringLiteral("a, b, c")), PasswordCheck::Damaged);
    QVERIFY(!CheckServicePassword(QStringLiteral("QUILTAR-4725")));
  }

  void theFileHoldingTheDigestIsTheOwnersAlone() {
    StoreRaw(QStringLiteral("x"));  // the file exists with the usual permissions first
    std::istringstream in("Neu-2024\n");
    std::ostringstream err;
    QCOMPARE(SetServicePasswordFromStream(in, err), 0);
    const QString path = QSettings(settings::kOrganization, settings::kApplication).fileName();
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // QFile::permissions also reports the rights of the current user in flags of their own. The
    // mask drops them, leaving only owner, group and others to compare.
    const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                     QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                     QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFile::permissions(path) & all, owner);
    // Another setting written later keeps the file the owner's.
    {
      QSettings s(settings::kOrganization, settings::kApplication);
      // QSettings can save by putting a new file in place of the old one, so the restricted
      // permissions have to survive an unrelated write.
      s.setValue(QStringLiteral("Settings/ViewStyle"), 2);
    }
    QCOMPARE(QFile::permissions(path) & all, owner);
    QVERIFY(CheckServicePassword(QStringLiteral("Neu-2024")));
  }

  void checkUsesSettingOrFactoryDigest() {
    QVERIFY(CheckServicePassword(QStringLiteral("QUILTAR-4725")));
    QVERIFY(testing::StoredKeys().isEmpty());  // reading creates nothing
    StoreRaw(QStringLiteral("Klartext"));
    QVERIFY(CheckServicePassword(QStringLiteral("Klartext")));
    // Any stored password, even in clear text, puts the factory one out of force.
    QVERIFY(!CheckServicePassword(QStringLiteral("QUILTAR-4725")));
    StoreRaw(MakeServicePasswordDigest(QStringLiteral("Neu"), "salzsalz", 10));
    QVERIFY(CheckServicePassword(QStringLiteral("Neu")));
  }

  void setFromStream_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("password");  // what matches afterwards; empty: nothing stored
    QTest::newRow("one line") << QByteArray("Neu-2024\n") << 0 << "Neu-2024";
    // A '\r' left at the end would become part of the password, and "Neu-2024" would no longer
    // match.
    QTest::newRow("CRLF line end") << QByteArray("Neu-2024\r\n") << 0 << "Neu-2024";
    QTest::newRow("no line end") << QByteArray("Neu-2024") << 0 << "Neu-2024";
    QTest::newRow("only the first line") << QByteArray("eins\nzwei\n") << 0 << "eins";
    QTest::newRow("UTF-8") << QByteArray("Grün\n") << 0 << QString::fromUtf8("Grün");
    QTest::newRow("empty line") << QByteArray("\n") << 1 << QString();
    QTest::newRow("no input") << QByteArray() << 1 << QString();
  }
  void setFromStream() {
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, password);
    std::istringstream in(input.toStdString());
    std::ostringstream err;
    QCOMPARE(SetServicePasswordFromStream(in, err), exitCode);
    // A refused input must leave a message and store nothing. The row ends here, as there is no
    // new password to check.
    if (exitCode != 0) {
      QVERIFY(!err.str().empty());
      QVERIFY(!ReadRaw().isValid());  // the old (factory) password stays
      return;
    }
    QVERIFY(err.str().empty());
    const QString stored = ReadRaw().toString();
    // Shows that the password was stored as a digest; a clear text would pass the check below just
    // as well.
    QVERIFY(ParseServicePasswordDigest(stored).has_value());
    QVERIFY(!stored.contains(password));
    QVERIFY(CheckServicePassword(password));
    QVERIFY(!CheckServicePassword(QStringLiteral("QUILTAR-4725")));
  }
};

// Hashing and settings need only a QCoreApplication, so no display is required.
QTEST_GUILESS_MAIN(ServicePasswordTest)
#include "service_password_test.moc"
