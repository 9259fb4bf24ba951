/*
 * Checks that installing Qt's translations for a locale changes the captions of standard dialog
 * buttons, and that a locale without a catalogue makes the install return false.
 */
#include <QDialogButtonBox>
#include <QPushButton>
#include <QtTest>

#include "gui/app/QtTranslations.h"

using namespace quorvel;

class QtTranslationsTest : public QObject {
  Q_OBJECT

 private slots:
  // Standard buttons are Qt's texts, not ours: a German desktop must see them in German.
  void standardButtonsSpeakGerman() {
    QVERIFY(InstallQtTranslations(*QCoreApplication::instance(),
                                  QLocale(QLocale::German, QLocale::Germany)));
    // Built after the install, so its captions are looked up with the translator in place.
    QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
    // Captions can carry a mnemonic marker; stripping it lets "&Ja" match "Ja".
    QCOMPARE(box.button(QDialogButtonBox::Yes)->text().remove(QLatin1Char('&')), "Ja");
    QCOMPARE(box.button(QDialogButtonBox::No)->text().remove(QLatin1Char('&')), "Nein");
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), "Abbrechen");
  }

  void aLanguageWithoutCatalogueKeepsQtsOwnTexts() {
    QVERIFY(!InstallQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::Zulu)));
  }
};

QTEST_MAIN(QtTranslationsTest)
#include "qt_translations_test.moc"
