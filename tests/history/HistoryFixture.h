// A temporary folder per test for the history databases, and a record with every field set.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "history/HistoryRecord.h"

namespace quorvel::history::testing {

// Gives each history test a folder of its own and a filled record to store. TempFolder creates the
// folder when constructed and removes it with its contents when destroyed, so declare it before
// whatever opens files in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-history-XXXXXX");
    // mkdtemp replaces the X's in place, so it needs a writable string.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline Record SampleRecord(const std::string& serial, const std::string& time,
                           Result result = Result::Ok) {
  Record r;
  r.timeUtc = time;
  r.station = "station-1";
  r.user = "tech";
  r.operation = Operation::Flash;
  r.port = "1-2.3";
  r.usbSerial = "USB" + serial;
  r.family = "VOQ";
  r.type = "3";
  r.deviceSerial = serial;
  r.controllerId = "00112233445566778899AABB";
  r.versionBefore = "1.4";
  r.versionAfter = "1.5";
  r.filePath = "/fw/VOQ_V1_5.hex";
  r.fileSize = 123456;
  r.fileCrc32 = 0xDEADBEEF;
  r.target = "main";
  r.result = result;
  // Kept in step with the result: empty for Ok, a failure text otherwise.
  r.reason = result == Result::Ok ? "" : "verification failed: 0x08001000";
  r.durationMs = 4321;
  return r;
}

}  // namespace quorvel::history::testing
