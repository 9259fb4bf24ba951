
/*
 * Runs the commands that upload the device's flash log, erase it, and turn measurement files into
 * reports and CSV. The device commands ask for the flash size first, then start an operation and
 * wait for its end. Its updates pass through a locked queue to the command's thread, which polls
 * them while pumping the session and feeds the progress bar. Report and export need only a file,
 * whose beginning is checked before anything is written. Failures become one message through Fail
 * and an exit code that tells a lost device, a refusal, an I/O error and bad data apart.
 */
#include <cerrno>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/CliOutput.h"
#include "cli/FirmwareCli.h"
#include "cli/HistoryCli.h"
#include "cli/MeasureCli.h"
#include "measure/MeasurementExport.h"
#include "measure/MeasurementFile.h"
#include "measure/MeasurementUpload.h"
#include "measure/UploadReport.h"
#include "platform/Platform.h"
#include "protocol/DeviceMessage.h"
#include "protocol/MessageCatalogue.h"
#include "text/NumberText.h"

namespace quorvel::cli {
namespace {

// Limits the wait for a single answer: the flash size, and the controller id in AskControllerId.
constexpr std::uint64_t kSizeWaitMs = 2000;
// The upload itself ends a silent upload or erase after kUploadSilenceMs; this only guards the
// wait against an upload that never says so.
constexpr std::uint64_t kSilenceMs = kUploadSilenceMs + 2000;
// Length of one polling round; a queued update or a lost device is noticed after about this long.
constexpr std::uint64_t kPumpMs = 20;
constexpr std::size_t kCsvBufferBytes = 1 << 16;

std::string ErrnoText(int e) {
  return std::generic_category().message(e);
}

// A device that went away is no device; one that stopped answering refused.
int LostOrFailed(CliSession& session) {
  return session.deviceLost() ? exit_code::kNoDevice : exit_code::kFailed;
}

// The updates the reader thread hands out, collected for the command's thread.
class UpdateQueue {
 public:
  // Stores a copy under the lock, so the caller's update need not outlive the call.
  void Push(const UploadUpdate& u) {
    std::lock_guard lock(mutex_);
    pending_.push_back(u);
  }
  // Hands over the whole batch in arrival order and leaves the queue empty. The result is built
  // before the lock is released, so a concurrent Push lands either in this batch or in the next.
  std::vector<UploadUpdate> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<UploadUpdate> pending_;
};

// Drives CMeasurementUpload against the session's link; the sink is removed before it dies.
class UploadRun {
 public:
  // The callbacks keep a reference to the link and a pointer to this object, so the session must
  // outlive the run. The sink is set in the body, once upload_ is fully built, because updates can
  // arrive from then on.
  explicit UploadRun(CliSession& session)
      : session_(session),
        upload_([&link = session.link()](std::uint16_t w0, std::uint16_t w1) { link.Send(w0, w1); },
                [this](const UploadUpdate& u) { queue_.Push(u); }, session.clock()) {
    session_.link().SetUploadSink(&upload_);
  }
  ~UploadRun() { session_.link().SetUploadSink(nullptr); }

  CMeasurementUpload& upload() { return upload_; }

  // Handles updates until 'done' says so, the device is lost or stays silent. The last update
  // that ended it is returned, or nothing.
  template <class Done>
  std::optional<UploadUpdate> Wait(CliProgress* bar, Done done, std::string& why) {
    // The bar also selects the time limit: without one this is the short size query, with one it
    // is an upload or erase.
    const std::uint64_t timeout = bar ? kSilenceMs : kSizeWaitMs;
    // Restarted by each update, so the limit measures silence and not total duration: a long
    // upload goes on as long as news keeps coming.
    std::uint64_t lastNews = session_.clock().NowMs();
    for (;;) {
      for (const UploadUpdate& u : queue_.Take()) {
        lastNews = session_.clock().NowMs();
        if (bar && u.rangeMax) bar->SetRange(0, static_cast<int>(*u.rangeMax));
        if (bar && u.position) bar->SetPos(static_cast<int>(*u.position));
        if (!u.problem.empty()) problems_.push_back(u.problem);
        if (done(u)) return u;
      }
      // Checked after the queue has been emptied, so an end that had already arrived is returned
      // as a normal result even if the device is gone by now.
      if (session_.deviceLost()) {
        // An upload or erase under way ends here, with what arrived kept and reported.
        upload_.Stop(UploadEnd::DeviceLost);
        // Stop can queue a final update of its own. Taking the queue again lets the caller receive
        // that as the end; nothing is returned only if no update satisfies 'done'.
        for (const UploadUpdate& u : queue_.Take()) {
          if (!u.problem.empty()) problems_.push_back(u.problem);
          if (done(u)) return u;
        }
        why = "the device went away";
        return std::nullopt;
      }
      // Updates that this call causes are picked up by Take in the next round.
      upload_.Tick();
      if (session_.clock().NowMs() - lastNews > timeout) {
        why = "the device stopped answering";
        return std::nullopt;
      }
      session_.Pump(kPumpMs);
    }
  }

  // The problems of the updates not yet handled, then all of them.
  const std::vector<std::string>& problems() {
    // This empties the queue, so call it only when no later Wait needs an update that is already
    // queued. RunUpload calls it after its Wait has ended and before an erase starts.
    for (const UploadUpdate& u : queue_.Take())
      if (!u.problem.empty()) problems_.push_back(u.problem);
    return problems_;
  }

 private:
  CliSession& session_;
  // Declared before upload_ so that it is built first and destroyed last: the upload's callback
  // pushes into it.
  UpdateQueue queue_;
  CMeasurementUpload upload_;
  std::vector<std::string> problems_;
};

// Compares addresses, so only the real std::cout can count as a terminal. The string stream used
// under --json does not, even when standard output is one.
bool Tty(std::ostream& out) {
  return &out == &std::cout && platform::IsTerminal(1);
}

// The reason text is dropped because both callers report a missing size in their own words.
std::optional<UploadUpdate> WaitForSize(UploadRun& run) {
  std::string why;
  return run.Wait(
      nullptr, [](const UploadUpdate& u) { return !u.sizeText.empty(); }, why);
}

// Needs a run that is open and has its flash size, since the size sets the bar's range. The inner
// block ends the bar before any result or error text is printed.
int Erase(CliSession& session, UploadRun& run, std::ostream& out, std::ostream& err) {
  std::string why;
  std::optional<UploadUpdate> end;
  {
    CliProgress bar(out, Tty(out), "Erasing  ");
    // The bar counts half the bytes: 4096 bytes in use give a range of 0 to 2048. An update
    // carrying rangeMax replaces it.
    bar.SetRange(0, static_cast<int>(run.upload().FlashBytesUsed() / 2));
    run.upload().StartErase();
    end = run.Wait(
        &bar, [](const UploadUpdate& u) { return u.eraseEnded || u.eraseFailed; }, why);
  }
  if (!end) return Fail(err, "erase not finished: " + why, LostOrFailed(session));
  if (end->eraseFailed) return Fail(err, end->status + ": " + end->detail, LostOrFailed(session));
  out << end->status << " (" << end->amountText << ")\n";
  return 0;
}

// The controller id belongs in the file's identification record; the device reports it on request.
void AskControllerId(CliSession& session) {
  // Waits until the document's id differs from that of a default DeviceInfo. An id known
  // beforehand ends the wait at once; without an answer the upload goes on after kSizeWaitMs with
  // the default id.
  CQuorvelDoc& doc = *session.document();
  session.link().Send(HeaderWord0(2, msg::kIdentification), HeaderWord1(MessageKind::Record, 1));
  const DeviceInfo unanswered;
  const std::uint64_t start = session.clock().NowMs();
  while (doc.device.controllerId == unanswered.controllerId && !session.deviceLost() &&
         session.clock().NowMs() - start < kSizeWaitMs)
    session.Pump(kPumpMs);
}

}  // namespace

int RunUpload(CliSession& session, const std::string& folder, bool erase, bool json,
              std::ostream& shown, std::ostream& err) {
  // Under --json the text form (and its progress) goes nowhere: standard output gets one object.
  std::ostringstream hidden;
  // Errors still go to 'err' under --json, and the failure returns below write no JSON object.
  std::ostream& out = json ? hidden : shown;
  AskControllerId(session);
  UploadRun run(session);
  run.upload().Open();
  const std::optional<UploadUpdate> size = WaitForSize(run);
  if (!size) return Fail(err, "the device did not report its flash size", LostOrFailed(session));
  out << "Flash in use: " << size->sizeText << " (" << run.upload().FlashBytesUsed() << " bytes)\n";
  // Returns before StartUpload, so no file is created, and with 'erase' set no erase is started
  // either. The JSON object keeps its usual keys, with empty names and zero bytes.
  if (run.upload().FlashBytesUsed() == 0) {
    out << upload_text::kLogEmpty << "; nothing was written.\n";
    if (json)
      shown << JsonObject()
                   .Add("file", "")
                   .Add("report", "")
                   .Add("bytes", std::uint64_t(0))
                   .Add("erased", false)
                   .Text()
            << "\n";
    return exit_code::kOk;
  }
  Steps().Step("uploading " + std::to_string(run.upload().FlashBytesUsed()) + " bytes");

  std::string why;
  std::optional<UploadUpdate> end;
  {
    CliProgress bar(out, Tty(out), "Uploading");
    bar.SetRange(0, static_cast<int>(run.upload().FlashBytesUsed() / 2));
    // The latest recorded problem gives the cause if there is one; the general sentence is the
    // fallback.
    if (!run.upload().StartUpload(folder, session.document()->device, NowUnixSeconds()))
      return Fail(
          err,
          run.problems().empty() ? "cannot create the measurement file" : run.problems().back(),
          exit_code::kIoError);
    end = run.Wait(
        &bar, [](const UploadUpdate& u) { return u.uploadEnded; }, why);
    // After a lost device Wait has already made this Stop call; after a timeout this is the first
    // one.
    if (!end) {
      // The file so far is kept, closed and reported.
      run.upload().Stop(session.deviceLost() ? UploadEnd::DeviceLost : UploadEnd::Silent);
    }
  }
  // Placed before the outcome checks, so the file is noted for partial and failed uploads too.
  // Without a final update its name comes from the upload itself.
  NoteJobFile(end ? end->finished : run.upload().FilePath(), nullptr);
  if (!end) {
    const std::string path = run.upload().FilePath();
    return Fail(err,
                "upload not finished: " + why + "; what arrived is kept in " + path +
                    " with its report " + ReportPathFor(path),
                LostOrFailed(session));
  }
  if (end->status == upload_text::kUploadSuccess && end->report.empty()) {
    // The log is in the file; only its report is missing (a full disk): one sentence, no success.
    const std::vector<std::string>& problems = run.problems();
    return Fail(err,
                "the flash log was uploaded into " + end->finished +
                    ", but its report could not be written" +
                    (problems.empty() ? std::string() : ": " + problems.back()),
                exit_code::kIoError);
  }
  // Problems alone do not fail the command; the status, the report and 'incomplete' decide that.
  for (const std::string& p : run.problems()) err << "quorvelctl: " << p << "\n";
  if (!end->incomplete.empty()) {
    // What was lost is still in the device's flash: never erase after such an upload.
    out << end->status << "\n"
        << "Measurement file: " << end->finished << "\n"
        << "Report: " << end->report << "\n";
    return Fail(err,
                "upload incomplete: " + end->incomplete + "; what arrived is in " + end->finished +
                    (erase ? "; the flash was not erased" : ""),
                session.deviceLost() ? exit_code::kNoDevice : exit_code::kFailed);
  }
  // A missing report counts as an I/O error, any other unsuccessful status as a failure.
  if (end->status != upload_text::kUploadSuccess || end->report.empty())
    return Fail(err, end->status + " (" + end->finished + ")",
                end->report.empty() ? exit_code::kIoError : exit_code::kFailed);
  out << end->status << "\n"
      << "Measurement file: " << end->finished << "\n"
      << "Report: " << end->report << "\n";
  // Reached only after a complete upload with its report. A failed erase becomes the exit code,
  // yet the JSON object is still written, with "erased" false, because the measurement file
  // exists.
  const int erased = erase ? Erase(session, run, out, err) : exit_code::kOk;
  if (json) {
    shown << JsonObject()
                 .Add("file", end->finished)
                 .Add("report", end->report)
                 .Add("bytes", std::uint64_t(run.upload().FlashBytesUsed()))
                 .Add("erased", erase && erased == exit_code::kOk)
                 .Text()
          << "\n";
  }
  return erased;
}

// Asks for no controller id, since no measurement file is written here.
int RunErase(CliSession& session, std::ostream& out, std::ostream& err) {
  UploadRun run(session);
  run.upload().Open();
  const std::optional<UploadUpdate> size = WaitForSize(run);
  if (!size) return Fail(err, "the device did not report its flash size", LostOrFailed(session));
  out << "Flash in use: " << size->sizeText << " (" << run.upload().FlashBytesUsed() << " bytes)\n";
  return Erase(session, run, out, err);
}

static int SayExported(const std::string& path, const std::string& where, const CsvFormat& format,
                       const ExportOutcome& r, std::ostream& out, std::ostream& err);

// A file that is no measurement file is refused before anything is written for it.
bool NotMeasurement(const std::string& path, std::ostream& err, int& code) {
  // True means refused, with the message printed and 'code' set; false leaves 'code' untouched.
  if (FileBeginsAsMeasurementFile(path)) return false;
  // With an error code argument is_regular_file does not throw: a missing path or a folder gives
  // false and ends as an I/O error, while a regular file with the wrong beginning is a data error.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(platform::PathFromUtf8(path), ec)) {
    code = Fail(err, "cannot read " + path + ": not a file that can be read", exit_code::kIoError);
    return true;
  }
  code = Fail(err,
              path + ": " + kNotMeasurementFileText +
                  " (it does not begin with an identification record); nothing written",
              exit_code::kDataError);
  return true;
}

int RunReport(const std::string& path, std::ostream& out, std::ostream& err) {
  if (int code = 0; NotMeasurement(path, err, code)) return code;
  std::string text;
  const ReportOutcome r = WriteReportFile(path, &text);
  if (!r.error.empty()) return Fail(err, r.error, exit_code::kIoError);
  // The text is printed before the file is read again for its error state, so a damaged file still
  // yields its report and only the exit code and message differ.
  out << text;
  ReportData data;
  if (ReadReportDataFromFile(path, data) && data.error != ReportError::None)
    return Fail(err,
                path + (data.error == ReportError::BrokenRecord
                            ? ": broken record found; the report covers what came before it"
                            : ": the file ends inside a record; the report covers what came "
                              "before it"),
                exit_code::kDataError);
  return exit_code::kOk;
}

int RunExport(const std::string& path, const std::string& csvPath, const CsvFormat& format,
              std::ostream& data, std::ostream& out, std::ostream& err) {
  if (int code = 0; NotMeasurement(path, err, code)) return code;
  // Read piece by piece: memory does not grow with the file.
  const FileBytes bytes(path);
  if (bytes.Error() != 0)
    return Fail(err, "cannot read " + path + ": " + ErrnoText(bytes.Error()), exit_code::kIoError);
  ExportOutcome r;
  if (csvPath == "-") {
    // The infinite bounds leave no sample out by range.
    r = ExportMeasurementCsv(bytes, data, -HUGE_VAL, HUGE_VAL, format);
    // A stream keeps its failed state, so this one check also catches a write that failed earlier
    // in the export.
    if (!data.flush()) return Fail(err, "cannot write to standard output", exit_code::kIoError);
    if (r.readError)
      return Fail(err, "cannot read " + path + ": the file could not be read to its end",
                  exit_code::kIoError);
    return SayExported(path, "standard output", format, r, out, err);
  }
  // Written under a new name beside the target and renamed at the end: a CSV that could not be
  // written whole (a full disk) is removed, and an older file of the name stays as it was.
  std::string temp;
  const int fd = platform::CreateBeside(csvPath, temp);
  if (fd < 0)
    return Fail(err, "cannot write " + csvPath + ": " + ErrnoText(errno), exit_code::kIoError);
  int error = 0;
  {
    // Takes over the descriptor and closes it. The block ends before the rename, so the file is
    // complete and closed by then.
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::out | std::ios::binary, kCsvBufferBytes);
    std::ostream csv(&buffer);
    // Streams report only that a write failed, not why. Clearing errno first means a nonzero value
    // afterwards can be taken as the cause; EIO stands in when none was set.
    errno = 0;
    r = ExportMeasurementCsv(bytes, csv, -HUGE_VAL, HUGE_VAL, format);
    csv.flush();
    if (!csv) error = errno ? errno : EIO;
    // Closing can still reveal a write error, so its result counts too, but an earlier error is
    // kept.
    if (buffer.close() == nullptr && error == 0) error = errno ? errno : EIO;
  }
  // A write error takes precedence and is handled below; this branch is for a source that could
  // not be read although the CSV was written without error.
  if (error == 0 && r.readError) {
    platform::RemoveFile(temp);
    return Fail(err,
                "cannot read " + path + ": the file could not be read to its end; nothing written",
                exit_code::kIoError);
  }
  // Runs only when writing and reading both succeeded; its own error joins the write errors below,
  // where the temporary file is removed.
  if (error == 0) error = platform::RenameOver(temp, csvPath);
  if (error != 0) {
    platform::RemoveFile(temp);
    return Fail(err, "cannot write " + csvPath + ": " + ErrnoText(error) + "; nothing written",
                exit_code::kIoError);
  }
  return SayExported(path, csvPath, format, r, out, err);
}

// Prints the summary first, then what was left out. A broken record or a cut-off file still keeps
// the exported CSV, but the command ends with the data error code so that scripts notice.
static int SayExported(const std::string& path, const std::string& where, const CsvFormat& format,
                       const ExportOutcome& r, std::ostream& out, std::ostream& err) {
  out << "Exported " << r.samples << " samples of " << r.columns << " channels in " << r.rows
      << " rows to " << where
      << (format.separator == ';' ? " (semicolons, decimal comma)" : " (commas, decimal point)")
      << "\n";
  for (const auto& [id, rate] : r.refusedRates) {
    // An id such as 0x2A10 takes six characters and the terminator, seven of the eight bytes;
    // snprintf cuts anything longer.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", id);
    out << "Channel " << hex << " left out: its rate " << FormatGeneral(rate, 6)
        << " Hz lies outside " << kChannelRateRange << "\n";
  }
  if (r.unassigned != 0)
    out << r.unassigned << " samples of channels the file does not describe were left out\n";
  if (r.error == ReportError::BrokenRecord)
    return Fail(err, path + ": broken record found; exported what came before it",
                exit_code::kDataError);
  if (r.error == ReportError::BrokenFile)
    return Fail(err, path + ": the file ends inside a record; exported what came before it",
                exit_code::kDataError);
  return 0;
}

}  // namespace quorvel::cli
