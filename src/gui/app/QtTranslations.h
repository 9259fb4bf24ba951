// Qt's own texts (standard buttons, file dialogs, context menus) in the desktop's language: the
// tool's own texts are German already, and a German desktop must not answer "Yes/No/Cancel".
#pragma once

#include <QLocale>

class QCoreApplication;

namespace quorvel {

// Loads Qt's catalogue for 'locale' from Qt's translations folder and installs it on 'app'; false
// when none is there for that language (English then, as Qt's texts are written).
bool InstallQtTranslations(QCoreApplication& app, const QLocale& locale = QLocale());

}  // namespace quorvel
