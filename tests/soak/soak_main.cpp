// The long run: the application offscreen on a simulated VOQ streaming at full rate, its panels
// driven, its device window closed and reopened, the device unplugged and plugged in again, for
// the minutes given. It then compares the samples the device handed out with those the documents
// stored, channel by channel, counts the samples the device lost at the source (its buffer
// overflowed) while a window was fetching, and tells how resident memory moved.
//
//   quorvel-soak MINUTES
//
// Exit code 0 when every sample the device handed out was stored once and none was lost while a
// window was fetching, 1 otherwise, 2 on a usage or start-up error.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "chart/MeasureChannel.h"
#include "doc/QuorvelDoc.h"
#include "gui/app/ChildFrame.h"
#include "gui/app/GuiTestEnv.h"
#include "gui/app/MainFrame.h"
#include "gui/app/MdiDocumentHost.h"
#include "gui/app/QuorvelApp.h"
#include "gui/base/CommandIds.h"
#include "gui/base/MessageBoxes.h"
#include "gui/chart/QuorvelView.h"
#include "settings/SettingsKeys.h"
#include "sim/SimBackend.h"
#include "text/NumberText.h"

using namespace quorvel;

namespace {

using Sent = std::array<std::uint64_t, 256>;
using SteadyTime = std::chrono::steady_clock;

// Long enough for every sample the device already fetched to reach the document (8192 buffered
// samples go out at 16 a millisecond).
constexpr int kDrainMs = 1500;
constexpr int kWindowWaitMs = 10000;

long long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return 0;
}

std::string MiB(long long kib) {
  return FormatFixed(static_cast<double>(kib) / 1024.0, 1);
}

std::string Hex(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", id);
  return text;
}

class Soak {
 public:
  explicit Soak(double minutes)
      : minutes_(minutes), backend_(SimFamily::VOQ, SteadyClock::Instance()) {
    QSettings s(settings::kOrganization, settings::kApplication);
    s.setValue(QStringLiteral("Settings/Measurements"), folder_.path());
    s.sync();
    AppOptions o;
    o.backend = &backend_;
    o.boxes = &boxes_;
    app_ = std::make_unique<CQuorvelApp>(std::move(o));
  }

  int Run() {
    if (!app_->InitInstance()) return Fail("the application did not start");
    // A modal dialog would stop this loop: whatever opens one is counted and it is closed.
    QTimer modalWatch;
    QObject::connect(&modalWatch, &QTimer::timeout, [this] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ++modalsClosed_;
        modal->close();
      }
    });
    modalWatch.start(100);

    const long long rssStart = ResidentKiB();
    const auto start = SteadyTime::now();
    const auto total = std::chrono::milliseconds(static_cast<long long>(minutes_ * 60000));
    const int seconds = static_cast<int>(minutes_ * 60);
    // A 2-minute run still sees each event; a long one reopens every minute and unplugs every
    // three.
    const int reopenEvery = std::clamp(seconds / 4, 20, 60);
    const int unplugEvery = std::clamp(seconds / 3, 30, 180);
    constexpr int kUnpluggedSeconds = 5;

    if (!OpenEpoch()) return Fail("no device window opened");
    int lastReopen = 0;
    int lastUnplug = 0;
    int step = 0;
    while (SteadyTime::now() - start < total) {
      QTest::qWait(1000);
      const int now = static_cast<int>(
          std::chrono::duration_cast<std::chrono::seconds>(SteadyTime::now() - start).count());
      DrivePanels(++step);
      if (now - lastUnplug >= unplugEvery && now + kUnpluggedSeconds + 5 < seconds) {
        lastUnplug = now;
        const auto out = SteadyTime::now();
        StopCounting();
        backend_.WithDevice([](SimDevice& d) { d.Unplug(); });
        ++unplugs_;
        QTest::qWait(kUnpluggedSeconds * 1000);
        backend_.WithDevice([](SimDevice& d) { d.PowerCycle(); });
        unpluggedMs_ +=
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyTime::now() - out).count();
        if (!QTest::qWaitFor([this] { return app_->MainFrame()->Connected(); }, kWindowWaitMs))
          return Fail("the device was not found again after it was plugged in");
        if (!QTest::qWaitFor([this] { return View() != nullptr && View()->Built(); },
                             kWindowWaitMs))
          return Fail("the chart was not built again after the device came back");
        StartCounting();
      } else if (now - lastReopen >= reopenEvery && now + 10 < seconds) {
        lastReopen = now;
        CloseEpoch();
        // The "Fenster" entry is there again once the next poll has seen the window gone.
        QAction* reopen = app_->MainFrame()->Action(cmd::kReopenDeviceWindow);
        QTest::qWait(1100);
        if (!QTest::qWaitFor([reopen] { return reopen->isEnabled(); }, kWindowWaitMs))
          return Fail("the device window cannot be opened again");
        reopen->trigger();
        if (!OpenEpoch()) return Fail("the device window did not open again");
      }
    }
    const long long rssOpen = ResidentKiB();
    CloseEpoch();
    QTest::qWait(200);
    const long long rssEnd = ResidentKiB();
    const double hours = std::chrono::duration<double>(SteadyTime::now() - start).count() / 3600.0;
    return Report(rssStart, rssOpen, rssEnd, hours);
  }

 private:
  // Waits for the device window and its built chart. What the device handed out is noted as soon
  // as the window is there: its chart asks for samples only once built.
  bool OpenEpoch() {
    if (!QTest::qWaitFor([this] { return View() != nullptr; }, kWindowWaitMs)) return false;
    epochSent_ = backend_.WithDevice([](SimDevice& d) { return d.Stats().samplesSent; });
    epochRss_ = ResidentKiB();
    if (!QTest::qWaitFor([this] { return View() != nullptr && View()->Built(); }, kWindowWaitMs))
      return false;
    ++windows_;
    StartCounting();
    return true;
  }

  // Samples lost at the source count while a built chart fetches from a plugged device. Before
  // that the device buffers alone and may overflow; the chart's first fetches empty it.
  void StartCounting() {
    // Counting starts either way: a buffer that does not empty shows as loss.
    (void)QTest::qWaitFor(
        [this] {
          return backend_.WithDevice([](SimDevice& d) { return d.SamplesHeld(); }) <
                 sim_timing::kMaxBufferedSamples / 2;
        },
        kWindowWaitMs);
    overrunMark_ = backend_.WithDevice([](SimDevice& d) { return d.Stats().samplesOverrun; });
  }
  void StopCounting() {
    if (!overrunMark_) return;
    overrunWhileFetching_ +=
        backend_.WithDevice([](SimDevice& d) { return d.Stats().samplesOverrun; }) - *overrunMark_;
    overrunMark_.reset();
  }

  // Stops the chart's fetching, lets what is on its way arrive, counts, and closes the window.
  void CloseEpoch() {
    CQuorvelView* view = View();
    if (view == nullptr) return;
    StopCounting();
    view->SetPaused(true);
    QTest::qWait(kDrainMs);
    const Sent sent = backend_.WithDevice([](SimDevice& d) { return d.Stats().samplesSent; });
    std::int64_t stored = 0;
    for (const CMeasureChannel* c : Frame()->Document().Channels()) {
      const std::uint16_t id = c->Info().id;
      Totals& t = channels_[id];
      t.sent += sent[id >> 8] - epochSent_[id >> 8];
      t.stored += static_cast<std::uint64_t>(c->SampleCount());
      stored += c->SampleCount();
    }
    storedForMemory_ += stored;
    rssGrowthForMemory_ += ResidentKiB() - epochRss_;
    Frame()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // One change a second, round the check boxes and sliders of the window's panels.
  void DrivePanels(int step) {
    CChildFrame* frame = Frame();
    if (frame == nullptr) return;
    const auto boxes = frame->findChildren<QCheckBox*>();
    if (!boxes.isEmpty()) {
      QCheckBox* box = boxes[step % boxes.size()];
      if (box->isEnabled() && box->isVisible()) box->click();
    }
    const auto sliders = frame->findChildren<QSlider*>();
    if (!sliders.isEmpty()) {
      QSlider* slider = sliders[step % sliders.size()];
      if (slider->isEnabled())
        slider->triggerAction(step % 2 != 0 ? QAbstractSlider::SliderPageStepAdd
                                            : QAbstractSlider::SliderPageStepSub);
    }
    ++panelChanges_;
  }

  CChildFrame* Frame() {
    const auto frames = app_->DocumentHost().Frames();
    return frames.empty() ? nullptr : frames[0];
  }
  CQuorvelView* View() {
    CChildFrame* f = Frame();
    return f == nullptr ? nullptr : f->findChild<CQuorvelView*>();
  }

  int Report(long long rssStart, long long rssOpen, long long rssEnd, double hours) {
    const SimStats stats = backend_.WithDevice([](SimDevice& d) { return d.Stats(); });
    std::uint64_t sent = 0;
    std::uint64_t stored = 0;
    std::uint64_t lost = 0;
    std::uint64_t extra = 0;
    std::printf(
        "soak: %s min, VOQ, %d device windows, %d unplugs (%s s unplugged), %d panel "
        "changes, %d messages, %d modal dialogs closed\n",
        FormatFixed(minutes_, 1).c_str(), windows_, unplugs_,
        FormatFixed(static_cast<double>(unpluggedMs_) / 1000.0, 1).c_str(), panelChanges_,
        static_cast<int>(boxes_.texts.size()), modalsClosed_);
    std::printf("%-8s %12s %12s %8s %8s\n", "channel", "sent", "stored", "lost", "extra");
    for (const auto& [id, t] : channels_) {
      const std::uint64_t missing = t.sent > t.stored ? t.sent - t.stored : 0;
      const std::uint64_t more = t.stored > t.sent ? t.stored - t.sent : 0;
      std::printf("%-8s %12llu %12llu %8llu %8llu\n", Hex(id).c_str(),
                  static_cast<unsigned long long>(t.sent),
                  static_cast<unsigned long long>(t.stored),
                  static_cast<unsigned long long>(missing), static_cast<unsigned long long>(more));
      extra += more;
      sent += t.sent;
      stored += t.stored;
      lost += missing;
    }
    std::printf("samples: sent %llu, stored %llu, lost %llu\n",
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(stored),
                static_cast<unsigned long long>(lost));
    std::uint64_t measured = 0;
    for (std::uint64_t n : stats.samplesMeasured) measured += n;
    const std::size_t held = backend_.WithDevice([](SimDevice& d) { return d.SamplesHeld(); });
    std::printf(
        "at the source: measured %llu, lost %llu (of which while a window fetched: %llu), in "
        "dropped packets %llu, held at the end %llu; packets sent %llu\n",
        static_cast<unsigned long long>(measured),
        static_cast<unsigned long long>(stats.samplesOverrun),
        static_cast<unsigned long long>(overrunWhileFetching_),
        static_cast<unsigned long long>(stats.samplesInDroppedPackets),
        static_cast<unsigned long long>(held), static_cast<unsigned long long>(stats.packetsSent));
    const double growth = hours > 0 ? static_cast<double>(rssEnd - rssStart) / 1024.0 / hours : 0;
    std::printf(
        "resident memory: start %s MiB, last window open %s MiB, end %s MiB, growth %s "
        "MiB/h\n",
        MiB(rssStart).c_str(), MiB(rssOpen).c_str(), MiB(rssEnd).c_str(),
        FormatFixed(growth, 1).c_str());
    if (storedForMemory_ > 0)
      std::printf("bytes per stored sample: %s\n",
                  FormatFixed(1024.0 * static_cast<double>(rssGrowthForMemory_) /
                                  static_cast<double>(storedForMemory_),
                              2)
                      .c_str());
    for (const QString& text : boxes_.texts) std::printf("message: %s\n", qPrintable(text));
    if (sent == 0) {
      std::fprintf(stderr, "soak: no sample was handed out\n");
      return 1;
    }
    if (overrunWhileFetching_ != 0 || stats.samplesInDroppedPackets != 0) {
      std::fprintf(
          stderr,
          "soak: the device lost %llu samples while a window fetched them (the host "
          "read too slowly)\n",
          static_cast<unsigned long long>(overrunWhileFetching_ + stats.samplesInDroppedPackets));
      return 1;
    }
    if (lost != 0 || extra != 0) {
      std::fprintf(stderr, "soak: %llu samples handed out were not stored, %llu stored twice\n",
                   static_cast<unsigned long long>(lost), static_cast<unsigned long long>(extra));
      return 1;
    }
    return 0;
  }

  int Fail(const char* why) {
    std::fprintf(stderr, "soak: %s\n", why);
    return 2;
  }

  struct Totals {
    std::uint64_t sent = 0;
    std::uint64_t stored = 0;
  };

  double minutes_;
  QTemporaryDir folder_;
  SimBackend backend_;
  RecordingMessageBoxes boxes_;
  std::unique_ptr<CQuorvelApp> app_;
  Sent epochSent_{};
  std::optional<std::uint64_t> overrunMark_;
  std::uint64_t overrunWhileFetching_ = 0;
  long long epochRss_ = 0;
  std::map<std::uint16_t, Totals> channels_;
  std::int64_t storedForMemory_ = 0;
  long long rssGrowthForMemory_ = 0;
  int windows_ = 0;
  int unplugs_ = 0;
  long long unpluggedMs_ = 0;
  int panelChanges_ = 0;
  int modalsClosed_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const auto minutes = argc == 2 ? ParseDouble(argv[1]) : std::nullopt;
  if (!minutes || *minutes <= 0) {
    std::fprintf(stderr, "usage: quorvel-soak MINUTES\n");
    return 2;
  }
  QApplication qapp(argc, argv);
  Soak soak(*minutes);
  return soak.Run();
}
