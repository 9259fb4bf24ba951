// Start-up of the application to a shown main window: settings, the link, the main frame with its
// menus, toolbar and status bar, shown and laid out (offscreen platform).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "gui/app/QuorvelApp.h"
#include "settings/SettingsKeys.h"

namespace quorvel {
namespace {

class NoDevice final : public UsbBackend {
 public:
  UsbOpenResult Open(UsbInterface) override { return {}; }
};

void BM_App_Startup(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "quorvel-bench";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
  }
  // Settings of its own, so the figure does not depend on the user's.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  QCoreApplication::setOrganizationName(QLatin1String(settings::kOrganization));
  QCoreApplication::setApplicationName(QLatin1String(settings::kApplication));
  NoDevice backend;
  for (auto _ : state) {
    AppOptions options;
    options.backend = &backend;
    options.startPolling = false;
    auto quorvelApp = std::make_unique<CQuorvelApp>(options);
    if (!quorvelApp->InitInstance()) state.SkipWithError("start-up failed");
    QCoreApplication::processEvents();  // the first layout and paint of the shown window
    benchmark::DoNotOptimize(quorvelApp->MainFrame()->isVisible());
    state.PauseTiming();  // closing down is not start-up
    quorvelApp.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_App_Startup)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel
