// quorvelctl export: a measurement file's samples as CSV.
#include <string>

#include "cli/CliOutput.h"
#include "cli/Command.h"
#include "cli/MeasureCli.h"

namespace quorvel::cli {
namespace {

int Run(CommandCall& call) {
  if (IsStandardStream(call.operand))
    return call.Usage(
        "export reads FILE.mts by name (it may be larger than memory); - (standard input) "
        "cannot be read");
  const std::string csv = call.Value("--csv");
  if (int code = 0; call.OutputIsInput(call.operand, csv, code)) return code;
  return RunExport(call.operand, csv, call.data, call.Said(IsStandardStream(csv)), call.err);
}

}  // namespace

extern const Command kExportCommand = {
    .name = "export",
    .summary =
        "one CSV row per sample time: a time column in seconds and one column per channel "
        "in its physical unit",
    .operand = "FILE.mts",
    .operandRequired = true,
    .options =
        {
            {.name = "--csv",
             .value = "OUT",
             .help = "the CSV file, written whole or not at all; - writes it to standard output "
                     "and the summary to standard error",
             .required = true,
             .needs = "a FILE (- for standard output)"},
        },
    .example = "quorvelctl export 67a1c3f0.mts --csv 67a1c3f0.csv",
    .exits = {{exit_code::kDataError, "the file is no measurement file, or is damaged"},
              {exit_code::kIoError, "the file cannot be read or the CSV not be written"}},
    .run = Run,
};

}  // namespace quorvel::cli
