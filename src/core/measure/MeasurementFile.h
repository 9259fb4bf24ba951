// Measurement files (".mts"): a plain sequence of device messages, no header. The upload copies the
// device's stored records into one; the document's save writes the live channels into one. Both
// start with the identification record of the device.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "doc/DeviceInfo.h"

namespace quorvel {

class CMeasure;

namespace mts {
inline constexpr std::uint8_t kIdentificationId = 0x01;
inline constexpr std::uint8_t kSequenceId = 0x06;
inline constexpr std::uint8_t kChannelId = 0x35;
inline constexpr int kIdentificationWords = 13;
inline constexpr int kChannelWords = 7;
inline constexpr int kSequenceWords = 4;
inline constexpr int kSampleWords = 2;
inline constexpr int kMinRecordWords = 2;
inline constexpr int kMaxRecordWords = 64;
inline constexpr std::uint16_t kWrittenByToolWord1 = 0x2000;  // kind Write, value 0
}  // namespace mts

// Every measurement file begins with the identification record (both producers write it first); a
// file that does not is no measurement file, and is refused rather than read as one.
bool BeginsAsMeasurementFile(std::span<const std::uint8_t> head);
// The same for the file of that name; false also when it cannot be read.
bool FileBeginsAsMeasurementFile(const std::string& path);
// Channel rates a device can send (a description's rate has 8 fraction bits in 16: 1/256 to 256
// Hz) lie well inside these; a rate outside, however the file came by it, makes the channel's
// times meaningless (1e-10 Hz puts the second sample 300 years after the first), so such a
// channel is refused: not shown, not exported. A rate of 0 or no number at all is read as 1 Hz.
inline constexpr float kMinChannelRate = 1e-3F;
inline constexpr float kMaxChannelRate = 1e5F;
inline constexpr char kChannelRateRange[] = "0.001 to 100000 Hz";
bool ChannelRateRefused(float rate);

// What the user is told about such a file, in the tool's words.
inline constexpr char kNotMeasurementFileText[] = "keine Messdatei";

// The name of a measurement file: 'folder', a separator unless it ends with one, the low 32 bits
// of 'unixSeconds' in lower-case hexadecimal, ".mts". The separator is '\' for a folder written
// the Windows way (a backslash and no slash in it), '/' otherwise.
std::string MakeMeasurementFileName(std::string_view folder, std::uint64_t unixSeconds);
// Seconds since 1970 now.
std::uint64_t NowUnixSeconds();

// The report's name: every ".mts" in the path replaced by ".txt" (".txt" appended when there is
// none).
std::string ReportPathFor(std::string_view measurementPath);

std::array<std::uint16_t, mts::kIdentificationWords> IdentificationRecord(const DeviceInfo& info);
// The start of a recorded sequence at 'unixSeconds', in GMT: year - 2000 and month in word 1,
// day and hour in word 2, minute and second in word 3 (low byte first). Years outside 2000..2255
// are clamped to that range.
std::array<std::uint16_t, mts::kSequenceWords> SequenceRecord(std::int64_t unixSeconds);
std::array<std::uint16_t, mts::kChannelWords> ChannelRecord(std::uint16_t channelId,
                                                            std::uint16_t fullScale, float rate,
                                                            std::uint16_t unitType);

// Creates a new measurement file in 'folder' (made if missing) named for 'unixSeconds'. An existing
// file is never replaced: a name that is taken, or whose report name is, moves on to the next
// second's name. Returns the
// open file (binary, write) and its name, or null with 'error' saying why.
std::FILE* CreateMeasurementFile(std::string_view folder, std::uint64_t unixSeconds,
                                 std::string& path, std::string& error);

// The measurement file an upload writes. Locking rule: every member is used under mutex_, so the
// user-interface thread's Close waits for a block the reader thread is writing, and a block that
// comes after the close finds the file closed.
class CMeasurementFile {
 public:
  CMeasurementFile() = default;
  ~CMeasurementFile();
  CMeasurementFile(const CMeasurementFile&) = delete;
  CMeasurementFile& operator=(const CMeasurementFile&) = delete;

  // Closes any open file, creates a new one and writes the identification record. False with
  // Error() set when the file cannot be created or written.
  bool Open(std::string_view folder, std::uint64_t unixSeconds, const DeviceInfo& device);
  bool IsOpen() const;
  // Appends the words little-endian; false when no file is open or the write failed (the file
  // then stays open: the caller decides).
  bool Append(std::span<const std::uint16_t> words);
  // Closes the file and returns its name ("" when none was open). False in 'ok' when the data could
  // not all be flushed.
  std::string Close(bool* ok = nullptr);
  std::string Path() const;
  std::string Error() const;

 private:
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::string path_;
  std::string error_;
};

// What WriteUploadReport did.
struct ReportOutcome {
  std::string measurementPath;  // the file that was closed and read ("" when none was open)
  std::string reportPath;       // the report written ("" when none)
  std::string error;            // why the report is missing, or empty
};

// How a report is put beside its file. Neither ever writes through a link of the report's name, and
// a report that cannot be written whole is not left behind.
enum class ReportWrite {
  New,      // created only where no file or link has the name (an upload's report)
  Replace,  // a new file renamed over the name (a report written again)
};

// Closes 'file', reads it back and writes the text report beside it (ReportWrite::New); a non-empty
// 'incomplete' says in the report how the upload fell short of the device's log.
ReportOutcome WriteUploadReport(CMeasurementFile& file, const std::string& incomplete = {});
// Reads a measurement file and writes its report beside it; 'text' receives the report.
ReportOutcome WriteReportFile(const std::string& measurementPath, std::string* text = nullptr,
                              ReportWrite how = ReportWrite::Replace,
                              const std::string& incomplete = {});

struct SaveOutcome {
  std::string path;
  std::string error;  // empty on success
  std::int64_t samples = 0;
  std::size_t channels = 0;
};

// Told the samples written so far and the samples to write in all, now and then; returns false to
// stop the save (the file is then left as far as it got, and the outcome says it was cancelled).
using SaveProgress = std::function<bool(std::int64_t written, std::int64_t total)>;

// The document's save: the identification, one channel record per channel, a sequence record with
// the time the recording began (the first stored sample; 'unixSeconds' before any) and every
// sample stored when it begins as a 2-word record, into a new file in 'folder'. It may run on any
// thread while samples keep arriving: they are stored, not written. 'device' is a copy the caller
// took.
SaveOutcome SaveMeasurementFile(const CMeasure& measure, const DeviceInfo& device,
                                std::string_view folder, std::uint64_t unixSeconds,
                                const SaveProgress& progress = {});
// The same with the document's identification (on the thread that owns the document).
SaveOutcome SaveMeasurementFile(CMeasure& measure, std::string_view folder,
                                std::uint64_t unixSeconds);

inline constexpr char kSaveCancelled[] = "cancelled";

}  // namespace quorvel
