// quorvelctl's side of the production record: the job a command line runs, recorded when it
// ends whatever its outcome, and the history command that reads the record back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
struct DeviceInfo;
struct HexImage;
}  // namespace quorvel

namespace quorvel::cli {

struct DeviceOptions;

// The job of one command line, held by RunCtl for the thread it runs on. Nothing is recorded
// unless a command begins a job (BeginJob); the commands add what they learn through the Note
// functions, each a no-op when no job runs.
class HistoryJob {
 public:
  explicit HistoryJob(std::ostream& err);
  ~HistoryJob();
  HistoryJob(const HistoryJob&) = delete;
  HistoryJob& operator=(const HistoryJob&) = delete;
  // Standard error as the commands write to it; the last "quorvelctl: " line is the reason of a
  // failure.
  std::ostream& Err();
  // Records a begun job with the result its exit code says. A record that cannot be written
  // fails nothing; the user is told on standard error.
  void Finish(int exitCode);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// "flash" (the front end's with 'frontEnd'), "upload" or "erase".
void BeginJob(std::string_view command, bool frontEnd, const DeviceOptions& device);
void CancelJob(std::string reason);
// The device as chosen and identified; 'device' may be null before an identification.
void NoteJobDevice(const DeviceOptions& options, const DeviceInfo* device);
void NoteJobVersions(std::optional<std::uint16_t> before, std::optional<std::uint16_t> after);
void NoteJobFile(const std::string& path, const HexImage* image);
// --history URL: the line database of this command line, over the HistoryDatabase setting.
void SetHistoryLine(std::string url);

// quorvelctl history [--family F] [--since DATE] [--until DATE] [--result ok|failed|cancelled]
// [--csv]; 'serial' is the --serial option. Newest first.
int RunHistory(const std::vector<std::string>& args, const std::string& serial, bool json,
               std::ostream& out, std::ostream& err);

}  // namespace quorvel::cli
