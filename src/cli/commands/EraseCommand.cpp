// quorvelctl erase: erases the device's flash log, after asking a person at a terminal.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/CliOutput.h"
#include "cli/Command.h"
#include "cli/HistoryCli.h"
#include "cli/MeasureCli.h"

namespace quorvel::cli {
namespace {

// The language messages are read in, as POSIX orders the variables: LC_ALL, LC_MESSAGES, LANG.
bool GermanMessages() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return std::string_view(value).substr(0, 2) == "de";
  }
  return false;
}

// What the person typed, without surrounding blanks, in lower case.
std::string Answer(std::string line) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), blank));
  line.erase(std::find_if_not(line.rbegin(), line.rend(), blank).base(), line.end());
  std::transform(line.begin(), line.end(), line.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return line;
}

int Check(CommandCall& call) {
  if (!call.Has("--yes") && !call.InteractiveInput())
    return call.Usage("erase asks for confirmation on a terminal; give --yes to erase without");
  return exit_code::kOk;
}

int Run(CommandCall& call) {
  if (!call.Has("--yes")) {
    // A German desktop answers "j" or "ja" as readily as "y": both are taken there. The question
    // goes to the error stream, as a password prompt does, so -q does not leave it unseen.
    const bool german = GermanMessages();
    call.err << (german ? "Erase the device's flash log? Type y or j (yes/ja) to erase, anything "
                          "else keeps it [y/j/N]: "
                        : "Erase the device's flash log? Type y (yes) to erase, anything else "
                          "keeps it [y/N]: ")
             << std::flush;
    std::string line;
    std::getline(call.in, line);
    const std::string answer = Answer(line);
    const bool yes =
        answer == "y" || answer == "yes" || (german && (answer == "j" || answer == "ja"));
    if (!yes) {
      call.out << "Nothing erased\n";
      CancelJob("the erase was not confirmed");
      return exit_code::kFailed;
    }
  }
  int code = 0;
  const std::unique_ptr<CliSession> session = call.Connect(code);
  if (!session) return code;
  return RunErase(*session, call.out, call.err);
}

}  // namespace

extern const Command kEraseCommand = {
    .name = "erase",
    .summary =
        "erases the device's flash log; asks first on a terminal (y or yes, on a German "
        "desktop also j or ja), elsewhere only with --yes",
    .options =
        {
            {.name = "--yes",
             .help = "erases without asking; needed when standard input is no terminal "
                     "(default: ask)"},
        },
    .example = "quorvelctl --port 1-2.3 erase --yes",
    .exits = {{exit_code::kFailed, "nothing erased: the answer was no, or the device refused"}},
    .needsDevice = true,
    .recorded = true,
    .check = Check,
    .run = Run,
};

}  // namespace quorvel::cli
