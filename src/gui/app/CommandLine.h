// The program's command line: quorvel [--simulate FAMILY] [--screenshot FILE --quit-after MS]
// [FILE...]. File names are accepted and ignored: nothing is opened at start.
#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace quorvel {

struct CommandLine {
  QString simulate;    // a family key, empty for the USB backend
  QString screenshot;  // PNG of the main window, written just before quitting
  int quitAfterMs = -1;
  QStringList ignoredFiles;
};

enum class CommandLineResult { Ok, Error, HelpShown, VersionShown };

// Defines the options on 'parser' (help and version included).
void DefineCommandLine(QCommandLineParser& parser);
// Parses 'arguments' (program name first). On Error 'error' holds one line for stderr; help and
// version are reported, not printed.
CommandLineResult ParseCommandLine(const QStringList& arguments, CommandLine& out, QString& error);

}  // namespace quorvel
