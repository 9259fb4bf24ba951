/*
 * Joins a simulated or real backend to a USB link and runs the link's user-interface work on the
 * calling thread. Create builds the chain from the backend outward: a recorder wraps the backend,
 * the link opens devices through the recorder, and the session observes the link. Connect then
 * alternates link polls with Pump, which drains the queued work, until the link reaches a usable
 * state or the time is up.
 */
#include "cli/CliSession.h"

#include <algorithm>
#include <mutex>

#include "cli/CliOutput.h"
#include "devices/DeviceCatalogue.h"
#include "doc/MakeDocument.h"
#include "sim/SimBackend.h"

namespace quorvel::cli {
namespace {
constexpr std::uint64_t kPollPeriodMs = 1000;  // as the main window polls
constexpr std::uint64_t kPumpSliceMs = 5;
constexpr int kSimEventRecordWords = 64;  // the longest record, two blocks and more

// The simulated device's upload faults and log shapes, for tests and demonstrations.
bool ApplySimFault(const std::string& name, SimOptions& options, SimFaults& faults,
                   bool& frontEndSilent) {
  constexpr std::size_t kBrokenRecord = 40;  // a record some blocks into the log
  if (name == "frontend-silent") {
    frontEndSilent = true;  // the front end's bootloader never answers
  } else if (name == "whole-records") {
    faults.uploadWholeRecords = true;
  } else if (name == "broken-record") {
    faults.uploadBrokenRecord = kBrokenRecord;
  } else if (name == "lost-end-block") {
    faults.uploadLosesEndBlock = true;
  } else if (name == "unplug-during-erase") {
    faults.unplugDuringErase = true;
  } else if (name == "event-records") {
    options.flashEventRecordWords = kSimEventRecordWords;
  } else if (name == "empty-log") {
    options.flashSequences = 0;
  } else {
    // Nothing has been changed for an unknown name; Create refuses the command line.
    return false;
  }
  return true;
}
}  // namespace

// Passes the link's opens on and remembers where the device it got sits.
class CliSession::PortRecorder final : public UsbBackend {
 public:
  explicit PortRecorder(UsbBackend& backend) : backend_(backend) {}
  UsbOpenResult Open(UsbInterface which) override {
    UsbOpenResult result = backend_.Open(which);
    if (result.device) {
      // The lock covers the copy and not the open, so Port does not wait for an open in progress.
      // A failed open keeps the port of the last successful one.
      std::lock_guard lock(mutex_);
      port_ = result.portPath;
    }
    return result;
  }
  std::string Port() const {
    std::lock_guard lock(mutex_);
    return port_;
  }

 private:
  UsbBackend& backend_;
  mutable std::mutex mutex_;
  std::string port_;
};

CQuorvelDoc* HeadlessHost::FirstDocument(DocTemplate t) {
  for (auto& [docTemplate, doc] : docs_)
    if (docTemplate == t) return doc.get();
  return nullptr;
}

CQuorvelDoc* HeadlessHost::OpenDocument(DocTemplate t) {
  // The list may move its entries as it grows, but the documents stay put on the heap, so pointers
  // handed out earlier remain valid until CloseDocument.
  docs_.emplace_back(t, MakeDocument(t));
  return docs_.back().second.get();
}

void HeadlessHost::CloseDocument(CQuorvelDoc* doc) {
  std::erase_if(docs_, [doc](const auto& entry) { return entry.second.get() == doc; });
}

std::unique_ptr<CliSession> CliSession::Create(const DeviceOptions& options, std::string& error,
                                               int& code) {
  std::unique_ptr<CliSession> session(new CliSession());
  if (!options.simulate.empty()) {
    const std::optional<SimFamily> family = ParseSimFamily(options.simulate);
    if (!family) {
      error =
          "unknown simulated family '" + options.simulate + "' (use " + FamilyKeyList(" or ") + ")";
      code = exit_code::kUsage;
      return nullptr;
    }
    SimOptions simOptions;
    SimFaults faults;
    bool frontEndSilent = false;
    for (const std::string& name : options.simFaults) {
      if (!ApplySimFault(name, simOptions, faults, frontEndSilent)) {
        error = "unknown --sim-fault '" + name + "'";
        code = exit_code::kUsage;
        return nullptr;
      }
    }
    auto backend = std::make_unique<SimBackend>(*family, session->clock_, simOptions);
    // Set before the link exists, so the faults already hold at its first open.
    backend->WithDevice([&](SimDevice& d) {
      d.Faults() = faults;
      // Without a bridge there is no front end to silence, and the name has no effect.
      if (frontEndSilent && d.Bridge() != nullptr) d.Bridge()->FrontEnd().Faults().silent = true;
    });
    session->backend_ = std::move(backend);
    session->simulated_ = options.simulate;
  } else {
    session->backend_ = MakeUsbBackend(options, error);
    if (!session->backend_) {
      code = exit_code::kNoDevice;
      return nullptr;
    }
  }
  Steps().Step(options.simulate.empty()
                   ? "looking for the device" +
                         (options.portPath.empty() ? std::string() : " at port " + options.portPath)
                   : "simulating a " + options.simulate);
  // The recorder must come before the link, which gets it in place of the backend.
  session->recorder_ = std::make_unique<PortRecorder>(*session->backend_);
  session->link_ = std::make_unique<CUsbLink>(*session->recorder_, session->host_, session->ui_,
                                              session->clock_);
  session->link_->SetObserver(session.get());
  return session;
}

CliSession::CliSession() = default;

// link_ is null when Create gave up early. Releasing in the body comes before any member is
// destroyed, so the recorder, host and executor still exist meanwhile.
CliSession::~CliSession() {
  if (link_) link_->ReleaseDevice(search_mode::kBoth);
}

std::string CliSession::OpenedPort() const {
  // Each simulated device lives in its own process; its family stands for its port.
  if (!simulated_.empty()) return "sim-" + simulated_;
  return recorder_ ? recorder_->Port() : std::string();
}

void CliSession::PinToPort(const std::string& port) {
  if (simulated_.empty() && backend_ && !port.empty()) PinUsbBackendPort(*backend_, port);
}

bool CliSession::Connect(std::uint64_t timeoutMs, std::string& error) {
  return Connect(timeoutMs, error, false);
}

bool CliSession::ConnectAnyMode(std::uint64_t timeoutMs, std::string& error) {
  return Connect(timeoutMs, error, true);
}

bool CliSession::Connect(std::uint64_t timeoutMs, std::string& error, bool bootloaderToo) {
  const std::uint64_t start = clock_.NowMs();
  for (;;) {
    if (link_->State() == LinkState::NotConnected) link_->Poll();
    if (link_->State() == LinkState::Bootloader && bootloaderToo) {
      Steps().Step("connected in bootloader mode");
      return true;
    }
    // Waiting would not help a caller that needs the application, so this fails without using up
    // the timeout.
    if (link_->State() == LinkState::Bootloader) {
      error = "the device is in bootloader mode";
      return false;
    }
    if (link_->CurrentDocument() != nullptr) {
      Steps().Step("connected; the device identified itself");
      return true;
    }
    // Tested after the poll, so even a timeout of 0 gets one attempt.
    if (clock_.NowMs() - start >= timeoutMs) break;
    // The last wait is cut to what remains: 2500 ms gives waits of about 1000, 1000 and 500, then
    // a final poll.
    Pump(std::min<std::uint64_t>(kPollPeriodMs, timeoutMs - (clock_.NowMs() - start)));
  }
  // The most specific reason wins: a problem met while opening, then a device that opened but has
  // no document, then nothing found.
  if (!link_->LastOpenProblem().empty())
    error = link_->LastOpenProblem();
  else if (link_->State() == LinkState::Application)
    error = "the device did not identify itself";
  else
    error = "no device found";
  return false;
}

// Drains at least twice, even for 0 ms; the last drain picks up work queued during the final
// sleep. Sleeping in whole slices can overrun a little: 12 ms takes three sleeps of 5.
void CliSession::Pump(std::uint64_t ms) {
  const std::uint64_t end = clock_.NowMs() + ms;
  do {
    ui_.Drain();
    clock_.SleepMs(std::min<std::uint64_t>(kPumpSliceMs, ms));
  } while (clock_.NowMs() < end);
  ui_.Drain();
}

}  // namespace quorvel::cli
