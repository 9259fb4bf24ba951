// quorvelctl flash: programs, verifies and restarts the main controller or its front end.
#include <filesystem>
#include <string>
#include <string_view>

#include "cli/CliOutput.h"
#include "cli/Command.h"
#include "cli/HistoryCli.h"
#if QUORVEL_HAVE_SETTINGS
#include "settings/FolderMapping.h"
#endif

namespace quorvel::cli {
namespace {

// A file that cannot be programmed is named before any device is looked for.
int Check(CommandCall& call) {
  // Does all that needs no device and leaves the result in call.prepared for Run.
  if (IsStandardStream(call.operand))
    return call.Usage(
        "flash reads its file by name (its folder and the version in its name are checked); - "
        "(standard input) cannot be programmed");
  FlashRequest flash;
  flash.path = call.operand;
  flash.frontEnd = call.Has("--frontend");
  flash.json = call.json;
  flash.force = call.Has("--force");
  flash.allowDowngrade = call.Has("--allow-downgrade");
#if QUORVEL_HAVE_SETTINGS
  // Handed over as a function because the family, and with it the folder's key, may be known only
  // once a device answers. A build without settings leaves folderOf unset.
  flash.folderOf = [](std::string_view key) {
    return std::filesystem::path(ReadFirmwareFolder(key));
  };
#endif
  // Without an operand there is nothing to read yet: the image stays unset, and the choice of file
  // is left to RunFlash, which knows the connected family.
  if (!flash.path.empty()) {
    const int code = ReadFlashImage(flash.path, flash.json, call.out, call.err, flash.image);
    // Noted before the code is looked at, so a file that failed to read is still named in the
    // job's record.
    NoteJobFile(flash.path, flash.image.get());
    if (code != exit_code::kOk) return code;
  }
  // std::any takes only copyable types, so a member such as a std::unique_ptr in FlashRequest
  // would stop this from compiling.
  call.prepared = std::move(flash);
  return exit_code::kOk;
}

int Run(CommandCall& call) {
  // The cast throws std::bad_any_cast unless Check has run and stored a FlashRequest; the type
  // named here and the one stored there must change together.
  return RunFlash(call.device, std::any_cast<const FlashRequest&>(call.prepared), call.out,
                  call.err);
}

}  // namespace

extern const Command kFlashCommand = {
    .name = "flash",
    .summary =
        "programs and verifies the main controller's firmware through its DFU bootloader, "
        "then restarts it; with --frontend the front end's (VOQ family) through the main "
        "controller's bridge, then starts it; without FILE.hex the newest file of the connected "
        "family's firmware folder",
    .operand = "FILE.hex",
    .options =
        {
            {.name = "--frontend",
             .help = "programs the front end instead of the main controller (default: the main "
                     "controller)"},
            {.name = "--force",
             .help = "programs a file from another family's firmware folder (default: refused)"},
            {.name = "--allow-downgrade",
             .help = "programs a file older than the installed version (default: refused)"},
        },
    .example = "quorvelctl --port 1-2.3 flash voq-3-4.hex",
    .exits = {{exit_code::kFailed,
               "verification failed, the device refused, or the firmware did not start"},
              {exit_code::kDataError,
               "the file is damaged, holds no data, is another family's or older than the "
               "installed version"},
              {exit_code::kNoInput, "the file cannot be opened"}},
    .needsDevice = true,
    .json = true,
    .recorded = true,
    .check = Check,
    .run = Run,
};

}  // namespace quorvel::cli
