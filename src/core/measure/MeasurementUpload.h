// The logic of the upload dialog without its widgets: the requests it sends, the id 0x06 answers
// it takes on the reader thread, the measurement file it writes and the texts and progress it
// shows, handed out as UploadUpdate values. The dialog and quorvelctl both drive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "doc/DeviceInfo.h"
#include "link/UsbLink.h"
#include "measure/MeasurementFile.h"
#include "measure/UploadWalker.h"
#include "time/Clock.h"

namespace quorvel {

namespace upload_text {
inline constexpr char kUploading[] = "Uploading Flash...";
inline constexpr char kDeleting[] = "Deleting Flash...";
inline constexpr char kGenerating[] = "Generating upload report";
inline constexpr char kUploadSuccess[] = "Success Uploading Flash";
inline constexpr char kUploadError[] = "Error Uploading Flash";
inline constexpr char kDeleteSuccess[] = "Success Deleting Flash";
inline constexpr char kDeleteError[] = "Error Deleting Flash";
inline constexpr char kLogEmpty[] = "The flash log is empty";
inline constexpr char kInitialSize[] = "10 MB";
}  // namespace upload_text

// The device sends a block at every 1 ms frame while it uploads and an erase progress report at
// least every sector (a 4 KiB sector of a serial NOR flash erases in at most some 400 ms). Five
// seconds without either is thousands of missed frames: the end block or the device is gone.
inline constexpr std::uint64_t kUploadSilenceMs = 5000;

// Why an upload ended. Everything but Complete leaves the file short of the device's log.
enum class UploadEnd : std::uint8_t {
  Complete,    // the end block came
  Cancelled,   // the user stopped it
  DeviceLost,  // the link went
  Silent,      // no answer for kUploadSilenceMs
  WriteFailed  // the file could not take more
};
const char* ToString(UploadEnd end);

// Words 0 and 1 of the tool's four requests.
namespace upload_request {
inline constexpr std::uint16_t kWord0 = 0x0602;
inline constexpr std::uint16_t kSizeQuery = 0x4000;
inline constexpr std::uint16_t kStart = 0x6000;
inline constexpr std::uint16_t kStop = 0x6001;
inline constexpr std::uint16_t kErase = 0x9000;
}  // namespace upload_request

// What the dialog changes; empty texts and absent numbers stay as they are.
struct UploadUpdate {
  std::string status;                     // control 1128
  std::string sizeText;                   // control 1123
  std::optional<std::uint32_t> rangeMax;  // progress range 0..rangeMax
  std::optional<std::uint32_t> position;  // progress position
  std::string amountText;                 // control 1124
  std::string problem;  // a sentence for the user beyond the status (a file that failed)
  // What the user should know of an upload or erase that ended: where the file went, or what was
  // lost and why (one or two sentences).
  std::string detail;
  std::string finished;      // the upload ended: the measurement file, when one was written
  std::string report;        // the report written, if any
  bool uploadEnded = false;  // the upload is over, successfully or not
  // The upload ended short of the device's log (the report says so too); the sentence says how.
  std::string incomplete;
  bool eraseEnded = false;   // the erase reached the size in use
  bool eraseFailed = false;  // the erase stopped reporting before it reached the size in use

  friend bool operator==(const UploadUpdate&, const UploadUpdate&) = default;
};

// "%.1f MByte" of a byte count, with a decimal point.
std::string FormatMByte(std::uint64_t bytes);

class CMeasurementUpload : public UploadSink {
 public:
  // 'send' writes one 2-word request (any thread); 'show' receives every update, on the thread
  // that caused it (the reader thread for device answers).
  using Send = std::function<void(std::uint16_t word0, std::uint16_t word1)>;
  using Show = std::function<void(const UploadUpdate&)>;

  // 'clock' times the device's silence (Tick).
  CMeasurementUpload(Send send, Show show, const Clock& clock = SteadyClock::Instance());
  ~CMeasurementUpload() override;

  // Opening the dialog: the size query, progress and amount text reset.
  void Open();
  // "Upload": a new measurement file in 'folder' with the device's identification, then the start
  // request. False (nothing sent, the problem shown) when the file cannot be created or the device
  // reported an empty log (nothing is written then).
  bool StartUpload(std::string_view folder, const DeviceInfo& device, std::uint64_t unixSeconds);
  // "Delete Flash".
  void StartErase();
  // "Cancel" (Cancelled), the loss of the device (DeviceLost: nothing is sent) and a caller's own
  // timeout (Silent): the stop request, and an upload under way ends with the file so far closed
  // and reported as incomplete; an erase under way ends as failed. Waits for a block being
  // written.
  void Stop(UploadEnd why);
  // Called now and then (any thread): an upload or erase that heard nothing of the device for
  // kUploadSilenceMs ends as Stop(Silent) does.
  void Tick();

  // UploadSink, on the reader thread.
  void OnSizeReport(std::uint32_t bytes) override;
  void OnChannelDescription(const std::uint16_t* payload) override;
  void OnBlock(unsigned payloadWords, const std::uint16_t* payload) override;
  void OnEraseProgress(std::uint32_t increment) override;

  std::uint32_t UploadProgress() const { return uploadProgress_.load(); }
  std::uint32_t FlashBytesUsed() const { return flashBytesUsed_.load(); }
  bool Uploading() const { return file_.IsOpen(); }
  bool Erasing() const { return erasing_.load(); }
  // The last upload ended short of the device's log (an erase now would lose the rest).
  bool LastUploadIncomplete() const { return lastIncomplete_.load(); }
  std::string FilePath() const { return file_.Path(); }

 private:
  // Closes the file, writes its report, and says how it went. Under mutex_.
  void Finish(UploadUpdate& u, UploadEnd why);
  void EndErase(UploadUpdate& u, UploadEnd why);
  void Heard() { lastNewsMs_.store(clock_.NowMs()); }

  Send send_;
  Show show_;
  const Clock& clock_;
  CMeasurementFile file_;
  CUploadRecordStream stream_;       // under mutex_
  std::uint64_t brokenBlocks_ = 0;   // under mutex_
  std::uint64_t droppedWords_ = 0;   // under mutex_
  std::uint64_t receivedWords_ = 0;  // under mutex_: block words of this upload
  std::atomic<bool> sizeKnown_{false};
  std::atomic<bool> erasing_{false};
  std::atomic<bool> lastIncomplete_{false};
  std::atomic<std::uint64_t> lastNewsMs_{0};
  std::atomic<std::uint32_t> uploadProgress_{0};  // words uploaded or erased
  std::atomic<std::uint32_t> flashBytesUsed_{0};
  std::atomic<std::uint32_t> rangeMax_{kDefaultRangeMax};
  // Guards lastAmountText_ and orders the end of an upload against Stop.
  std::mutex mutex_;
  std::string lastAmountText_;

  static constexpr std::uint32_t kDefaultRangeMax = 100;  // the bar's range before a size report
};

}  // namespace quorvel
