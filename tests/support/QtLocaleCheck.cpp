// Linked into every Qt Test program: QCoreApplication has set the locale from the environment by
// the time startup functions run; a locale asked for and missing stops the program.
#include <QCoreApplication>
#include <QtGlobal>

#include "support/LocaleFromEnvironment.h"

namespace {

void RefuseAMissingLocale() {
  if (const std::string problem = quorvel::testing::LocaleProblem(); !problem.empty())
    qFatal("%s", problem.c_str());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(RefuseAMissingLocale)
