/*
 * Turns the argument list into a checked CommandLine or one line of error text, without printing
 * or exiting. DefineCommandLine holds the one option set behind both parsing and the help text, so
 * the two cannot drift apart. Parsing first drops Qt's platform option through
 * WithoutQtPlatformArguments, while DisplayAvailable looks for that same option and therefore
 * needs the list before it is filtered.
 */
#include "gui/app/CommandLine.h"

#include <QCommandLineParser>

#include "devices/DeviceCatalogue.h"
#include "sim/SimDevice.h"

namespace quorvel {
namespace {
constexpr char kSimulate[] = "simulate";
constexpr char kScreenshot[] = "screenshot";
constexpr char kQuitAfter[] = "quit-after";

bool IsQtPlatformOption(const QString& argument) {
  return argument == QLatin1String("-platform") || argument == QLatin1String("--platform");
}
}  // namespace

void DefineCommandLine(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      QStringLiteral("Quorvel: development, service and production tool for the PALVA Motion, "
                     "Biocide Sensor and VOQ devices."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption({QLatin1String(kSimulate),
                    QStringLiteral("Connect to a simulated device of FAMILY (%1) instead of USB.")
                        .arg(QString::fromStdString(FamilyKeyList(", "))),
                    QStringLiteral("FAMILY")});
  parser.addOption({QLatin1String(kScreenshot),
                    QStringLiteral("Write a PNG of the main window to FILE when --quit-after "
                                   "ends the program."),
                    QStringLiteral("FILE")});
  parser.addOption({QLatin1String(kQuitAfter),
                    QStringLiteral("End the program after MS milliseconds (exit code 0)."),
                    QStringLiteral("MS")});
  parser.addPositionalArgument(QStringLiteral("file"),
                               QStringLiteral("Measurement files (.mts) to open in the viewer."),
                               QStringLiteral("[file...]"));
}

CommandLineResult ParseCommandLine(const QStringList& arguments, CommandLine& out, QString& error) {
  QCommandLineParser parser;
  DefineCommandLine(parser);
  // parse() only records errors, whereas process() would print them and end the program. Qt's
  // platform option is not defined on this parser, so leaving it in would be reported as an
  // unknown option.
  if (!parser.parse(WithoutQtPlatformArguments(arguments))) {
    error = parser.errorText();
    return CommandLineResult::Error;
  }
  // Help and version win over bad values: '--help --simulate nonsense' returns HelpShown with
  // 'out' and 'error' untouched.
  if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
    return CommandLineResult::HelpShown;
  if (parser.isSet(QStringLiteral("version"))) return CommandLineResult::VersionShown;

  out = CommandLine{};
  if (parser.isSet(QLatin1String(kSimulate))) {
    out.simulate = parser.value(QLatin1String(kSimulate));
    if (!ParseSimFamily(out.simulate.toStdString())) {
      error = QStringLiteral("unknown family '%1' for --simulate (%2)")
                  .arg(out.simulate, QString::fromStdString(FamilyKeyList(", ")));
      return CommandLineResult::Error;
    }
  }
  // Must come before the screenshot check, which reads quitAfterMs and takes -1 to mean that the
  // option was absent. '--quit-after 0' passes both checks; 'abc' or a number too large for int
  // clears ok.
  if (parser.isSet(QLatin1String(kQuitAfter))) {
    bool ok = false;
    out.quitAfterMs = parser.value(QLatin1String(kQuitAfter)).toInt(&ok);
    if (!ok || out.quitAfterMs < 0) {
      error = QStringLiteral("--quit-after needs a number of milliseconds >= 0");
      return CommandLineResult::Error;
    }
  }
  if (parser.isSet(QLatin1String(kScreenshot))) {
    out.screenshot = parser.value(QLatin1String(kScreenshot));
    if (out.quitAfterMs < 0) {
      error = QStringLiteral("--screenshot needs --quit-after MS");
      return CommandLineResult::Error;
    }
  }
  out.files = parser.positionalArguments();
  return CommandLineResult::Ok;
}

QString CommandLineHelpText() {
  QCommandLineParser parser;
  DefineCommandLine(parser);
  return parser.helpText();
}

QStringList WithoutQtPlatformArguments(const QStringList& arguments) {
  QStringList kept;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    // Index 0 is the program name and is kept whatever it says. {quorvel, -platform, offscreen,
    // a.mts} becomes {quorvel, a.mts}; a trailing -platform without a value just ends the loop.
    if (i > 0 && IsQtPlatformOption(arguments[i])) {
      ++i;  // and its value
      continue;
    }
    kept << arguments[i];
  }
  return kept;
}

bool DisplayAvailable(const QStringList& arguments, const QString& display,
                      const QString& waylandDisplay, const QString& qpaPlatform) {
  if (!display.isEmpty() || !waylandDisplay.isEmpty() || !qpaPlatform.isEmpty()) return true;
  // The bound demands a value after the option: {quorvel, -platform} gives false, {quorvel,
  // -platform, offscreen} gives true.
  for (qsizetype i = 1; i + 1 < arguments.size(); ++i)
    if (IsQtPlatformOption(arguments[i])) return true;
  return false;
}

}  // namespace quorvel
