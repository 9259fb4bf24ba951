// The record of quorvelctl's jobs: RunCtl holds a HistoryJob; flash, upload and erase begin it
// and note what they learn; the record is written once the exit code is known.
#include "cli/HistoryCli.h"

#include <chrono>
#include <filesystem>
#include <streambuf>
#include <utility>

#include "cli/CliOutput.h"
#include "cli/CliSession.h"

#if QUORVEL_HAVE_HISTORY
#include "history/HistoryLog.h"
#include "history/HistoryStore.h"
#include "history/JobFacts.h"
#endif
#if QUORVEL_HAVE_HISTORY && QUORVEL_HAVE_SETTINGS
#include <QSettings>

#include "settings/SettingsKeys.h"
#endif

namespace quorvel::cli {
namespace {

// Gathers what a command learns about its job into one record, writes it once the exit code is
// known, and reads stored records back for the history command. A HistoryJob publishes its State
// through a thread-local pointer, and the free functions find it there, so they reach only a job
// built on their own thread. Notes on device, versions and file are dropped until BeginJob has
// run; a cancel reason or line URL is kept even before it. Error text passes through a tee, whose
// last prefixed line becomes the reason of a failure.
constexpr std::string_view kErrorPrefix = "quorvelctl: ";

// Passes everything on to standard error and keeps the last error line.
class TeeBuffer final : public std::streambuf {
 public:
  explicit TeeBuffer(std::ostream& to) : to_(to) {}
  const std::string& lastError() const { return lastError_; }

 protected:
  int overflow(int c) override {
    // An end-of-file argument carries no character; not_eof reports success without writing
    // anything.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    Take(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    Take(s, n);
    return n;
  }
  int sync() override {
    to_.flush();
    return 0;
  }

 private:
  // Text is passed on at once but judged only at a newline, because one message may arrive in
  // pieces: "quorvelctl: ", "no device" and "\n" together give the reason "no device". A last line
  // without its newline is not taken.
  void Take(const char* s, std::streamsize n) {
    to_.write(s, n);
    for (std::streamsize i = 0; i < n; ++i) {
      if (s[i] != '\n') {
        line_ += s[i];
        continue;
      }
      // compare stops at the end of a line shorter than the prefix, so such a line just fails to
      // match.
      if (line_.compare(0, kErrorPrefix.size(), kErrorPrefix) == 0)
        lastError_ = line_.substr(kErrorPrefix.size());
      line_.clear();
    }
  }

  std::ostream& to_;
  std::string line_, lastError_;
};

}  // namespace

struct HistoryJob::State {
  explicit State(std::ostream& e) : err(e), tee(e), stream(&tee) {}
  std::ostream& err;
  // Must stay declared before stream, which holds its address: members are built in this order and
  // destroyed in reverse.
  TeeBuffer tee;
  std::ostream stream;
  bool begun = false;
  std::optional<std::string> cancelled;
  std::optional<std::string> lineUrl;
  // A steady clock, so setting the system time during a job does not distort its duration.
  std::chrono::steady_clock::time_point start;
#if QUORVEL_HAVE_HISTORY
  history::Record record;
#endif
};

namespace {

// Not an owner: the HistoryJob holds the State, and this is null on a thread without one.
thread_local HistoryJob::State* current = nullptr;

#if QUORVEL_HAVE_HISTORY
// The URL from the command line wins over the stored setting. A null state is accepted and goes
// straight to the setting, or to an empty string in a build without settings.
std::string LineUrl(const HistoryJob::State* state) {
  if (state != nullptr && state->lineUrl) return *state->lineUrl;
#if QUORVEL_HAVE_SETTINGS
  QSettings s(QLatin1String(settings::kOrganization), QLatin1String(settings::kApplication));
  s.beginGroup(QLatin1String(settings::kGroup));
  return s.value(QLatin1String(settings::kHistoryDatabase)).toString().trimmed().toStdString();
#else
  return "";
#endif
}
#endif

}  // namespace

HistoryJob::HistoryJob(std::ostream& err) : state_(std::make_unique<State>(err)) {
  current = state_.get();
}

HistoryJob::~HistoryJob() {
  // A job built later on the same thread may have taken over the pointer, which must then be left
  // alone.
  if (current == state_.get()) current = nullptr;
}

std::ostream& HistoryJob::Err() {
  return state_->stream;
}

void HistoryJob::Finish(int exitCode) {
  if (!state_->begun) return;
  // Cleared first, so a second Finish does not record the same job again.
  state_->begun = false;
#if QUORVEL_HAVE_HISTORY
  history::Record& r = state_->record;
  r.durationMs = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - state_->start)
                                   .count());
  // A cancellation outranks the exit code, even when that code is kOk.
  if (state_->cancelled) {
    r.result = history::Result::Cancelled;
    r.reason = *state_->cancelled;
  } else if (exitCode == exit_code::kOk) {
    r.result = history::Result::Ok;
  } else {
    r.result = history::Result::Failed;
    r.reason = state_->tee.lastError().empty() ? "exit code " + history::Decimal(unsigned(exitCode))
                                               : state_->tee.lastError();
  }
  const std::string notice = history::RecordJob(r, {.lineUrl = LineUrl(state_.get())});
  // Written to the real stream, not the tee, so a history problem is shown without becoming a
  // job's error line.
  if (!notice.empty()) state_->err << kErrorPrefix << "history: " << notice << "\n";
#else
  (void)exitCode;
#endif
}

void BeginJob(std::string_view command, bool frontEnd, const DeviceOptions& device) {
  if (current == nullptr) return;
  current->begun = true;
  current->start = std::chrono::steady_clock::now();
#if QUORVEL_HAVE_HISTORY
  using history::Operation;
  history::Record& r = current->record;
  // The frontEnd flag counts only when the command is neither upload nor erase; every other
  // command is recorded as a flash.
  r.operation = command == "upload"  ? Operation::Upload
                : command == "erase" ? Operation::Erase
                : frontEnd           ? Operation::FlashFrontEnd
                                     : Operation::Flash;
  if (command == "flash") r.target = frontEnd ? "frontend" : "main";
#else
  (void)command;
  (void)frontEnd;
#endif
  // Works only because begun is already set above; otherwise NoteJobDevice would return at once.
  NoteJobDevice(device, nullptr);
}

void CancelJob(std::string reason) {
  if (current != nullptr) current->cancelled = std::move(reason);
}

void NoteJobDevice(const DeviceOptions& options, const DeviceInfo* device) {
  if (current == nullptr || !current->begun) return;
#if QUORVEL_HAVE_HISTORY
  history::Record& r = current->record;
  r.port = options.simulate.empty() ? options.portPath : "sim-" + options.simulate;
  // The USB serial in usbSerial is preferred; the one asked for with --serial stands in while that
  // is empty.
  r.usbSerial = options.usbSerial.empty() ? options.serial : options.usbSerial;
  if (device != nullptr) history::TakeDevice(r, *device);
#else
  (void)options;
  (void)device;
#endif
}

void NoteJobVersions(std::optional<std::uint16_t> before, std::optional<std::uint16_t> after) {
  if (current == nullptr || !current->begun) return;
#if QUORVEL_HAVE_HISTORY
  // An empty argument leaves the earlier text in place, so the two versions can be noted in
  // separate calls.
  if (before) current->record.versionBefore = history::VersionText(before);
  if (after) current->record.versionAfter = history::VersionText(after);
#else
  (void)before;
  (void)after;
#endif
}

void NoteJobFile(const std::string& given, const HexImage* image) {
  if (current == nullptr || !current->begun || given.empty()) return;
#if QUORVEL_HAVE_HISTORY
  // The record is read elsewhere and later: a path that names the file from anywhere.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(given, ec);
  // From /work, "../fw/a.hex" becomes "/fw/a.hex". If no absolute path can be formed, the path is
  // kept as given.
  const std::string path = ec ? given : absolute.lexically_normal().string();
  if (image != nullptr) {
    history::TakeImage(current->record, path, *image);
  } else {
    current->record.filePath = path;
  }
#else
  (void)image;
#endif
}

void SetHistoryLine(std::string url) {
  if (current != nullptr) current->lineUrl = std::move(url);
}

#if QUORVEL_HAVE_HISTORY
namespace {

std::string TextLine(const history::Record& r) {
  std::string line = r.timeUtc + "  " + r.station + "  " + std::string(OperationName(r.operation));
  if (!r.family.empty()) line += "  " + r.family;
  // The device's own serial comes first, then the USB one; with neither, the line shows "-".
  const std::string& serial = r.deviceSerial.empty() ? r.usbSerial : r.deviceSerial;
  line += "  serial " + (serial.empty() ? std::string("-") : serial);
  if (!r.versionBefore.empty() || !r.versionAfter.empty())
    line += "  " + r.versionBefore + " -> " + r.versionAfter;
  if (!r.filePath.empty()) line += "  " + r.filePath;
  line += "  " + std::string(ResultName(r.result));
  if (!r.reason.empty()) line += ": " + r.reason;
  return line + "\n";
}

}  // namespace

int RunHistory(const std::vector<std::string>& args, const std::string& serial, bool json,
               std::ostream& out, std::ostream& err) {
  history::Filter filter;
  filter.serial = serial;
  bool csv = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Plain text options yield a pointer to their filter field; --result is handled apart because
    // its value must be parsed.
    std::string* value = a == "--family"  ? &filter.family
                         : a == "--since" ? &filter.since
                         : a == "--until" ? &filter.until
                                          : nullptr;
    if (value != nullptr || a == "--result") {
      if (i + 1 >= args.size() || args[i + 1].empty())
        return Fail(err, a + " needs a value", exit_code::kUsage);
      // Steps over the value too, so the loop does not read it as an option.
      const std::string& given = args[++i];
      if (value != nullptr) {
        *value = given;
      } else if (!(filter.result = history::ParseResult(given))) {
        return Fail(err, "--result takes ok, failed or cancelled, not '" + given + "'",
                    exit_code::kUsage);
      }
    } else if (a == "--csv") {
      csv = true;
    } else {
      return Fail(err, "history: unknown argument " + a, exit_code::kUsage);
    }
  }
  if (csv && json) return Fail(err, "--csv and --json exclude each other", exit_code::kUsage);
  // Dates are checked before the store is opened, so a typing error ends as a usage error and not
  // as a failed query.
  for (const std::string* date : {&filter.since, &filter.until})
    if (!date->empty() && !history::NormaliseTime(*date, false))
      return Fail(err, "'" + *date + "' is no date (YYYY-MM-DD) or UTC time (YYYY-MM-DDThh:mm:ss)",
                  exit_code::kUsage);

  std::string notice, error;
  const std::unique_ptr<history::HistoryStore> store =
      history::OpenForReading({.lineUrl = LineUrl(current)}, notice, error);
  if (!notice.empty()) err << kErrorPrefix << "history: " << notice << "\n";
  if (!store) return Fail(err, "history: " + error, exit_code::kIoError);
  std::vector<history::Record> records;
  // The outcome is held back until the store's notice has been printed, so the user sees that
  // notice even when the query failed.
  const bool read = store->Query(filter, records, error);
  if (const std::string later = store->TakeNotice(); !later.empty())
    err << kErrorPrefix << "history: " << later << "\n";
  if (!read) return Fail(err, "history: " + error, exit_code::kIoError);
  // The header is written even when no record matches.
  if (csv) out << history::CsvHeader();
  for (const history::Record& r : records)
    out << (csv ? history::CsvRow(r) : json ? history::JsonLine(r) + "\n" : TextLine(r));
  return exit_code::kOk;
}
#else
int RunHistory(const std::vector<std::string>&, const std::string&, bool, std::ostream&,
               std::ostream& err) {
  return Fail(err, "this build has no history support (built without Qt SQL)", exit_code::kUsage);
}
#endif

}  // namespace quorvel::cli
