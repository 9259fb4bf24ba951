// The application with a simulated device connected and measurement files going to a folder:
// the real link with its reader thread and real widgets, as the end-to-end GUI tests drive them.
#pragma once

#include <QAction>
#include <QSettings>
#include <QtTest>
#include <cstdint>
#include <memory>
#include <utility>

#include "chart/MeasureChannel.h"
#include "doc/QuorvelDoc.h"
#include "gui/app/ChildFrame.h"
#include "gui/app/MainFrame.h"
#include "gui/app/MdiDocumentHost.h"
#include "gui/app/QuorvelApp.h"
#include "gui/base/CommandIds.h"
#include "gui/base/MessageBoxes.h"
#include "gui/chart/QuorvelView.h"
#include "gui/measure/UploadMeasurementDlg.h"
#include "settings/SettingsKeys.h"
#include "sim/SimBackend.h"

namespace quorvel::testing {

enum class Polling { Running, OneTick };

struct SimApp {
  // OneTick finds the device once and polls no further, so a test sees no replug of its own.
  SimApp(SimFamily family, const QString& folder, SimOptions options = {},
         Polling polling = Polling::Running)
      : backend(family, SteadyClock::Instance(), options) {
    QSettings s(settings::kOrganization, settings::kApplication);
    s.setValue(QStringLiteral("Settings/Measurements"), folder);
    s.sync();
    AppOptions o;
    o.backend = &backend;
    o.boxes = &boxes;
    o.startPolling = polling == Polling::Running;
    app = std::make_unique<CQuorvelApp>(std::move(o));
    app->InitInstance();
    if (polling == Polling::OneTick) app->MainFrame()->PollTick();
  }

  CMainFrame& Frame() { return *app->MainFrame(); }
  CChildFrame* Window() {
    const auto frames = app->DocumentHost().Frames();
    return frames.empty() ? nullptr : frames[0];
  }
  CQuorvelView* View() {
    CChildFrame* w = Window();
    return w == nullptr ? nullptr : w->findChild<CQuorvelView*>();
  }
  QAction* Command(int id) {
    return Frame().findChild<QAction*>(QStringLiteral("command%1").arg(id));
  }
  CUploadMeasurementDlg* Dialog() { return Frame().findChild<CUploadMeasurementDlg*>(); }
  // The upload dialog as its command opens it, once the device answered the size query.
  CUploadMeasurementDlg* OpenUploadDialog() {
    Command(cmd::kUploadFromFlash)->trigger();
    CUploadMeasurementDlg* d = Dialog();
    if (d == nullptr) return nullptr;
    if (!QTest::qWaitFor([d] { return d->Text(upload_dlg::kFlashSize)->text() != "10 MB"; }, 3000))
      return nullptr;
    return d;
  }
  bool WaitForChart(int timeoutMs = 20000) {
    return QTest::qWaitFor(
        [this] {
          CQuorvelView* v = View();
          return v != nullptr && v->Built();
        },
        timeoutMs);
  }
  std::int64_t Stored() {
    std::int64_t n = 0;
    for (const CMeasureChannel* c : Window()->Document().Channels()) n += c->SampleCount();
    return n;
  }
  // Whether the chart's store grows again within a few seconds.
  bool Streaming() {
    const std::int64_t before = Stored();
    return QTest::qWaitFor([&] { return Stored() > before + 100; }, 5000);
  }
  template <class F>
  decltype(auto) Device(F&& f) {
    return backend.WithDevice(std::forward<F>(f));
  }

  SimBackend backend;
  RecordingMessageBoxes boxes;
  std::unique_ptr<CQuorvelApp> app;
};

inline QString Status(CUploadMeasurementDlg* d) {
  return d->Text(upload_dlg::kStatus)->text();
}

inline QString ReadText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

}  // namespace quorvel::testing
