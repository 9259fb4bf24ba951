#include "measure/MeasurementExport.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <ostream>
#include <vector>

#include "chart/ChannelCatalogue.h"
#include "measure/MeasurementFile.h"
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
  double scale;  // physical value of one raw count
  double rate;
  std::uint16_t unitType;
  std::int64_t next = 0;  // sample index since the last sequence
};

struct Cell {
  std::int64_t micros;
  std::uint32_t column;
  double value;
};

std::string CsvText(std::string_view s) {
  if (s.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(s);
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

std::string Heading(const Column& c) {
  std::string name(ChannelName(c.id));
  if (name == kUnknownCatalogueText) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", c.id);
    name = hex;
  }
  return CsvText(name + " [" + std::string(UnitText(c.unitType)) + "]");
}

}  // namespace

std::int64_t SequenceUnixSeconds(const ReportSequence& s) {
  return DaysFromCivil(kYearBase + (s.word1 & 0xFF), std::clamp(s.word1 >> 8, 1, 12),
                       std::clamp(s.word2 & 0xFF, 1, 31)) *
             86400 +
         (s.word2 >> 8) * 3600 + (s.word3 & 0xFF) * 60 + (s.word3 >> 8);
}

ExportOutcome ExportMeasurementCsv(std::span<const std::uint8_t> file, std::ostream& csv,
                                   double fromSeconds, double toSeconds) {
  ExportOutcome out;
  std::vector<Column> columns;
  std::array<std::int32_t, 256> columnBySampleId;
  columnBySampleId.fill(-1);
  std::vector<Cell> cells;
  double segmentStart = 0;
  bool haveFirstSequence = false;
  std::int64_t firstSequenceSeconds = 0;

  const std::uint8_t* p = file.data();
  std::size_t left = file.size();
  while (left >= 2) {
    const unsigned length = p[0];
    if (length < mts::kMinRecordWords || length > mts::kMaxRecordWords) {
      out.error = ReportError::BrokenRecord;
      break;
    }
    if (left < 2 * std::size_t{length}) {
      out.error = ReportError::BrokenFile;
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
        columns.push_back({channelId, Word(p + 6) / kRawFullScale, r, Word(p + 12)});
      }
    } else if (id == mts::kSequenceId && length >= mts::kSequenceWords) {
      const std::int64_t seconds = SequenceUnixSeconds({Word(p + 2), Word(p + 4), Word(p + 6)});
      if (!haveFirstSequence) {
        haveFirstSequence = true;
        firstSequenceSeconds = seconds;
      }
      segmentStart = static_cast<double>(seconds - firstSequenceSeconds);
      for (Column& c : columns) c.next = 0;
    } else if (id != mts::kIdentificationId && id != mts::kSequenceId && id != mts::kChannelId) {
      const std::int32_t col = columnBySampleId[id];
      if (col < 0) {
        ++out.unassigned;
      } else {
        Column& c = columns[static_cast<std::size_t>(col)];
        const double t = segmentStart + static_cast<double>(c.next++) / c.rate;
        if (t >= fromSeconds && t <= toSeconds)
          cells.push_back({std::llround(t * kMicros), static_cast<std::uint32_t>(col),
                           c.scale * (Word(p + 2) & 0x0FFF)});
      }
    }
    p += 2 * std::size_t{length};
    left -= 2 * std::size_t{length};
  }
  if (out.error == ReportError::None && left >= 2) out.error = ReportError::BrokenFile;

  std::stable_sort(cells.begin(), cells.end(),
                   [](const Cell& a, const Cell& b) { return a.micros < b.micros; });
  csv << "time [s]";
  for (const Column& c : columns) csv << ',' << Heading(c);
  csv << '\n';
  std::vector<const Cell*> row(columns.size(), nullptr);
  auto flush = [&](std::int64_t micros) {
    csv << FormatFixed(static_cast<double>(micros) / kMicros, kTimeDecimals);
    for (const Cell*& cell : row) {
      csv << ',';
      if (cell) csv << FormatGeneral(cell->value, kValueDigits);
      cell = nullptr;
    }
    csv << '\n';
    ++out.rows;
  };
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Cell& cell = cells[i];
    // A second sample of a column at the same time (sequences that overlap) starts a new row.
    if (row[cell.column] != nullptr) flush(cells[i - 1].micros);
    row[cell.column] = &cell;
    ++out.samples;
    if (i + 1 == cells.size() || cells[i + 1].micros != cell.micros) flush(cell.micros);
  }
  out.columns = columns.size();
  return out;
}

}  // namespace quorvel
