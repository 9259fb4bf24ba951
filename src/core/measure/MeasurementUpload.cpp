/*
 * Drives the copying and erasing of the device's flash log: two-word requests go out through
 * send_, the device's answers come in through the sink methods, and what changes is handed to
 * show_ as an UploadUpdate. An upload opens the file first, then asks for the log, appends the
 * records of the blocks that arrive, and ends with an empty block, a failed write or a Stop. These
 * endings meet in Finish, which closes the file and has the report written. mutex_ keeps the
 * reader thread and a stopping thread from ending the same upload twice. The size the device
 * reported decides the empty-log check, the count of missing words and when an erase is done.
 */
#include "measure/MeasurementUpload.h"

#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "chart/MeasureChannel.h"
#include "measure/UploadWalker.h"
#include "platform/Platform.h"
#include "text/NumberText.h"

namespace quorvel {

namespace {
constexpr double kBytesPerMByte = 1048576.0;
constexpr float kRateScale = 256.0f;  // the description's rate has 8 fraction bits
}  // namespace

std::string FormatMByte(std::uint64_t bytes) {
  // One MByte is 2^20 bytes here, so 1572864 bytes read as 1.5 MByte.
  return FormatFixed(static_cast<double>(bytes) / kBytesPerMByte, 1) + " MByte";
}

const char* ToString(UploadEnd end) {
  switch (end) {
    case UploadEnd::Complete:
      return "complete";
    case UploadEnd::Cancelled:
      return "cancelled before the end of the log";
    case UploadEnd::DeviceLost:
      return "the connection to the device was lost before the end of the log";
    case UploadEnd::Silent:
      // The 5 s repeats kUploadSilenceMs, as does the text in EndErase; a change of that constant
      // has to reach both sentences.
      return "no answer from the device for 5 s before the end of the log";
    case UploadEnd::WriteFailed:
      return "the file could not take more of the log";
  }
  return "unknown";
}

// The clock is held by reference and must outlive this object.
CMeasurementUpload::CMeasurementUpload(Send send, Show show, const Clock& clock)
    : send_(std::move(send)), show_(std::move(show)), clock_(clock) {}

CMeasurementUpload::~CMeasurementUpload() = default;

void CMeasurementUpload::Open() {
  {
    std::lock_guard lock(mutex_);
    lastAmountText_.clear();
  }
  uploadProgress_.store(0);
  send_(upload_request::kWord0, upload_request::kSizeQuery);
  UploadUpdate u;
  u.position = 0;
  show_(u);
}

bool CMeasurementUpload::StartUpload(std::string_view folder, const DeviceInfo& device,
                                     std::uint64_t unixSeconds) {
  // An upload still under way keeps what it has, closed and reported, before the next begins.
  if (file_.IsOpen()) Stop(UploadEnd::Cancelled);
  UploadUpdate u;
  u.position = 0;
  uploadProgress_.store(0);
  // flashBytesUsed_ starts at 0, so a zero means an empty log only once a size report has come;
  // without one the upload goes ahead.
  if (sizeKnown_.load() && flashBytesUsed_.load() == 0) {
    // Nothing to copy: no file that only names the device.
    u.status = upload_text::kLogEmpty;
    u.detail = "Nothing was written.";
    show_(u);
    return false;
  }
  u.status = upload_text::kUploading;
  bool opened = false;
  {
    std::lock_guard lock(mutex_);
    stream_.Finish();
    // These counters belong to one upload; left standing, they would make the next report claim
    // losses of the previous one.
    brokenBlocks_ = droppedWords_ = receivedWords_ = 0;
    lastIncomplete_.store(false);
    opened = file_.Open(folder, unixSeconds, device);
    if (opened) {
      erasing_.store(false);
      Heard();
    }
  }
  if (!opened) {
    // Without a file every block would be lost: nothing is asked of the device.
    u.status = upload_text::kUploadError;
    u.problem = file_.Error();
    show_(u);
    return false;
  }
  show_(u);
  // Asked for only after the file is open, because OnBlock answers a block that finds no file with
  // an error.
  send_(upload_request::kWord0, upload_request::kStart);
  return true;
}

void CMeasurementUpload::StartErase() {
  UploadUpdate u;
  u.status = upload_text::kDeleting;
  u.position = 0;
  uploadProgress_.store(0);
  // The time of the last news is renewed before erasing_ is set; the other way round, Tick could
  // see an erase under way with an old time and end it at once.
  Heard();
  erasing_.store(true);
  show_(u);
  send_(upload_request::kWord0, upload_request::kErase);
}

void CMeasurementUpload::Stop(UploadEnd why) {
  // Sent before taking the lock, so the request need not wait for a block being written, and sent
  // even if nothing is under way.
  if (why != UploadEnd::DeviceLost) send_(upload_request::kWord0, upload_request::kStop);
  UploadUpdate u;
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    if (file_.IsOpen()) {
      Finish(u, why);
      ended = true;
    } else if (erasing_.load() && why != UploadEnd::Cancelled) {
      EndErase(u, why);
      ended = true;
    }
  }
  // Shown outside the lock: a message box shown from here must not hold up the reader thread.
  if (ended) show_(u);
}

void CMeasurementUpload::Tick() {
  if (!file_.IsOpen() && !erasing_.load()) return;
  // Exactly 5000 ms of silence is still accepted; the upload or erase ends from 5001 ms on.
  if (clock_.NowMs() - lastNewsMs_.load() <= kUploadSilenceMs) return;
  Stop(UploadEnd::Silent);
}

void CMeasurementUpload::EndErase(UploadUpdate& u, UploadEnd why) {
  // Clearing the flag also keeps later Ticks from reporting the same failed erase again.
  erasing_.store(false);
  u.status = upload_text::kDeleteError;
  u.eraseFailed = true;
  u.detail = std::string(why == UploadEnd::DeviceLost
                             ? "The connection to the device was lost"
                             : "The device stopped reporting (no answer for 5 s)") +
             " before the erase finished: the flash may be partly erased.";
}

void CMeasurementUpload::Finish(UploadUpdate& u, UploadEnd why) {
  const std::size_t unfinished = stream_.Finish();
  // The total includes the unfinished words, which the broken-record sentence takes out again:
  // with 12 words dropped in broken blocks and 3 unfinished, the total is 15 and the sentences
  // name 12 and 3.
  droppedWords_ += unfinished;
  std::string incomplete;
  auto add = [&incomplete](const std::string& s) {
    if (!incomplete.empty()) incomplete += "; ";
    incomplete += s;
  };
  // What ended an upload early comes first: a record it cut off is its consequence.
  if (why != UploadEnd::Complete) add(ToString(why));
  if (brokenBlocks_ != 0)
    add(std::to_string(brokenBlocks_) +
        (brokenBlocks_ == 1 ? " broken record" : " broken records") + " dropped with the rest of " +
        (brokenBlocks_ == 1 ? "its block" : "their blocks") + " (" +
        std::to_string(droppedWords_ - unfinished) + " words)");
  if (unfinished != 0)
    add((why == UploadEnd::Complete ? "the log ended inside a record ("
                                    : "a record under way was cut off (") +
        std::to_string(unfinished) + " words dropped)");
  // Blocks lost on the way leave no other trace: the device said how much it would send.
  const std::uint64_t announced = flashBytesUsed_.load() / 2;
  if (why == UploadEnd::Complete && sizeKnown_.load() && receivedWords_ < announced)
    add(std::to_string(announced - receivedWords_) + " of the " + std::to_string(announced) +
        " words of the log never arrived");

  // An end block without data is an empty log only if no words were announced either; otherwise
  // the missing-words sentence has filled 'incomplete' and the file is kept.
  const bool empty = why == UploadEnd::Complete && incomplete.empty() && receivedWords_ == 0;
  // This closes file_, so a Stop or a block that gets the lock afterwards finds no open file and
  // does not finish the upload again.
  const ReportOutcome r = WriteUploadReport(file_, incomplete);
  u.uploadEnded = true;
  if (empty) {
    // The device said nothing was logged: no file that only names the device.
    std::error_code ec;
    std::filesystem::remove(platform::PathFromUtf8(r.measurementPath), ec);
    if (!r.reportPath.empty()) std::filesystem::remove(platform::PathFromUtf8(r.reportPath), ec);
    u.status = upload_text::kLogEmpty;
    u.detail = "Nothing was written.";
    return;
  }
  u.finished = r.measurementPath;
  u.report = r.reportPath;
  u.incomplete = incomplete;
  lastIncomplete_.store(!incomplete.empty());
  if (!r.error.empty()) u.problem = r.error;
  u.status = incomplete.empty() && why == UploadEnd::Complete ? upload_text::kUploadSuccess
                                                              : upload_text::kUploadError;
  const std::string where =
      r.reportPath.empty() ? "Saved to " + r.measurementPath + "."
                           : "Saved to " + r.measurementPath + ", report " + r.reportPath + ".";
  // Said before anyone thinks of erasing: the flash is the only whole copy.
  u.detail = incomplete.empty() ? where
                                : "Incomplete: " + incomplete + ". What arrived: " + where +
                                      " The rest is only in the device's flash: do not delete it.";
}

void CMeasurementUpload::OnSizeReport(std::uint32_t bytes) {
  Heard();
  // The size is stored before the flag, so a thread that sees sizeKnown_ set also reads the
  // reported size and not the initial 0.
  flashBytesUsed_.store(bytes);
  sizeKnown_.store(true);
  rangeMax_.store(bytes / 2);
  UploadUpdate u;
  u.sizeText = FormatMByte(bytes);
  u.rangeMax = bytes / 2;
  show_(u);
}

void CMeasurementUpload::OnChannelDescription(const std::uint16_t* p) {
  using namespace description_word;
  Heard();
  // The rate is fixed point: a raw 384 becomes 384 / 256 = 1.5 Hz.
  file_.Append(ChannelRecord(p[kChannelId], p[kFullScale],
                             static_cast<float>(p[kRate]) / kRateScale, p[kUnitType]));
}

void CMeasurementUpload::OnBlock(unsigned payloadWords, const std::uint16_t* payload) {
  UploadUpdate u;
  // Held to the end of the method, also while show_ runs, so the callback must not call Stop, Open
  // or StartUpload on this thread: they take the same mutex.
  std::lock_guard lock(mutex_);
  Heard();
  // A block without payload is the device's end mark.
  if (payloadWords == 0) {
    if (!file_.IsOpen()) {
      u.status = upload_text::kUploadError;
      show_(u);
      return;
    }
    UploadUpdate generating;
    generating.position = rangeMax_.load();
    generating.status = upload_text::kGenerating;
    show_(generating);
    Finish(u, UploadEnd::Complete);
    show_(u);
    return;
  }
  if (!file_.IsOpen()) {
    u.status = upload_text::kUploadError;
    show_(u);
    return;
  }
  // Counted before the records are examined, so that words that came but were dropped are not
  // reported as never arrived.
  receivedWords_ += payloadWords;
  const BlockWalk walk = stream_.Take(std::span<const std::uint16_t>(payload, payloadWords));
  // The records the walk returned are written even when the block is also broken; the break is
  // dealt with below.
  if (!walk.records.empty() && !file_.Append(walk.records)) {
    // A file that cannot take more (disk full): keep what it holds, closed and reported, and
    // stop the device sending a log that has nowhere to go.
    const std::string why = file_.Error();
    Finish(u, UploadEnd::WriteFailed);
    u.problem = why;
    show_(u);
    send_(upload_request::kWord0, upload_request::kStop);
    return;
  }
  if (walk.broken) {
    ++brokenBlocks_;
    droppedWords_ += walk.droppedWords;
    u.status = upload_text::kUploadError;
    show_(u);
    return;
  }
  const std::uint32_t progress = uploadProgress_.fetch_add(payloadWords) + payloadWords;
  std::string text = FormatMByte(2 * std::uint64_t{progress});
  // With one decimal the text changes about every 52429 words (0.1 MByte), which spares the
  // display an update for each block.
  if (text != lastAmountText_) {
    lastAmountText_ = text;
    u.position = progress;
    u.amountText = std::move(text);
    show_(u);
  }
}

void CMeasurementUpload::OnEraseProgress(std::uint32_t increment) {
  Heard();
  // The increment is in bytes, the progress in words: 4096 bytes add 2048. The halves must match,
  // since fetch_add returns the value before the addition.
  const std::uint32_t progress = uploadProgress_.fetch_add(increment / 2) + increment / 2;
  UploadUpdate u;
  u.position = progress;
  if (progress >= flashBytesUsed_.load() / 2) {
    u.status = upload_text::kDeleteSuccess;
    u.eraseEnded = true;
    erasing_.store(false);
  }
  u.amountText = FormatMByte(2 * std::uint64_t{progress});
  show_(u);
}

}  // namespace quorvel
