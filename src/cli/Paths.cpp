// quorvelctl paths: every folder setting with the folder a reader uses and whether it is there.
#if QUORVEL_HAVE_SETTINGS
#include <QString>
#include <ostream>
#include <string>

#include "cli/PathsCli.h"
#include "settings/FolderSettings.h"

namespace quorvel::cli {
namespace {

const char* StateWord(FolderState state) {
  switch (state) {
    case FolderState::Present:
      return "present";
    case FolderState::Missing:
      return "missing";
    case FolderState::NoFirmware:
      return "no-firmware";
  }
  return "missing";
}

// A JSON string: quotes, backslashes (every Windows path has them) and control characters escaped.
std::string JsonString(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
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
      out << (first ? "" : ",\n") << "  {\"key\": " << JsonString(s.key)
          << ", \"folder\": " << JsonString(path)
          << ", \"stored\": " << (stored ? JsonString(stored->toStdString()) : std::string("null"))
          << ", \"default\": " << (stored ? "false" : "true")
          << ", \"exists\": " << (state != FolderState::Missing ? "true" : "false")
          << ", \"state\": " << JsonString(StateWord(state)) << "}";
    } else {
      std::string key = s.key, word = StateWord(state);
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
