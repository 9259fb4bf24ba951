// One line of the production record: what was done to which device, where, by whom, and how it
// ended. Plain data with std types, so the CLI and the GUI fill it without Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::history {

enum class Result { Ok, Failed, Cancelled };

// "ok", "failed", "cancelled": the stored and printed form.
std::string_view ResultName(Result result);
std::optional<Result> ParseResult(std::string_view text);

// What was done; the stored form is the text of OperationName.
enum class Operation { Flash, FlashFrontEnd, Upload, Erase, Save };
std::string_view OperationName(Operation operation);
std::optional<Operation> ParseOperation(std::string_view text);

struct Record {
  std::string recordId;  // a UUID, set on append: a line database takes each record once
  std::string timeUtc;   // "2026-12-18T01:58:34.123Z", set on append when empty
  std::string station;   // host name, set on append when empty
  std::string user;      // operating-system user, set on append when empty
  Operation operation = Operation::Flash;
  std::string port;       // USB port path ("1-2.3"), "sim-voq" for a simulated device
  std::string usbSerial;  // the USB serial number string
  std::string family;     // the family's name ("VOQ")
  std::string type;       // the identification's type code, decimal
  std::string deviceSerial;
  std::string controllerId;
  std::string versionBefore, versionAfter;
  std::string filePath;  // the firmware file, or the measurement file written
  std::optional<std::uint64_t> fileSize;
  std::optional<std::uint32_t> fileCrc32;
  std::string target;  // "main" or "frontend" for firmware
  Result result = Result::Failed;
  std::string reason;  // why it failed or was cancelled
  std::uint64_t durationMs = 0;
};

// What a query keeps; empty fields keep everything. Newest first.
struct Filter {
  std::string serial{};  // the device's serial number or its USB serial string
  std::string family{};  // case-insensitive
  std::string since{};   // ISO 8601 date or time, UTC; a date alone is its midnight
  std::string until{};   // inclusive: a date alone means the whole day
  std::optional<Result> result{};
  std::size_t limit = 0;  // 0: no limit
};

// The CSV header and one row per record (RFC 4180 quoting), numbers with a decimal point.
std::string CsvHeader();
std::string CsvRow(const Record& record);
// One JSON object on one line.
std::string JsonLine(const Record& record);

// "2026-12-18" or "2026-12-18T01:02:03[.mmm][Z|+hh:mm]" to the stored UTC form; with 'endOfDay' a
// date alone becomes the last moment of that day. nullopt for anything else.
std::optional<std::string> NormaliseTime(std::string_view text, bool endOfDay);

// A decimal number without the locale's help.
std::string Decimal(std::uint64_t value);
// "1A2B3C4D".
std::string Hex8(std::uint32_t value);

}  // namespace quorvel::history
