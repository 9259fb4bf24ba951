// quorvelctl history: the production record, newest first.
#include <string>
#include <vector>

#include "cli/CliOutput.h"
#include "cli/Command.h"
#include "cli/HistoryCli.h"

namespace quorvel::cli {
namespace {

// Rebuilds an argument list from the parsed options. "--result failed --csv" becomes the three
// entries "--result", "failed", "--csv".
int Run(CommandCall& call) {
  // The filters go to the record's reader as given; it checks their values.
  std::vector<std::string> args;
  // The order of the entries comes from this list, not from what was typed. A new filter has to be
  // added both here and in the options below, or it would be accepted and then have no effect.
  for (const char* option : {"--family", "--since", "--until", "--result"}) {
    if (call.Has(option)) {
      args.emplace_back(option);
      args.push_back(call.Value(option));
    }
  }
  // A switch without a value, so it adds one entry where the filters above add two.
  if (call.Has("--csv")) args.emplace_back("--csv");
  // The global --serial travels separately from the filters. It selects records here and no device
  // is opened, so a unit that is not connected can be looked up too.
  return RunHistory(args, call.device.serial, call.json, call.out, call.err);
}

}  // namespace

extern const Command kHistoryCommand = {
    .name = "history",
    .summary =
        "the record of every flash, upload and erase on this station (or the line's "
        "database), newest first; --serial keeps one device (serial number or USB serial "
        "string)",
    .options =
        {
            {.name = "--family",
             .value = "F",
             .help = "only this family (@FAMILIES@) (default: every family)",
             .needs = "a FAMILY"},
            {.name = "--since",
             .value = "DATE",
             .help = "only jobs from DATE on: YYYY-MM-DD or a UTC time YYYY-MM-DDThh:mm:ss "
                     "(default: the first)",
             .needs = "a DATE"},
            {.name = "--until",
             .value = "DATE",
             .help = "only jobs up to DATE, in the same forms (default: the last)",
             .needs = "a DATE"},
            {.name = "--result",
             .value = "RESULT",
             .help = "only jobs that ended so: ok, failed or cancelled (default: every result)",
             .needs = "ok, failed or cancelled"},
            {.name = "--csv",
             .help = "one CSV row per job instead of the table (default: the table)"},
        },
    .example = "quorvelctl --serial 3000789 history --result failed",
    .exits = {{exit_code::kIoError, "the record could not be read"}},
    .json = true,
    .run = Run,
};

}  // namespace quorvel::cli
