// The program's command line: quorvel [--simulate FAMILY] [--screenshot FILE --quit-after MS]
// [FILE...]. Each file is a measurement file the viewer opens at start.
#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace quorvel {

struct CommandLine {
  QString simulate;    // a family key, empty for the USB backend
  QString screenshot;  // PNG of the main window, written just before quitting
  int quitAfterMs = -1;
  QStringList files;  // measurement files to open
};

enum class CommandLineResult { Ok, Error, HelpShown, VersionShown };

// Defines the options on 'parser' (help and version included).
void DefineCommandLine(QCommandLineParser& parser);
// Parses 'arguments' (program name first). On Error 'error' holds one line for stderr; help and
// version are reported, not printed.
CommandLineResult ParseCommandLine(const QStringList& arguments, CommandLine& out, QString& error);
// The text --help prints.
QString CommandLineHelpText();

// Every complaint about the command line starts with this and ends the program with this code.
inline constexpr char kCommandLinePrefix[] = "quorvel: ";
inline constexpr int kExitUsage = 2;

// Whether the GUI has somewhere to draw: an X or Wayland display, or a Qt platform named in the
// environment (QT_QPA_PLATFORM) or on the command line (-platform NAME). Without one, creating the
// application object aborts.
bool DisplayAvailable(const QStringList& arguments, const QString& display,
                      const QString& waylandDisplay, const QString& qpaPlatform);
// Qt's own "-platform NAME" taken out, which QApplication reads from the same command line.
QStringList WithoutQtPlatformArguments(const QStringList& arguments);

}  // namespace quorvel
