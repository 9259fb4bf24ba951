// quorvelctl paths: every folder setting with the folder a reader uses and whether it is there.
#if QUORVEL_HAVE_SETTINGS
#include <QString>
#include <ostream>
#include <string>

#include "cli/CliOutput.h"
#include "cli/PathsCli.h"
#include "settings/FolderSettings.h"

namespace quorvel::cli {
namespace {

// The switch has no default, so a compiler can warn here when FolderState gains a value.
const char* StateWord(FolderState state) {
  switch (state) {
    case FolderState::Present:
      return "present";
    case FolderState::Missing:
      return "missing";
    case FolderState::NoFirmware:
      return "no-firmware";
  }
  // Reached only by a value outside the three enumerators; JSON and table output then still get a
  // word.
  return "missing";
}

}  // namespace

int RunPaths(bool json, std::ostream& out) {
  if (json) out << "[\n";
  bool first = true;
  for (const FolderSetting& s : kFolderSettings) {
    const std::optional<QString> stored = StoredFolder(s);
    const QString folder = EffectiveFolder(s);
    const FolderState state = CheckFolder(s, folder);
    const std::string path = folder.toStdString();
    if (json) {
      // The separator goes in front of each object but the first, so the array ends without a
      // stray comma. "exists" is also true for NoFirmware: that folder is there and only its state
      // word differs.
      out << (first ? "" : ",\n") << "  {\"key\": " << JsonQuote(s.key)
          << ", \"folder\": " << JsonQuote(path)
          << ", \"stored\": " << (stored ? JsonQuote(stored->toStdString()) : std::string("null"))
          << ", \"default\": " << (stored ? "false" : "true")
          << ", \"exists\": " << (state != FolderState::Missing ? "true" : "false")
          << ", \"state\": " << JsonQuote(StateWord(state)) << "}";
    } else {
      std::string key = s.key, word = StateWord(state);
      // resize cuts as well as pads. "no-firmware" has 11 characters and so keeps one blank in its
      // 12 columns; a key of 22 characters or more would touch the state word.
      key.resize(22, ' ');
      word.resize(12, ' ');
      out << key << word << path << (stored ? "" : " (default)") << "\n";
    }
    first = false;
  }
  if (json) out << "\n]\n";
  return 0;
}

}  // namespace quorvel::cli

#endif  // QUORVEL_HAVE_SETTINGS
