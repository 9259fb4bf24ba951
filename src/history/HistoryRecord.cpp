/*
 * Turns a history record into text and parts of that text back into values: names of results and
 * operations, CSV and JSON rows, checksums and UTC times. Fields holds the column names and their
 * order in one list, which CsvHeader, CsvRow and JsonLine walk, so a column added there shows up
 * in all three. The functions share only constant tables.
 */
#include "history/HistoryRecord.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <array>
#include <charconv>

namespace quorvel::history {
namespace {

constexpr std::array<std::pair<Result, std::string_view>, 3> kResults{{
    {Result::Ok, "ok"},
    {Result::Failed, "failed"},
    {Result::Cancelled, "cancelled"},
}};

constexpr std::array<std::pair<Operation, std::string_view>, 5> kOperations{{
    {Operation::Flash, "flash"},
    {Operation::FlashFrontEnd, "flash-frontend"},
    {Operation::Upload, "upload"},
    {Operation::Erase, "erase"},
    {Operation::Save, "save"},
}};

// Quotes only where a comma, a quote or a line break demands it, and doubles inner quotes: a"b
// becomes "a""b".
std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string JsonString(std::string_view text) {
  std::string s = "\"";
  // Unsigned, because where char is signed a UTF-8 byte from 0x80 up would be negative, pass the
  // test for < 0x20 and index kHex out of range.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          s += "\\u00";
          s += kHex[c >> 4];
          s += kHex[c & 15];
        } else {
          s += char(c);
        }
    }
  }
  return s + "\"";
}

// The columns of CSV and JSON, in one order.
std::vector<std::pair<std::string_view, std::string>> Fields(const Record& r) {
  // JsonLine picks out size, duration_ms, reason and station by these names; renaming one means
  // changing it there too.
  return {
      {"time_utc", r.timeUtc},
      {"station", r.station},
      {"user", r.user},
      {"operation", std::string(OperationName(r.operation))},
      {"port", r.port},
      {"usb_serial", r.usbSerial},
      {"family", r.family},
      {"type", r.type},
      {"serial", r.deviceSerial},
      {"controller_id", r.controllerId},
      {"version_before", r.versionBefore},
      {"version_after", r.versionAfter},
      {"file", r.filePath},
      {"size", r.fileSize ? Decimal(*r.fileSize) : std::string()},
      {"crc32", r.fileCrc32 ? Hex8(*r.fileCrc32) : std::string()},
      {"target", r.target},
      {"result", std::string(ResultName(r.result))},
      {"reason", r.reason},
      {"duration_ms", Decimal(r.durationMs)},
  };
}

}  // namespace

std::string_view ResultName(Result result) {
  for (const auto& [r, name] : kResults)
    if (r == result) return name;
  // A value outside the table reads as failed, never as a success.
  return "failed";
}

std::optional<Result> ParseResult(std::string_view text) {
  for (const auto& [r, name] : kResults)
    if (name == text) return r;
  return std::nullopt;
}

std::string_view OperationName(Operation operation) {
  for (const auto& [o, name] : kOperations)
    if (o == operation) return name;
  return "flash";
}

std::optional<Operation> ParseOperation(std::string_view text) {
  for (const auto& [o, name] : kOperations)
    if (name == text) return o;
  return std::nullopt;
}

std::string Decimal(std::uint64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string Hex8(std::uint32_t value) {
  char buffer[8];
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Fills from the right, one nibble a round, and so keeps leading zeros: 0x1A gives 0000001A.
  // ReadRecord in the store accepts a checksum only at this length of eight.
  for (int i = 7; i >= 0; --i, value >>= 4) buffer[i] = kHex[value & 15];
  return std::string(buffer, 8);
}

std::string CsvHeader() {
  std::string line;
  for (const auto& [name, value] : Fields(Record{}))
    line += (line.empty() ? "" : ",") + std::string(name);
  return line + "\r\n";
}

std::string CsvRow(const Record& record) {
  std::string line;
  bool first = true;
  for (const auto& [name, value] : Fields(record)) {
    if (!first) line += ',';
    first = false;
    line += CsvField(value);
  }
  return line + "\r\n";
}

std::string JsonLine(const Record& record) {
  std::string line = "{";
  for (const auto& [name, value] : Fields(record)) {
    if (line.size() > 1) line += ',';
    line += JsonString(name) + ":";
    const bool number = name == "size" || name == "duration_ms";
    // Empty text becomes null, which is how an absent size is printed; reason and station stay
    // empty strings. A duration of 0 arrives as the text 0 and is printed as a number.
    if (value.empty() && name != "reason" && name != "station") {
      line += "null";
    } else {
      line += number ? value : JsonString(value);
    }
  }
  return line + "}";
}

std::optional<std::string> NormaliseTime(std::string_view text, bool endOfDay) {
  const QString q = QString::fromUtf8(text.data(), qsizetype(text.size()));
  QDateTime time;
  // Ten characters are read as a date alone, which starts at 00:00:00.000 or, with endOfDay, ends
  // at 23:59:59.999.
  if (text.size() == 10) {
    const QDate date = QDate::fromString(q, Qt::ISODate);
    if (!date.isValid()) return std::nullopt;
    time = endOfDay ? date.endOfDay(QTimeZone::utc()) : date.startOfDay(QTimeZone::utc());
  } else {
    time = QDateTime::fromString(q, Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    // A time without a zone is UTC, as the record's times are.
    if (time.timeSpec() == Qt::LocalTime) time.setTimeZone(QTimeZone::utc());
  }
  // One width and one zone make text order equal time order, which the store's comparisons and
  // sorting need. 01:02:03+02:00 becomes 23:02:03.000Z of the day before.
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

}  // namespace quorvel::history
