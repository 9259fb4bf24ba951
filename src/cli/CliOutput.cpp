/*
 * Builds the text that commands print: step log lines and JSON. The step log is one object per
 * thread, which SetSteps overwrites and Steps returns by reference, so a reference taken earlier
 * shows the new log. A JsonObject grows one string from its opening brace; its Add methods go
 * through Key for the separator and the quoted name, then append the value.
 */
#include "cli/CliOutput.h"

#include <chrono>
#include <ctime>

#include "platform/Platform.h"
#include "text/NumberText.h"

namespace quorvel::cli {
namespace {

StepLog& CurrentSteps() {
  thread_local StepLog log;  // each in-process run (tests run several at once) has its own
  return log;
}

}  // namespace

const StepLog& Steps() {
  return CurrentSteps();
}

void SetSteps(StepLog log) {
  CurrentSteps() = log;
}

void StepLog::Step(std::string_view what) const {
  if (!err_) return;
  // One reading of the clock serves both parts, so the milliseconds belong to the second printed.
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm utc = platform::UtcCalendar(seconds);
  *err_ << FormatInteger(utc.tm_year + 1900, 4) << '-' << FormatInteger(utc.tm_mon + 1, 2) << '-'
        << FormatInteger(utc.tm_mday, 2) << 'T' << FormatInteger(utc.tm_hour, 2) << ':'
        << FormatInteger(utc.tm_min, 2) << ':' << FormatInteger(utc.tm_sec, 2) << '.'
        << FormatInteger(millis, 3) << "Z quorvelctl: " << what << std::endl;
}

std::string JsonQuote(std::string_view text) {
  static const char* digits = "0123456789abcdef";
  std::string out = "\"";
  // Unsigned, so UTF-8 bytes from 0x80 up are not negative, miss the control-character test and
  // pass unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      // The byte's two halves as hex digits: 0x1F gives 1, then f.
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void JsonObject::Key(std::string_view key) {
  // The opening brace alone has size 1, so the first key gets no comma.
  if (text_.size() > 1) text_ += ", ";
  text_ += JsonQuote(key);
  text_ += ": ";
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
  Key(key);
  text_ += JsonQuote(text);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::int64_t number) {
  Key(key);
  text_ += FormatInteger(number);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool flag) {
  Key(key);
  text_ += flag ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::AddNull(std::string_view key) {
  Key(key);
  text_ += "null";
  return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  Key(key);
  text_ += json;
  return *this;
}

}  // namespace quorvel::cli
