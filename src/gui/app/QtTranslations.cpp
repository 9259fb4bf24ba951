/*
 * Installs Qt's catalogue as a child of 'app', since installing a translator does not transfer its
 * ownership and it must outlive this call.
 */
#include "gui/app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace quorvel {

bool InstallQtTranslations(QCoreApplication& app, const QLocale& locale) {
  // "qt_LANG" bundles qtbase and the other modules' catalogues.
  auto* translator = new QTranslator(&app);
  if (!translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace quorvel
