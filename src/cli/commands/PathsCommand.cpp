// quorvelctl paths: the folder settings and whether each folder is there.
#include "cli/CliOutput.h"
#include "cli/Command.h"
#if QUORVEL_HAVE_SETTINGS
#include "cli/PathsCli.h"
#endif

namespace quorvel::cli {
namespace {

// The command exists in every build, so calling it without settings support gives a reason instead
// of an unknown command.
int Run(CommandCall& call) {
#if QUORVEL_HAVE_SETTINGS
  return RunPaths(call.json, call.out);
#else
  // This text goes to the error stream even with --json, so standard output stays empty.
  return Fail(call.err, "this build has no settings support (built without Qt)", exit_code::kUsage);
#endif
}

}  // namespace

extern const Command kPathsCommand = {
    .name = "paths",
    .summary =
        "each folder setting (firmware folders, Measurements): present, missing or "
        "no-firmware (no *.hex file), and the folder used, marked (default) when none is "
        "stored",
    .example = "quorvelctl paths",
    .json = true,
    .run = Run,
};

}  // namespace quorvel::cli
