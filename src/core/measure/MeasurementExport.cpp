#include "measure/MeasurementExport.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "chart/ChannelCatalogue.h"
#include "chart/ChartLayouts.h"
#include "measure/MeasurementFile.h"
#include "platform/Platform.h"
#include "text/NumberText.h"

namespace quorvel {

namespace {

constexpr double kRawFullScale = 4095.0;
constexpr int kTimeDecimals = 6;
constexpr int kValueDigits = 7;
constexpr double kMicros = 1e6;
constexpr int kYearBase = 2000;

std::uint16_t Word(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Days since 1970-01-01 (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Column {
  std::uint16_t id;
  std::uint16_t fullScale;  // as the file gives it, in the device's unit
  double rate;
  std::uint16_t unitType;
  double scale = 0;  // physical value of one raw count, in 'unit'
  std::string unit;
};

std::string CsvText(std::string_view s, char separator) {
  if (s.find_first_of("\"\n\r") == std::string_view::npos &&
      s.find(separator) == std::string_view::npos)
    return std::string(s);
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

std::string Heading(const Column& c, char separator) {
  std::string name(ChannelName(c.id));
  if (name == kUnknownCatalogueText) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", c.id);
    name = hex;
  }
  return CsvText(name + " [" + c.unit + "]", separator);
}

}  // namespace

std::int64_t SequenceUnixSeconds(const ReportSequence& s) {
  return DaysFromCivil(kYearBase + (s.word1 & 0xFF), std::clamp(s.word1 >> 8, 1, 12),
                       std::clamp(s.word2 & 0xFF, 1, 31)) *
             86400 +
         (s.word2 >> 8) * 3600 + (s.word3 & 0xFF) * 60 + (s.word3 >> 8);
}

std::int64_t SpanBytes::Read(std::uint64_t offset, std::uint8_t* to, std::size_t n) const {
  if (offset >= bytes_.size()) return 0;
  const std::size_t count = std::min<std::uint64_t>(n, bytes_.size() - offset);
  std::memcpy(to, bytes_.data() + offset, count);
  return static_cast<std::int64_t>(count);
}

FileBytes::FileBytes(const std::string& path) {
  fd_ = platform::OpenForReading(path);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  if (const int e = platform::RegularFileSize(fd_, size_); e != 0) {
    error_ = e;
    platform::Close(fd_);
    fd_ = -1;
  }
}

FileBytes::~FileBytes() {
  if (fd_ >= 0) platform::Close(fd_);
}

std::int64_t FileBytes::Read(std::uint64_t offset, std::uint8_t* to, std::size_t n) const {
  if (fd_ < 0) return -1;
  return platform::ReadAt(fd_, offset, to, n);
}

namespace {

// Reads records forward from an offset through a buffer of its own.
class RecordScanner {
 public:
  // Reads from 'from' up to 'end' (or the file's end) with a buffer of about 'bufferBytes'.
  RecordScanner(const MeasurementBytes& bytes, std::uint64_t from, std::size_t bufferBytes,
                std::uint64_t end = UINT64_MAX)
      : bytes_(bytes),
        buffer_(std::max<std::size_t>(std::min<std::uint64_t>(bufferBytes, end - from),
                                      2 * kMaxRecordBytes)),
        pos_(from),
        end_(end) {}

  // The record at the current offset (whole), or null at the end, at a read error or at a record
  // the file ends inside.
  const std::uint8_t* Peek(std::size_t want = 2) {
    if (pos_ + want > bufferStart_ + filled_ || pos_ < bufferStart_) {
      if (!Fill(want)) return nullptr;
    }
    return buffer_.data() + (pos_ - bufferStart_);
  }
  void Skip(std::size_t n) { pos_ += n; }
  std::uint64_t Offset() const { return pos_; }
  bool Failed() const { return failed_; }

 private:
  static constexpr std::size_t kMaxRecordBytes = 2 * mts::kMaxRecordWords;

  bool Fill(std::size_t want) {
    bufferStart_ = pos_;
    filled_ = 0;
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - pos_));
    while (filled_ < room) {
      const std::int64_t got =
          bytes_.Read(pos_ + filled_, buffer_.data() + filled_, room - filled_);
      if (got < 0) {
        failed_ = true;
        break;
      }
      if (got == 0) break;
      filled_ += static_cast<std::size_t>(got);
    }
    return filled_ >= want;
  }

  const MeasurementBytes& bytes_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t bufferStart_ = 0;
  std::size_t filled_ = 0;
  std::uint64_t pos_;
  std::uint64_t end_;
  bool failed_ = false;
};

// The samples of one channel in one stretch between sequence records.
struct Run {
  std::uint32_t column = 0;
  double start = 0;  // seconds of the stretch's start
  std::int64_t count = 0;
  std::uint64_t first = 0;  // offset of the first sample record
  std::uint64_t end = 0;    // offset after the last one
  std::int64_t firstMicros = 0, lastMicros = 0;
};

constexpr std::size_t kScanBufferBytes = 1 << 20;
// What the read buffers of the runs merged at one time may hold together.
constexpr std::size_t kMergeBufferBytes = 16 << 20;
constexpr std::size_t kMinRunBufferBytes = 4096;

// Walks one run's samples in order, each with its time and the offset of its record.
class RunCursor {
 public:
  RunCursor(const MeasurementBytes& bytes, const Run& run, const Column& column,
            std::size_t bufferBytes, double from, double to)
      : run_(run),
        column_(column),
        scan_(bytes, run.first, bufferBytes, run.end),
        from_(from),
        to_(to) {}

  // Moves to the next sample in the time range; false when there is none.
  bool Next() {
    const auto sampleId = static_cast<std::uint8_t>(column_.id >> 8);
    while (k_ < run_.count && scan_.Offset() < run_.end) {
      const std::uint8_t* p = scan_.Peek();
      // Whole when the file was first read; a record that is not now, the file changed since.
      if (p == nullptr || p[0] < mts::kMinRecordWords) return false;
      const std::size_t length = 2 * std::size_t{p[0]};
      if (p[1] != sampleId) {
        scan_.Skip(length);
        continue;
      }
      if ((p = scan_.Peek(4)) == nullptr) return false;
      offset = scan_.Offset();
      const double t = run_.start + static_cast<double>(k_++) / column_.rate;
      scan_.Skip(length);
      if (t < from_ || t > to_) continue;
      micros = std::llround(t * kMicros);
      value = column_.scale * (Word(p + 2) & 0x0FFF);
      return true;
    }
    return false;
  }
  bool Failed() const { return scan_.Failed(); }

  std::int64_t micros = 0;
  std::uint64_t offset = 0;
  double value = 0;
  std::uint32_t ColumnIndex() const { return run_.column; }

 private:
  const Run& run_;
  const Column& column_;
  RecordScanner scan_;
  double from_, to_;
  std::int64_t k_ = 0;
};

}  // namespace

ExportOutcome ExportMeasurementCsv(std::span<const std::uint8_t> file, std::ostream& csv,
                                   double fromSeconds, double toSeconds, const CsvFormat& format) {
  return ExportMeasurementCsv(SpanBytes(file), csv, fromSeconds, toSeconds, format);
}

ExportOutcome ExportMeasurementCsv(const MeasurementBytes& file, std::ostream& csv,
                                   double fromSeconds, double toSeconds, const CsvFormat& format) {
  ExportOutcome out;
  std::vector<Column> columns;
  std::array<std::int32_t, 256> columnBySampleId;
  columnBySampleId.fill(-1);
  std::vector<Run> runs;
  std::vector<std::int32_t> runOfColumn;  // per column: its run in the current stretch, or -1
  double segmentStart = 0;
  bool haveFirstSequence = false;
  std::int64_t firstSequenceSeconds = 0;
  std::uint16_t deviceType = 0;  // of the last identification record, as the report takes it

  // First pass: the channels, and where each stretch of each channel lies in the file.
  RecordScanner scan(file, 0, kScanBufferBytes);
  for (const std::uint8_t* p = scan.Peek(); p != nullptr; p = scan.Peek()) {
    const unsigned length = p[0];
    if (length < mts::kMinRecordWords || length > mts::kMaxRecordWords) {
      out.error = ReportError::BrokenRecord;
      break;
    }
    p = scan.Peek(2 * std::size_t{length});
    if (p == nullptr) {
      if (!scan.Failed()) out.error = ReportError::BrokenFile;
      break;
    }
    const std::uint8_t id = p[1];
    if (id == mts::kChannelId && length >= mts::kChannelWords) {
      const std::uint16_t channelId = Word(p + 4);
      const float rate = std::bit_cast<float>(static_cast<std::uint32_t>(Word(p + 8)) |
                                              static_cast<std::uint32_t>(Word(p + 10)) << 16);
      // The report counts a sample for the first channel of its id; so does the export.
      if ((channelId & 0xFF) == 0 && columnBySampleId[channelId >> 8] < 0 &&
          ChannelRateRefused(rate)) {
        out.refusedRates.push_back({channelId, rate});
      } else if ((channelId & 0xFF) == 0 && columnBySampleId[channelId >> 8] < 0) {
        columnBySampleId[channelId >> 8] = static_cast<std::int32_t>(columns.size());
        const double r = std::isfinite(rate) && rate > 0 ? rate : 1.0;
        columns.push_back({channelId, Word(p + 6), r, Word(p + 12), 0.0, {}});
        runOfColumn.push_back(-1);
      }
    } else if (id == mts::kSequenceId && length >= mts::kSequenceWords) {
      const std::int64_t seconds = SequenceUnixSeconds({Word(p + 2), Word(p + 4), Word(p + 6)});
      if (!haveFirstSequence) {
        haveFirstSequence = true;
        firstSequenceSeconds = seconds;
      }
      segmentStart = static_cast<double>(seconds - firstSequenceSeconds);
      std::fill(runOfColumn.begin(), runOfColumn.end(), -1);
    } else if (id == mts::kIdentificationId) {
      if (length >= 3) deviceType = Word(p + 4);
    } else if (id != mts::kSequenceId && id != mts::kChannelId) {
      const std::int32_t col = columnBySampleId[id];
      if (col < 0) {
        ++out.unassigned;
      } else {
        std::int32_t& r = runOfColumn[static_cast<std::size_t>(col)];
        if (r < 0) {
          r = static_cast<std::int32_t>(runs.size());
          runs.push_back({static_cast<std::uint32_t>(col), segmentStart, 0, scan.Offset()});
        }
        Run& run = runs[static_cast<std::size_t>(r)];
        ++run.count;
        run.end = scan.Offset() + 2 * std::size_t{length};
      }
    }
    scan.Skip(2 * std::size_t{length});
  }
  if (scan.Failed()) {
    out.readError = true;
    return out;
  }

  for (Column& c : columns) {
    const ChannelUnitScale shown = ShownUnitScale(deviceType, c.id, c.unitType, c.fullScale);
    c.unit = shown.unit;
    c.scale = shown.fullScale / kRawFullScale;
  }
  if (format.byteOrderMark) csv << "\xEF\xBB\xBF";
  csv << "time [s]";
  for (const Column& c : columns) csv << format.separator << Heading(c, format.separator);
  csv << '\n';
  auto number = [&](std::string text) {
    if (format.decimal != '.') std::replace(text.begin(), text.end(), '.', format.decimal);
    return text;
  };
  out.columns = columns.size();

  // Runs whose times overlap are merged; the others follow one another. Within a merge the cells
  // come by time, and at equal times in file order.
  for (Run& run : runs) {
    const double rate = columns[run.column].rate;
    run.firstMicros = std::llround(run.start * kMicros);
    run.lastMicros =
        std::llround((run.start + static_cast<double>(run.count - 1) / rate) * kMicros);
  }
  std::vector<std::size_t> order(runs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return runs[a].firstMicros < runs[b].firstMicros;
  });

  std::vector<std::optional<double>> row(columns.size());
  std::string line;  // one row, handed to the stream whole
  auto flush = [&](std::int64_t micros) {
    line = number(FormatFixed(static_cast<double>(micros) / kMicros, kTimeDecimals));
    for (std::optional<double>& cell : row) {
      line += format.separator;
      if (cell) line += number(FormatGeneral(*cell, kValueDigits));
      cell.reset();
    }
    line += '\n';
    csv.write(line.data(), static_cast<std::streamsize>(line.size()));
    ++out.rows;
  };
  for (std::size_t i = 0; i < order.size() && csv;) {
    std::size_t j = i + 1;
    std::int64_t last = runs[order[i]].lastMicros;
    for (; j < order.size() && runs[order[j]].firstMicros <= last; ++j)
      last = std::max(last, runs[order[j]].lastMicros);
    const std::size_t bufferBytes =
        std::max(kMinRunBufferBytes, kMergeBufferBytes / std::max<std::size_t>(j - i, 1));
    std::vector<std::unique_ptr<RunCursor>> cursors;
    auto later = [&](std::size_t a, std::size_t b) {
      const RunCursor& x = *cursors[a];
      const RunCursor& y = *cursors[b];
      return x.micros != y.micros ? x.micros > y.micros : x.offset > y.offset;
    };
    std::vector<std::size_t> heap;
    for (std::size_t k = i; k < j; ++k) {
      const Run& run = runs[order[k]];
      cursors.push_back(std::make_unique<RunCursor>(file, run, columns[run.column], bufferBytes,
                                                    fromSeconds, toSeconds));
      if (cursors.back()->Next()) heap.push_back(cursors.size() - 1);
      if (cursors.back()->Failed()) out.readError = true;
    }
    std::make_heap(heap.begin(), heap.end(), later);
    std::int64_t previous = 0;
    bool any = false;
    while (!heap.empty() && csv) {
      std::pop_heap(heap.begin(), heap.end(), later);
      RunCursor& c = *cursors[heap.back()];
      const std::int64_t micros = c.micros;
      // A second sample of a column at the same time (sequences that overlap) starts a new row.
      if (row[c.ColumnIndex()].has_value()) flush(previous);
      row[c.ColumnIndex()] = c.value;
      ++out.samples;
      previous = micros;
      any = true;
      if (c.Next()) {
        std::push_heap(heap.begin(), heap.end(), later);
      } else {
        if (c.Failed()) out.readError = true;
        heap.pop_back();
      }
      if (heap.empty() || cursors[heap.front()]->micros != micros) {
        flush(micros);
        any = false;
      }
    }
    if (any) flush(previous);
    i = j;
  }
  return out;
}

}  // namespace quorvel
