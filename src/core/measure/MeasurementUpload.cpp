#include "measure/MeasurementUpload.h"

#include <span>
#include <utility>

#include "chart/MeasureChannel.h"
#include "measure/UploadWalker.h"
#include "text/NumberText.h"

namespace quorvel {

namespace {
constexpr double kBytesPerMByte = 1048576.0;
constexpr float kRateScale = 256.0f;  // the description's rate has 8 fraction bits
}  // namespace

std::string FormatMByte(std::uint64_t bytes) {
  return FormatFixed(static_cast<double>(bytes) / kBytesPerMByte, 1) + " MByte";
}

CMeasurementUpload::CMeasurementUpload(Send send, Show show)
    : send_(std::move(send)), show_(std::move(show)) {}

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
  {
    // An upload still under way keeps what it has, closed and reported, before the next begins.
    std::lock_guard lock(mutex_);
    if (file_.IsOpen()) {
      UploadUpdate previous;
      Finish(previous, false);
      show_(previous);
    }
  }
  UploadUpdate u;
  u.status = upload_text::kUploading;
  u.position = 0;
  uploadProgress_.store(0);
  if (!file_.Open(folder, unixSeconds, device)) {
    // Without a file every block would be lost: nothing is asked of the device.
    u.status = upload_text::kUploadError;
    u.problem = file_.Error();
    show_(u);
    return false;
  }
  show_(u);
  send_(upload_request::kWord0, upload_request::kStart);
  return true;
}

void CMeasurementUpload::StartErase() {
  UploadUpdate u;
  u.status = upload_text::kDeleting;
  u.position = 0;
  uploadProgress_.store(0);
  show_(u);
  send_(upload_request::kWord0, upload_request::kErase);
}

void CMeasurementUpload::Stop(bool sendStop) {
  if (sendStop) send_(upload_request::kWord0, upload_request::kStop);
  std::lock_guard lock(mutex_);
  if (!file_.IsOpen()) return;
  UploadUpdate u;
  Finish(u, false);
  show_(u);
}

void CMeasurementUpload::Finish(UploadUpdate& u, bool success) {
  const ReportOutcome r = WriteUploadReport(file_);
  u.finished = r.measurementPath;
  u.report = r.reportPath;
  u.uploadEnded = true;
  if (!r.error.empty()) u.problem = r.error;
  u.status = success ? upload_text::kUploadSuccess : upload_text::kUploadError;
}

void CMeasurementUpload::OnSizeReport(std::uint32_t bytes) {
  flashBytesUsed_.store(bytes);
  rangeMax_.store(bytes / 2);
  UploadUpdate u;
  u.sizeText = FormatMByte(bytes);
  u.rangeMax = bytes / 2;
  show_(u);
}

void CMeasurementUpload::OnChannelDescription(const std::uint16_t* p) {
  using namespace description_word;
  file_.Append(ChannelRecord(p[kChannelId], p[kFullScale],
                             static_cast<float>(p[kRate]) / kRateScale, p[kUnitType]));
}

void CMeasurementUpload::OnBlock(unsigned payloadWords, const std::uint16_t* payload) {
  UploadUpdate u;
  std::lock_guard lock(mutex_);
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
    Finish(u, true);
    show_(u);
    return;
  }
  if (!file_.IsOpen()) {
    u.status = upload_text::kUploadError;
    show_(u);
    return;
  }
  const std::span<const std::uint16_t> block(payload, payloadWords);
  const BlockWalk walk = WalkUploadBlock(block);
  if (walk.recordWords != 0 && !file_.Append(block.first(walk.recordWords))) {
    // A file that cannot take more (disk full): keep what it holds, closed and reported, and
    // stop the device sending a log that has nowhere to go.
    const std::string why = file_.Error();
    Finish(u, false);
    u.problem = why;
    show_(u);
    send_(upload_request::kWord0, upload_request::kStop);
    return;
  }
  if (walk.broken) {
    u.status = upload_text::kUploadError;
    show_(u);
    return;
  }
  const std::uint32_t progress = uploadProgress_.fetch_add(payloadWords) + payloadWords;
  std::string text = FormatMByte(2 * std::uint64_t{progress});
  if (text != lastAmountText_) {
    lastAmountText_ = text;
    u.position = progress;
    u.amountText = std::move(text);
    show_(u);
  }
}

void CMeasurementUpload::OnEraseProgress(std::uint32_t increment) {
  const std::uint32_t progress = uploadProgress_.fetch_add(increment / 2) + increment / 2;
  UploadUpdate u;
  u.position = progress;
  if (progress >= flashBytesUsed_.load() / 2) {
    u.status = upload_text::kDeleteSuccess;
    u.eraseEnded = true;
  }
  u.amountText = FormatMByte(2 * std::uint64_t{progress});
  show_(u);
}

}  // namespace quorvel
