// quorvelctl upload: the device's flash log into a new measurement file and its report.
#include <string>

#include "cli/CliOutput.h"
#include "cli/Command.h"
#include "cli/HistoryCli.h"
#include "cli/MeasureCli.h"
#if QUORVEL_HAVE_SETTINGS
#include "settings/FolderMapping.h"
#endif

namespace quorvel::cli {
namespace {

// Settles the target folder before Run and leaves it in call.prepared. The value stored there has
// to be exactly a std::string, because Run's any_cast throws std::bad_any_cast for another type, a
// path or char pointer included.
int Check(CommandCall& call) {
  const std::string folder = call.Value("--out");
  if (IsStandardStream(folder))
    return call.Usage("--out needs a DIR; - (standard output) cannot hold the files");
  if (folder.empty()) {
#if QUORVEL_HAVE_SETTINGS
    // Without --out the configured folder is used; a build without settings has no such fallback
    // and must refuse instead.
    call.prepared = ReadMeasurementFolder();
#else
    return call.Usage("upload needs --out DIR (this build has no settings support)");
#endif
  } else {
    call.prepared = folder;
  }
  return exit_code::kOk;
}

int Run(CommandCall& call) {
  int code = 0;
  // When no session comes back, code is returned as it stands; it starts at 0, so only Connect can
  // turn it into a failure.
  const std::unique_ptr<CliSession> session = call.Connect(code);
  if (!session) return code;
  return RunUpload(*session, std::any_cast<const std::string&>(call.prepared), call.Has("--erase"),
                   call.json, call.out, call.err);
}

}  // namespace

// Check and Run belong together in this row: with check left out, call.prepared would lack the
// folder that Run reads.
extern const Command kUploadCommand = {
    .name = "upload",
    .summary =
        "copies the device's flash log into a new measurement file and writes its text "
        "report beside it",
    .options =
        {
            {.name = "--out",
             .value = "DIR",
             .help = "the folder for the files, made when missing (default: the Measurements "
                     "setting)"},
            {.name = "--erase",
             .help = "then erases the flash, only after an upload that got the whole log "
                     "(default: the log stays)"},
        },
    .example = "quorvelctl --simulate voq upload --out ~/measurements --erase",
    .exits = {{exit_code::kFailed, "the upload was incomplete or the device refused"},
              {exit_code::kIoError, "a file could not be written"}},
    .needsDevice = true,
    .json = true,
    .recorded = true,
    .check = Check,
    .run = Run,
};

}  // namespace quorvel::cli
