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

namespace quorvel {

namespace upload_text {
inline constexpr char kUploading[] = "Uploading Flash...";
inline constexpr char kDeleting[] = "Deleting Flash...";
inline constexpr char kGenerating[] = "Generating upload report";
inline constexpr char kUploadSuccess[] = "Success Uploading Flash";
inline constexpr char kUploadError[] = "Error Uploading Flash";
inline constexpr char kDeleteSuccess[] = "Success Deleting Flash";
inline constexpr char kInitialSize[] = "10 MB";
}  // namespace upload_text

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
  std::string problem;       // a sentence for the user beyond the status (a file that failed)
  std::string finished;      // the upload ended: the measurement file, when one was written
  std::string report;        // the report written, if any
  bool uploadEnded = false;  // the upload is over, successfully or not
  bool eraseEnded = false;   // the erase reached the size in use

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

  CMeasurementUpload(Send send, Show show);
  ~CMeasurementUpload() override;

  // Opening the dialog: the size query, progress and amount text reset.
  void Open();
  // "Upload": a new measurement file in 'folder' with the device's identification, then the start
  // request. False (nothing sent, the problem shown) when the file cannot be created.
  bool StartUpload(std::string_view folder, const DeviceInfo& device, std::uint64_t unixSeconds);
  // "Delete Flash".
  void StartErase();
  // "Cancel" and the loss of the device: the stop request (when 'sendStop'), and an upload under
  // way ends with the file so far closed and reported. Waits for a block being written.
  void Stop(bool sendStop);

  // UploadSink, on the reader thread.
  void OnSizeReport(std::uint32_t bytes) override;
  void OnChannelDescription(const std::uint16_t* payload) override;
  void OnBlock(unsigned payloadWords, const std::uint16_t* payload) override;
  void OnEraseProgress(std::uint32_t increment) override;

  std::uint32_t UploadProgress() const { return uploadProgress_.load(); }
  std::uint32_t FlashBytesUsed() const { return flashBytesUsed_.load(); }
  bool Uploading() const { return file_.IsOpen(); }
  std::string FilePath() const { return file_.Path(); }

 private:
  // Closes the file, writes its report, and says how it went.
  void Finish(UploadUpdate& u, bool success);

  Send send_;
  Show show_;
  CMeasurementFile file_;
  std::atomic<std::uint32_t> uploadProgress_{0};  // words uploaded or erased
  std::atomic<std::uint32_t> flashBytesUsed_{0};
  std::atomic<std::uint32_t> rangeMax_{kDefaultRangeMax};
  // Guards lastAmountText_ and orders the end of an upload against Stop.
  std::mutex mutex_;
  std::string lastAmountText_;

  static constexpr std::uint32_t kDefaultRangeMax = 100;  // the bar's range before a size report
};

}  // namespace quorvel
