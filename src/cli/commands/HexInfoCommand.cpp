// quorvelctl hex-info: what an Intel HEX file holds, whether it fits a target, and its binary.

#include <iostream>
#include <string>

#include "cli/CliOutput.h"
#include "cli/Command.h"
#include "platform/Platform.h"

namespace quorvel::cli {
namespace {

// Every refusal comes before RunHexInfo, so a call that cannot work ends before the file is
// examined.
int Run(CommandCall& call) {
  const std::string bin = call.Value("--to-bin");
  // Without --to-bin nothing is written, so there is no output to compare with the operand.
  if (int code = 0; !bin.empty() && call.OutputIsInput(call.operand, bin, code)) return code;
  // Binary bytes and JSON text on one stream could not be told apart by whoever reads it.
  if (IsStandardStream(bin) && call.json)
    return call.Usage("--to-bin - and --json both want standard output; give one of them");
  // Descriptor 1 is the process's standard output and says something about call.data only while
  // that is std::cout, hence the address comparison first. With another stream in its place the
  // binary is written even if the process runs on a terminal.
  if (IsStandardStream(bin) && &call.data == &std::cout && platform::IsTerminal(1))
    return call.Usage(
        "--to-bin - would write the binary to the terminal; redirect standard "
        "output or name a FILE");
  // With --to-bin - the binary takes call.data, and Said sends the readable text to the other
  // stream. The device options go along because, without --target, a named device decides which
  // flash to check against.
  return RunHexInfo(call.operand, bin, call.Value("--target"), &call.device, call.json, call.in,
                    call.data, call.Said(IsStandardStream(bin)), call.err);
}

}  // namespace

extern const Command kHexInfoCommand = {
    .name = "hex-info",
    .summary =
        "segments, records, CRC-32, start address and any damage of an Intel HEX file (- "
        "reads it from standard input)",
    .operand = "FILE.hex",
    .operandRequired = true,
    .options =
        {
            {.name = "--to-bin",
             .value = "OUT",
             .help = "writes the file's data as one binary from the lowest to the highest "
                     "address, holes filled with 0xFF; - writes it to standard output and the "
                     "rest to standard error (default: no binary)",
             .needs = "a FILE"},
            {.name = "--target",
             .value = "FAMILY[:frontend]",
             .help = "also checks that the data fit the flash of this family's main controller "
                     "(@FAMILIES@) or, with :frontend, its front end "
                     "(default: the flash of the device --simulate, --port or --serial names; "
                     "without those, no check)",
             .needs = "FAMILY or FAMILY:frontend"},
        },
    .example = "quorvelctl hex-info voq-3-4.hex --target voq --to-bin voq-3-4.bin",
    .exits = {{exit_code::kDataError, "the file is damaged, holds no data or does not fit"},
              {exit_code::kNoInput, "the file cannot be opened"},
              {exit_code::kNoDevice, "the device named to check against is not there"},
              {exit_code::kIoError, "the binary or standard output could not be written"}},
    .json = true,
    .run = Run,
};

}  // namespace quorvel::cli
