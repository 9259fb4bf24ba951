// What every quorvelctl command shares on its way out: the exit codes scripts tell apart, the
// one-line error, the step log of -v, and a JSON object writer for --json.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace quorvel::cli {

// The sysexits values that dfu-util uses too, so one script can drive both.
namespace exit_code {
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;      // verification failed, or the device refused
inline constexpr int kUsage = 64;      // EX_USAGE: wrong command line, or no device chosen
inline constexpr int kDataError = 65;  // EX_DATAERR: damaged HEX file, broken measurement file
inline constexpr int kNoInput = 66;    // EX_NOINPUT: an input file cannot be opened for reading
inline constexpr int kNoDevice = 69;   // EX_UNAVAILABLE: no device, or the device went away
inline constexpr int kIoError = 74;    // EX_IOERR: a file or standard output could not be written
}  // namespace exit_code

inline int Fail(std::ostream& err, const std::string& message, int code) {
  err << "quorvelctl: " << message << "\n";
  return code;
}

// Where -v writes its steps (standard error), or null when it is off. Set once by RunCtl before
// any command runs; read by the commands of the same call.
class StepLog {
 public:
  explicit StepLog(std::ostream* err = nullptr) : err_(err) {}
  bool on() const { return err_ != nullptr; }
  // "2026-12-16T01:02:03.456Z quorvelctl: <what>" on standard error.
  void Step(std::string_view what) const;

 private:
  std::ostream* err_;
};

// The log of the command line this thread runs; a silent one outside RunCtl.
const StepLog& Steps();
void SetSteps(StepLog log);

// One JSON object on one line, keys in the order added.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view text);
  JsonObject& Add(std::string_view key, const char* text) {
    return Add(key, std::string_view(text));
  }
  JsonObject& Add(std::string_view key, const std::string& text) {
    return Add(key, std::string_view(text));
  }
  JsonObject& Add(std::string_view key, std::int64_t number);
  JsonObject& Add(std::string_view key, int number) { return Add(key, std::int64_t(number)); }
  JsonObject& Add(std::string_view key, std::uint32_t number) {
    return Add(key, std::int64_t(number));
  }
  JsonObject& Add(std::string_view key, std::uint64_t number) {
    return Add(key, std::int64_t(number));
  }
  JsonObject& Add(std::string_view key, bool flag);
  JsonObject& AddNull(std::string_view key);
  // A value already in JSON form (an array of objects).
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  std::string Text() const { return text_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string text_ = "{";
};

// A JSON string literal: quotes, backslashes and control characters escaped.
std::string JsonQuote(std::string_view text);

}  // namespace quorvel::cli
