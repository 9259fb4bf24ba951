// A measurement file as CSV for spreadsheets and scripts: one row per sample time, a time column
// in seconds and one column per channel in its physical unit (full scale x raw / 4095), in the
// unit the charts show it in (ShownUnitScale: "Mot I" in A, not mA).
#pragma once

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "measure/UploadReport.h"

namespace quorvel {

struct ExportOutcome {
  std::size_t rows = 0;
  std::size_t columns = 0;                // channel columns
  std::int64_t samples = 0;               // samples written
  std::int64_t unassigned = 0;            // sample records of no channel in the file
  ReportError error = ReportError::None;  // where reading stopped early
  bool readError = false;                 // the file could not be read: the CSV is incomplete
  // Channels left out for a rate outside kMinChannelRate..kMaxChannelRate (their samples count as
  // unassigned): id and rate.
  std::vector<std::pair<std::uint16_t, float>> refusedRates;
};

// How the CSV is written: by default comma-separated with a decimal point (for scripts and any
// spreadsheet told so); for spreadsheets on German desktops semicolon-separated with a decimal
// comma, opened by a byte order mark so that "°C" reads right.
struct CsvFormat {
  char separator = ',';
  char decimal = '.';
  bool byteOrderMark = false;
  static constexpr CsvFormat ExcelGerman() { return {';', ',', true}; }
};

// Where the export reads a measurement file from: bytes at any offset.
class MeasurementBytes {
 public:
  virtual ~MeasurementBytes() = default;
  // Copies up to 'n' bytes from 'offset' to 'to': how many (0 at the end), or -1 on a read error.
  virtual std::int64_t Read(std::uint64_t offset, std::uint8_t* to, std::size_t n) const = 0;
};

// Bytes in memory (a mapped file: the caller keeps it from faulting).
class SpanBytes final : public MeasurementBytes {
 public:
  explicit SpanBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::int64_t Read(std::uint64_t offset, std::uint8_t* to, std::size_t n) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A regular file read with pread: a file that shrinks meanwhile reads as ending early.
class FileBytes final : public MeasurementBytes {
 public:
  explicit FileBytes(const std::string& path);
  ~FileBytes() override;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  // 0 when the file is open; otherwise the errno of the failure (EISDIR for a folder).
  int Error() const { return error_; }
  std::uint64_t Size() const { return size_; }
  std::int64_t Read(std::uint64_t offset, std::uint8_t* to, std::size_t n) const override;

 private:
  int fd_ = -1;
  int error_ = 0;
  std::uint64_t size_ = 0;
};

// Sample k of a channel after a sequence record lies k / rate seconds after the sequence's start;
// the time column counts from the first sequence (or from 0 when the file has none). Only samples
// from 'fromSeconds' to 'toSeconds' on that time column are written.
// Memory: a read buffer per channel stretch merged at a time (together 16 MiB at most) and what
// the file's layout takes to describe (a few words per channel and sequence), never the samples.
ExportOutcome ExportMeasurementCsv(const MeasurementBytes& file, std::ostream& csv,
                                   double fromSeconds = -HUGE_VAL, double toSeconds = HUGE_VAL,
                                   const CsvFormat& format = {});
ExportOutcome ExportMeasurementCsv(std::span<const std::uint8_t> file, std::ostream& csv,
                                   double fromSeconds = -HUGE_VAL, double toSeconds = HUGE_VAL,
                                   const CsvFormat& format = {});

// The GMT start of a sequence record as seconds since 1970 (month and day clamped to the calendar).
std::int64_t SequenceUnixSeconds(const ReportSequence& sequence);

}  // namespace quorvel
