// quorvel [--simulate FAMILY] [--screenshot FILE --quit-after MS] [FILE...]
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "gui/app/CommandLine.h"
#include "gui/app/QtTranslations.h"
#include "gui/app/QuorvelApp.h"
#include "gui/base/AppSettings.h"
#include "settings/SettingsKeys.h"
#include "settings/UsbIdSettings.h"
#include "sim/SimBackend.h"

#if defined(QUORVEL_HAVE_USB) && __has_include("usb/LibusbBackend.h")
#include "usb/LibusbBackend.h"
// Set only when the build enables USB and the header is really there. The code below tests this
// one macro, so the fallback class and the choice of backend always agree.
#define QUORVEL_GUI_USB 1
#endif

namespace {

#ifndef QUORVEL_GUI_USB
// Without USB support the poll finds nothing; the status bar says why.
class NoUsbBackend final : public quorvel::UsbBackend {
 public:
  quorvel::UsbOpenResult Open(quorvel::UsbInterface) override { return {}; }
};
#endif

constexpr int kExitScreenshotFailed = 1;
constexpr int kExitNoDisplay = 1;
constexpr char kVersion[] = "1.0";

// An unset variable gives a string for which isEmpty() holds, just as one set to nothing does.
QString Environment(const char* name) {
  return QString::fromLocal8Bit(qgetenv(name));
}

}  // namespace

int main(int argc, char* argv[]) {
  // The command line is read before anything needs a display, so --help and a mistyped option
  // work on a bare console.
  quorvel::CommandLine commandLine;
  // Declared outside the block because the display check and the start of the program still need
  // the parsed values after the console object is gone.
  QStringList arguments;
  {
    // Qt allows one application object at a time, so this one lives in its own block and is
    // destroyed before the QApplication is made.
    QCoreApplication console(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvel"));
    QCoreApplication::setApplicationVersion(QLatin1String(kVersion));
    arguments = QCoreApplication::arguments();
    QString error;
    switch (quorvel::ParseCommandLine(arguments, commandLine, error)) {
      case quorvel::CommandLineResult::HelpShown:
        std::fputs(qPrintable(quorvel::CommandLineHelpText()), stdout);
        return 0;
      case quorvel::CommandLineResult::VersionShown:
        std::printf("quorvel %s\n", kVersion);
        return 0;
      case quorvel::CommandLineResult::Error:
        std::fprintf(stderr, "%s%s\n", quorvel::kCommandLinePrefix, qPrintable(error));
        return quorvel::kExitUsage;
      case quorvel::CommandLineResult::Ok:
        break;
    }
  }
  // Checked beforehand because QApplication aborts the process when its platform plugin cannot
  // reach a display; this way the user gets a message and an exit code.
  if (!quorvel::DisplayAvailable(arguments, Environment("DISPLAY"), Environment("WAYLAND_DISPLAY"),
                                 Environment("QT_QPA_PLATFORM"))) {
    std::fprintf(stderr,
                 "%sno display (DISPLAY, WAYLAND_DISPLAY unset): run it under xvfb-run, or "
                 "with QT_QPA_PLATFORM=offscreen\n",
                 quorvel::kCommandLinePrefix);
    return kExitNoDisplay;
  }

  QApplication app(argc, argv);
  // QSettings objects made without names use these, so they are set before the code below reads
  // any settings.
  QCoreApplication::setOrganizationName(QLatin1String(quorvel::settings::kOrganization));
  QCoreApplication::setApplicationName(QLatin1String(quorvel::settings::kApplication));
  QCoreApplication::setApplicationVersion(QLatin1String(kVersion));
  quorvel::InstallQtTranslations(app);

  // The options carry only a raw pointer to the backend. It is declared outside the block of
  // quorvelApp so that it is destroyed after it.
  std::unique_ptr<quorvel::UsbBackend> backend;
  quorvel::AppOptions options;
  if (!commandLine.simulate.isEmpty()) {
    // The dereference relies on a family name that ParseSimFamily accepts.
    const auto family = quorvel::ParseSimFamily(commandLine.simulate.toStdString());
    backend = std::make_unique<quorvel::SimBackend>(*family, quorvel::SteadyClock::Instance());
    options.idleHint = QStringLiteral("Simulation: %1").arg(commandLine.simulate);
  } else {
#ifdef QUORVEL_GUI_USB
    const quorvel::UsbIdSettings ids = quorvel::ReadUsbIdSettings();
    quorvel::LibusbSettings usb{ids.applicationId, ids.bootloaderId};
    auto libusb = std::make_unique<quorvel::LibusbBackend>(std::move(usb));
    // An unavailable library only changes the hint; the program still starts and opens the files
    // given.
    if (!libusb->Available())
      options.idleHint = QStringLiteral("USB nicht verfügbar: nur --simulate findet Geräte");
    backend = std::move(libusb);
#else
    backend = std::make_unique<NoUsbBackend>();
    options.idleHint =
        QStringLiteral("ohne USB-Unterstützung gebaut: nur --simulate findet Geräte");
#endif
  }
  options.backend = backend.get();
  options.openFiles = commandLine.files;
  // A scripted run (screenshots) must not stop at a question.
  options.offerLeftoverSessions = commandLine.quitAfterMs < 0;

  int exitCode = 0;
  {
    // The block destroys quorvelApp before the backend and the QApplication it works with.
    quorvel::CQuorvelApp quorvelApp(std::move(options));
    if (!quorvelApp.InitInstance()) return 1;

    // A negative value means that no time limit was given; 0 is valid and quits as soon as the
    // event loop runs.
    if (commandLine.quitAfterMs >= 0) {
      // Capturing by reference works because the timer fires inside exec() below, while these
      // locals still exist.
      QTimer::singleShot(commandLine.quitAfterMs, &app, [&] {
        if (!commandLine.screenshot.isEmpty() &&
            !quorvelApp.MainFrame()->grab().save(commandLine.screenshot, "PNG")) {
          std::fprintf(stderr, "%scannot write the screenshot %s\n", quorvel::kCommandLinePrefix,
                       qPrintable(commandLine.screenshot));
          // The return matters: the exit(0) further down would otherwise replace this exit code.
          QCoreApplication::exit(kExitScreenshotFailed);
          return;
        }
        QCoreApplication::exit(0);
      });
    }
    exitCode = QApplication::exec();
  }
  return exitCode;
}
