// quorvelctl report: the text report of a measurement file, beside it and on standard output.
#include "cli/CliOutput.h"
#include "cli/Command.h"
#include "cli/MeasureCli.h"
#include "measure/MeasurementFile.h"

namespace quorvel::cli {
namespace {

// The operand also decides where the report goes, so a stream without a name cannot be used.
int Run(CommandCall& call) {
  if (IsStandardStream(call.operand))
    return call.Usage(
        "report writes FILE.txt beside its FILE.mts; - (standard input) has no "
        "folder to write it in");
  // The person does not name the output here, so its path is worked out first and compared with
  // the input. A file whose report path is the file itself would otherwise be overwritten by its
  // own report.
  if (int code = 0; call.OutputIsInput(call.operand, ReportPathFor(call.operand), code))
    return code;
  return RunReport(call.operand, call.out, call.err);
}

}  // namespace

extern const Command kReportCommand = {
    .name = "report",
    .summary =
        "writes the text report FILE.txt beside the file, as the upload does, and prints "
        "it",
    .operand = "FILE.mts",
    .operandRequired = true,
    .example = "quorvelctl report 67a1c3f0.mts",
    .exits = {{exit_code::kDataError,
               "the file is no measurement file, or is damaged (the report covers what came "
               "before the damage)"},
              {exit_code::kIoError, "the file cannot be read or the report not be written"}},
    .run = Run,
};

}  // namespace quorvel::cli
