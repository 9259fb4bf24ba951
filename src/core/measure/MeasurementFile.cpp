/*
 * Writes measurement files, made of little-endian 16-bit words in records that open with a length
 * and an id, and the text reports beside them. An upload goes through CMeasurementFile: Open
 * creates the file and writes the identification record, Append adds words as given, and
 * WriteUploadReport closes the file before reading it back for the report. SaveMeasurementFile
 * writes a whole store in one call instead: identification, channel records, one sequence record,
 * then the samples. Both get their file from CreateMeasurementFile, which passes over names
 * already taken. One mutex guards the stream, path and error of a CMeasurementFile.
 */
#include "measure/MeasurementFile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "chart/MeasureChannel.h"
#include "doc/Measure.h"
#include "measure/UploadReport.h"
#include "platform/Platform.h"

namespace quorvel {

namespace {

// Names tried after a taken one before giving up (a folder full of files of the same hour).
constexpr int kMaxNameAttempts = 4096;
// A threshold, not a limit: SaveMeasurementFile tests it after adding a whole run, so the buffer
// can grow past it. At two words a sample it is reached after 4096 samples.
constexpr std::size_t kSaveBufferWords = 8192;

std::uint16_t Lo(std::uint32_t v) {
  return static_cast<std::uint16_t>(v & 0xFFFF);
}
std::uint16_t Hi(std::uint32_t v) {
  return static_cast<std::uint16_t>(v >> 16);
}
// Low byte first whatever the machine: the bytes 0x34 0x12 give 0x1234.
std::uint16_t LeWord(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The file is little-endian on every host, so a big-endian one swaps into a byte buffer first. An
// empty span counts as success, since zero words asked for and zero written compare equal; the
// last write of SaveMeasurementFile relies on that.
bool WriteWords(std::FILE* f, std::span<const std::uint16_t> words) {
  if constexpr (std::endian::native == std::endian::little) {
    return std::fwrite(words.data(), 2, words.size(), f) == words.size();
  } else {
    std::vector<std::uint8_t> bytes(2 * words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(words[i]);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  }
}

std::string ErrnoText(int e) {
  return std::generic_category().message(e);
}

using platform::CreateNewFile;
using platform::NameTaken;

// Writes all of 'text' and closes 'fd'; 0 on success, else the errno of the first failure.
int WriteAndClose(int fd, std::string_view text) {
  const int error = platform::WriteAll(fd, text.data(), text.size());
  const int closed = platform::Close(fd);
  // The descriptor is closed even after a failed write, and the write's error wins because it came
  // first.
  return error != 0 ? error : closed;
}

// The report of an upload: its name was free when the measurement file was made, and it is created
// only if it still is, so nothing that appeared there since (a link planted in a shared folder) is
// written through or replaced.
std::string WriteNewReport(const std::string& path, std::string_view text) {
  const int fd = CreateNewFile(path);
  if (fd < 0) return "cannot create " + path + ": " + ErrnoText(errno);
  if (const int e = WriteAndClose(fd, text); e != 0) {
    platform::RemoveFile(path);  // a report cut short says nothing true
    return "cannot write " + path + ": " + ErrnoText(e);
  }
  return {};
}

// A report written again beside an existing file: a new file renamed over the name, so a link of
// that name is replaced rather than followed and a failed write leaves the old report as it was.
std::string ReplaceReport(const std::string& path, std::string_view text) {
  // Process id and serial together keep writers in other processes and threads on different names,
  // as in "x.txt.part812-0" and then "x.txt.part812-1". The temporary name extends the final path,
  // so both lie in the same folder and the rename need not cross file systems.
  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int i = 0; i < kMaxNameAttempts && fd < 0; ++i) {
    temp = path + ".part" + std::to_string(platform::ProcessId()) + "-" + std::to_string(serial++);
    fd = CreateNewFile(temp);
    // Only a taken name is worth another try; other errors would most likely meet the next name
    // too.
    if (fd < 0 && errno != EEXIST) return "cannot create " + path + ": " + ErrnoText(errno);
  }
  if (fd < 0) return "cannot create " + path + ": every temporary name is taken";
  int e = WriteAndClose(fd, text);
  // The rename waits for a successful write and close, so a report cut short does not take the
  // place of the old one.
  if (e == 0) e = platform::RenameOver(temp, path);
  if (e != 0) {
    platform::RemoveFile(temp);
    return "cannot write " + path + ": " + ErrnoText(e);
  }
  return {};
}

}  // namespace

// Refuses only positive, finite rates outside the range. Zero, negative, infinite and NaN rates
// return false here, and the CSV export then counts such a channel at 1 sample per second.
bool ChannelRateRefused(float rate) {
  return std::isfinite(rate) && rate > 0 && (rate < kMinChannelRate || rate > kMaxChannelRate);
}

// Looks at the first word only: the low byte is the record length in words, the high byte the
// record id. A file that opens with another kind of record is turned down, even if that record is
// valid.
bool BeginsAsMeasurementFile(std::span<const std::uint8_t> head) {
  if (head.size() < 2) return false;
  const unsigned length = head[0];
  return head[1] == mts::kIdentificationId && length >= mts::kMinRecordWords &&
         length <= mts::kMaxRecordWords;
}

bool FileBeginsAsMeasurementFile(const std::string& path) {
  std::FILE* f = platform::OpenFile(path, "rb");
  if (f == nullptr) return false;
  std::uint8_t head[2] = {};
  // An empty or one-byte file leaves n below 2, which the check on the span's size turns into
  // false.
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return BeginsAsMeasurementFile({head, n});
}

std::string MakeMeasurementFileName(std::string_view folder, std::uint64_t unixSeconds) {
  std::string name(folder);
  // The separator follows the folder's own style: a backslash only if the folder has backslashes
  // and no slash. A folder without either gets a slash.
  const bool windowsForm =
      folder.find('\\') != std::string_view::npos && folder.find('/') == std::string_view::npos;
  if (name.empty() || (name.back() != '\\' && name.back() != '/')) name += windowsForm ? '\\' : '/';
  char hex[12];
  // The name is the low 32 bits of the time in hex without padding: 1700000000 gives
  // "6553f100.mts". Eight digits and the terminator fit the buffer.
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(unixSeconds & 0xFFFFFFFFu));
  return name.append(hex).append(".mts");
}

std::uint64_t NowUnixSeconds() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

std::string ReportPathFor(std::string_view measurementPath) {
  std::string s(measurementPath);
  // The replacement is as long as what it replaces, so at + 4 lands just behind it. The search is
  // case-sensitive: "a.mts" becomes "a.txt", while "A.MTS" has no match and ends up as
  // "A.MTS.txt".
  for (std::size_t at = s.find(".mts"); at != std::string::npos; at = s.find(".mts", at + 4))
    s.replace(at, 4, ".txt");
  // A name without ".mts" must not make the report overwrite the measurement file itself.
  if (s == measurementPath) s += ".txt";
  return s;
}

std::array<std::uint16_t, mts::kIdentificationWords> IdentificationRecord(const DeviceInfo& info) {
  std::array<std::uint16_t, mts::kIdentificationWords> r{};
  // The id goes in the high byte and the length in the low one, so on disk the length comes first,
  // as BeginsAsMeasurementFile expects.
  r[0] = static_cast<std::uint16_t>(mts::kIdentificationId << 8 | mts::kIdentificationWords);
  r[1] = mts::kWrittenByToolWord1;
  r[2] = info.deviceType;
  r[3] = info.softwareVersion;
  r[4] = info.hardwareVersion;
  r[5] = Lo(info.serialNumber);
  r[6] = Hi(info.serialNumber);
  // Twelve id bytes become words 7 to 12, each low byte first, so they reach the file in their
  // original order.
  for (int i = 0; i < 6; ++i) r[7 + i] = LeWord(info.controllerId.data() + 2 * i);
  return r;
}

// Packs a UTC time in the layout SequenceUnixSeconds decodes. 1700000000 is 2023-11-14 22:13:20
// and gives 0x0B17 (month 11, year 23), 0x160E (hour 22, day 14) and 0x140D (second 20, minute
// 13). Times before 2000 become its first second, and the year byte stops at 255.
std::array<std::uint16_t, mts::kSequenceWords> SequenceRecord(std::int64_t unixSeconds) {
  constexpr std::int64_t kFirst = 946684800;  // 2000-01-01 00:00:00, year byte 0
  constexpr int kTmYearTo2000 = 100;          // tm_year counts from 1900
  constexpr int kLastYearByte = 255;
  const auto t = static_cast<std::time_t>(std::max(unixSeconds, kFirst));
  const std::tm tm = platform::UtcCalendar(t);
  const auto pair = [](int low, int high) {
    return static_cast<std::uint16_t>((high & 0xFF) << 8 | (low & 0xFF));
  };
  return {static_cast<std::uint16_t>(mts::kSequenceId << 8 | mts::kSequenceWords),
          pair(std::min(tm.tm_year - kTmYearTo2000, kLastYearByte), tm.tm_mon + 1),
          pair(tm.tm_mday, tm.tm_hour), pair(tm.tm_min, tm.tm_sec)};
}

std::array<std::uint16_t, mts::kChannelWords> ChannelRecord(std::uint16_t channelId,
                                                            std::uint16_t fullScale, float rate,
                                                            std::uint16_t unitType) {
  // The rate is stored as its float bits, low word first, and the export joins them again from
  // bytes 8 to 11. 1000.0 is 0x447A0000, so the words are 0x0000 and 0x447A.
  const auto bits = std::bit_cast<std::uint32_t>(rate);
  return {static_cast<std::uint16_t>(mts::kChannelId << 8 | mts::kChannelWords),
          mts::kWrittenByToolWord1,
          channelId,
          fullScale,
          Lo(bits),
          Hi(bits),
          unitType};
}

std::FILE* CreateMeasurementFile(std::string_view folder, std::uint64_t unixSeconds,
                                 std::string& path, std::string& error) {
  std::error_code ec;
  const std::filesystem::path dir = platform::PathFromUtf8(folder);
  // An empty folder skips the creation. An error from is_directory just reads as false, and
  // create_directories then sets ec anew, so the test below sees only its result.
  if (!folder.empty() && !std::filesystem::is_directory(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      error = "cannot create the folder " + std::string(folder) + ": " + ec.message();
      return nullptr;
    }
  }
  for (int i = 0; i < kMaxNameAttempts; ++i) {
    // A taken name moves on by one second: after 6553f100.mts comes 6553f101.mts. The name can
    // therefore lie ahead of the real time. On failure path still holds the last name tried, so
    // the null result is what counts.
    path = MakeMeasurementFileName(folder, unixSeconds + static_cast<std::uint64_t>(i));
    // The report will be made under the paired name: a name whose report is taken is taken too.
    if (NameTaken(ReportPathFor(path))) continue;
    // Fails on an existing file instead of replacing it, also against another process.
    if (std::FILE* f = platform::CreateNewStream(path)) return f;
    if (errno != EEXIST) {
      error = "cannot create " + path + ": " + ErrnoText(errno);
      return nullptr;
    }
  }
  error = "cannot create a measurement file in " + std::string(folder) + ": every name is taken";
  return nullptr;
}

CMeasurementFile::~CMeasurementFile() {
  Close();
}

// Starts a new file and closes one still open. The name goes into a local string first, so a
// failed creation leaves path_ at the earlier file.
bool CMeasurementFile::Open(std::string_view folder, std::uint64_t unixSeconds,
                            const DeviceInfo& device) {
  std::lock_guard lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  error_.clear();
  std::string path;
  std::FILE* f = CreateMeasurementFile(folder, unixSeconds, path, error_);
  if (f == nullptr) return false;
  file_ = f;
  path_ = path;
  if (!WriteWords(file_, IdentificationRecord(device))) {
    error_ = "cannot write " + path_ + ": " + ErrnoText(errno);
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

bool CMeasurementFile::IsOpen() const {
  std::lock_guard lock(mutex_);
  return file_ != nullptr;
}

// Words go out unchecked, so the caller must pass whole records in file order. Without an open
// file the result is false and error_ stays as it was. After a failed write the file stays open,
// and Close still returns its path.
bool CMeasurementFile::Append(std::span<const std::uint16_t> words) {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr) return false;
  if (WriteWords(file_, words)) return true;
  error_ = "cannot write " + path_ + ": " + ErrnoText(errno);
  return false;
}

std::string CMeasurementFile::Close(bool* ok) {
  std::lock_guard lock(mutex_);
  if (ok) *ok = true;
  if (file_ == nullptr) return {};
  // The stream buffers, so a full disk may show only here. The pointer is dropped even on failure,
  // because a stream must not be used again after fclose.
  if (std::fclose(file_) != 0) {
    if (ok) *ok = false;
    error_ = "cannot write " + path_ + ": " + ErrnoText(errno);
  }
  file_ = nullptr;
  // The path is returned after a failed close too, so the report can still be made from what
  // reached the disk. An empty result means no file was open.
  return path_;
}

std::string CMeasurementFile::Path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

std::string CMeasurementFile::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

ReportOutcome WriteUploadReport(CMeasurementFile& file, const std::string& incomplete) {
  ReportOutcome out;
  bool flushed = true;
  // Closing comes first so that buffered words are on disk when WriteReportFile reads the file
  // back.
  out.measurementPath = file.Close(&flushed);
  if (out.measurementPath.empty()) {
    out.error = "no measurement file is open";
    return out;
  }
  ReportOutcome written =
      WriteReportFile(out.measurementPath, nullptr, ReportWrite::New, incomplete);
  // A failed close replaces the report's own error, if any; reportPath stays set when the report
  // was written.
  if (!flushed) written.error = file.Error();
  return written;
}

ReportOutcome WriteReportFile(const std::string& measurementPath, std::string* reportText,
                              ReportWrite how, const std::string& incomplete) {
  ReportOutcome out;
  out.measurementPath = measurementPath;
  ReportData data;
  if (!ReadReportDataFromFile(out.measurementPath, data)) {
    out.error = "cannot read " + out.measurementPath + ": " + ErrnoText(errno);
    return out;
  }
  data.incomplete = incomplete;
  const std::string text = FormatUploadReport(data);
  const std::string reportPath = ReportPathFor(out.measurementPath);
  // The text is already in its CR LF form: written in binary, as it stands.
  out.error =
      how == ReportWrite::New ? WriteNewReport(reportPath, text) : ReplaceReport(reportPath, text);
  if (!out.error.empty()) return out;
  out.reportPath = reportPath;
  if (reportText) *reportText = text;
  return out;
}

SaveOutcome SaveMeasurementFile(const CMeasure& measure, const DeviceInfo& device,
                                std::string_view folder, std::uint64_t unixSeconds,
                                const SaveProgress& progress) {
  SaveOutcome out;
  // The store as it is now: what arrives while the file is written stays in the store for later.
  const std::vector<CMeasureChannel*> channels = measure.Channels();
  // Sample counts are fixed here, one per channel in the same order, and bound both the reading
  // below and the progress total. A channel that ran out of memory counts as 0 but still gets its
  // channel record.
  std::vector<std::int64_t> ends;
  ends.reserve(channels.size());
  std::int64_t total = 0;
  for (const CMeasureChannel* c : channels) {
    ends.push_back(c->OutOfMemory() ? 0 : c->SampleCount());
    total += ends.back();
  }
  std::FILE* f = CreateMeasurementFile(folder, unixSeconds, out.path, out.error);
  if (f == nullptr) return out;
  bool ok = WriteWords(f, IdentificationRecord(device));
  out.channels = channels.size();
  for (const CMeasureChannel* c : channels) {
    const ChannelInfo info = c->Info();
    // The record holds an integer: the full scale is truncated (3300.7 -> 3300).
    const float fs = std::isfinite(info.fullScale) ? info.fullScale : 0.0f;
    // Clamped before the cast, since converting a float outside the integer's range is undefined:
    // 70000 gives 65535 and -5 gives 0. NaN and infinity were already made 0 above.
    const auto fullScale = static_cast<std::uint16_t>(std::clamp(fs, 0.0f, 65535.0f));
    ok = ok && WriteWords(f, ChannelRecord(info.id, fullScale, info.rate, info.unitType));
  }
  // Without it the file has no date: the viewer and the export count from 1970.
  const std::int64_t startMs = measure.RecordingStartMs();
  constexpr std::int64_t kMsPerSecond = 1000;
  // One sequence record after all channel records gives every channel the same start. Milliseconds
  // are cut to whole seconds; a start of 0 or less means none is known, and the caller's time is
  // used.
  ok = ok && WriteWords(f, SequenceRecord(startMs > 0 ? startMs / kMsPerSecond
                                                      : static_cast<std::int64_t>(unixSeconds)));
  bool cancelled = progress && !progress(0, total);
  std::vector<std::uint16_t> buffer;
  buffer.reserve(kSaveBufferWords);
  for (std::size_t i = 0; i < channels.size() && ok && !cancelled; ++i) {
    const CMeasureChannel* c = channels[i];
    const ChannelInfo info = c->Info();
    // A sample record carries only the high byte of the channel id, which is what the export
    // matches on: samples of channel 0x4100 get the id byte 0x41.
    const auto word0 = static_cast<std::uint16_t>((info.id & 0xFF00) | mts::kSampleWords);
    CChannelReader reader(*c);
    const SampleSlot* run = nullptr;
    // Channels are written one after another, not interleaved by time. Readers still get the times
    // right, as they count samples per channel from the sequence record.
    for (int n = reader.ReadRun(run, ends[i]); n > 0 && ok && !cancelled;
         n = reader.ReadRun(run, ends[i])) {
      for (int k = 0; k < n; ++k) {
        buffer.push_back(word0);
        buffer.push_back(static_cast<std::uint16_t>(run[k] & kRawSampleMask));
      }
      out.samples += n;
      if (buffer.size() >= kSaveBufferWords) {
        ok = WriteWords(f, buffer);
        buffer.clear();
        // Progress is reported after each buffer written, and a false answer stops both loops. The
        // file keeps what was written so far, and the outcome carries kSaveCancelled as its error.
        if (progress && !progress(out.samples, total)) cancelled = true;
      }
    }
  }
  ok = ok && WriteWords(f, buffer);
  const int e = errno;
  if (std::fclose(f) != 0 || !ok) {
    out.error = "cannot write " + out.path + ": " + ErrnoText(e);
  } else if (cancelled) {
    out.error = kSaveCancelled;
  } else if (progress) {
    progress(out.samples, total);
  }
  return out;
}

// Takes the device data from the measure itself and passes no progress callback, so this form
// cannot be cancelled.
SaveOutcome SaveMeasurementFile(CMeasure& measure, std::string_view folder,
                                std::uint64_t unixSeconds) {
  return SaveMeasurementFile(measure, measure.device, folder, unixSeconds);
}

}  // namespace quorvel
