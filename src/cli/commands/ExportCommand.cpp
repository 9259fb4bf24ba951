// quorvelctl export: a measurement file's samples as CSV.
#include <string>

#include "cli/CliOutput.h"
#include "cli/Command.h"
#include "cli/MeasureCli.h"

namespace quorvel::cli {
namespace {

// Refusals come before RunExport, so a wrong call ends before the export starts.
int Run(CommandCall& call) {
  if (IsStandardStream(call.operand))
    return call.Usage(
        "export reads FILE.mts by name (it may be larger than memory); - (standard input) "
        "cannot be read");
  const std::string csv = call.Value("--csv");
  // The CSV must not replace the measurement it is made from. OutputIsInput sets the code to end
  // with, which is why code is declared in the if.
  if (int code = 0; call.OutputIsInput(call.operand, csv, code)) return code;
  const CsvFormat format = call.Has("--excel-de") ? CsvFormat::ExcelGerman() : CsvFormat{};
  // Rows go to call.data and the summary to the stream Said picks. With --csv - the rows take
  // standard output, so the summary has to go elsewhere or it would end up among them.
  return RunExport(call.operand, csv, format, call.data, call.Said(IsStandardStream(csv)),
                   call.err);
}

}  // namespace

// A const at namespace scope is local to its file unless declared extern; without the word no
// other file could link to this command.
extern const Command kExportCommand = {
    .name = "export",
    .summary =
        "one CSV row per sample time: a time column in seconds and one column per channel "
        "in the unit the chart shows it in (Mot I in A)",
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
            {.name = "--excel-de",
             .help = "semicolon-separated with a decimal comma, for spreadsheets on German "
                     "desktops (default: comma-separated with a decimal point)"},
        },
    .example = "quorvelctl export 67a1c3f0.mts --csv 67a1c3f0.csv",
    .exits = {{exit_code::kDataError, "the file is no measurement file, or is damaged"},
              {exit_code::kIoError, "the file cannot be read or the CSV not be written"}},
    .run = Run,
};

}  // namespace quorvel::cli
