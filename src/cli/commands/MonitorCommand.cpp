// quorvelctl monitor: live channel values, as a readout and as CSV.

#include <iostream>
#include <optional>
#include <string>

#include "cli/CliOutput.h"
#include "cli/Command.h"
#include "platform/Platform.h"
#include "text/NumberText.h"

namespace quorvel::cli {
namespace {

// Used when --seconds is missing; the help texts below repeat the 5 by hand.
constexpr double kDefaultSeconds = 5;
// 24 hours of 3600 seconds. The error message and the help texts spell the number out, so they
// must change with it.
constexpr double kMaxSeconds = 86400;

// Turns the options into a MonitorRequest before a device is looked for, so a typing mistake is
// reported at once.
int Check(CommandCall& call) {
  MonitorRequest request;
  request.seconds = kDefaultSeconds;
  if (call.Has("--seconds")) {
    const std::string value = call.Value("--seconds");
    const std::optional<double> parsed = ParseDouble(value);
    request.seconds = parsed.value_or(0.0);
    // Written as !(x > 0) so that NaN is refused as well: each comparison with NaN is false, and x
    // <= 0 would let it through. 86400 itself passes, 0 does not.
    if (!parsed || !(request.seconds > 0) || request.seconds > kMaxSeconds)
      return call.Usage("--seconds needs a number greater than 0 and at most 86400, not '" + value +
                        "'");
  }
  request.csvPath = call.Value("--csv");
  if (call.Has("--channels")) {
    request.channels = SplitChannelList(call.Value("--channels"));
    // An empty list in the request stands for every channel, so a --channels that yields no entry
    // must be refused here or it would show them all.
    if (request.channels.empty())
      return call.Usage("--channels needs names or ids, separated by commas");
  }
  // The table is redrawn in place only where a person watches it.
  request.terminal = &call.out == &std::cout && platform::IsTerminal(1);
  // Run reads the request back from here by its exact type.
  call.prepared = std::move(request);
  return exit_code::kOk;
}

int Run(CommandCall& call) {
  int code = 0;
  const std::unique_ptr<CliSession> session = call.Connect(code);
  if (!session) return code;
  // Throws std::bad_any_cast if Check has not stored its request. The readout and the CSV get
  // separate streams, call.out and call.data.
  return RunMonitor(*session, std::any_cast<const MonitorRequest&>(call.prepared), call.out,
                    call.data, call.err);
}

}  // namespace

extern const Command kMonitorCommand = {
    .name = "monitor",
    .summary =
        "live channel values for N seconds (default 5, at most 86400): on a terminal a table "
        "redrawn in place, one "
        "row per channel; elsewhere a readout line a second (- until a channel has a "
        "value); a channel the tool has no name for shows by its id",
    .options =
        {
            {.name = "--seconds",
             .value = "N",
             .help = "how long to watch (default 5, at most 86400)",
             .needs = "a number"},
            {.name = "--csv",
             .value = "FILE",
             .help = "also writes a CSV with a time column and one column per channel in "
                     "physical units (default: none; - is standard output, which then gets no "
                     "readout)",
             .needs = "a FILE (- for standard output)"},
            {.name = "--channels",
             .value = "LIST",
             .help = "only these channels, by name or id, separated by commas (\"Mot I,0x2200\"; "
                     "default: every channel the device sends)"},
        },
    .example = "quorvelctl --simulate pm monitor --seconds 60 --channels \"Mot I,W. Level\"",
    .exits = {{exit_code::kFailed, "the device did not describe its channels"},
              {exit_code::kIoError, "the CSV or standard output could not be written"}},
    .needsDevice = true,
    .check = Check,
    .run = Run,
};

}  // namespace quorvel::cli
