// A command line read by its command's row, and what every command's run may ask of it.

#include <algorithm>
#include <iostream>
#include <string>

#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "cli/Command.h"
#include "cli/HistoryCli.h"
#include "platform/Platform.h"
#include "text/FilePaths.h"

namespace quorvel::cli {
namespace {

// Checks a command's arguments against its row and then serves the running command with lookups,
// checks and a device session. ParseCommandArguments fills the given options and the operand of a
// CommandCall; Has and Value read them back, so parsing has to come first. Refusals go through
// Usage as a message with an exit code, while Connect hands back either a connected session or
// null with the code set.
constexpr std::uint64_t kConnectTimeoutMs = 3000;

}  // namespace

bool CommandCall::Has(std::string_view option) const {
  return std::any_of(given.begin(), given.end(), [&](const auto& g) { return g.first == option; });
}

std::string CommandCall::Value(std::string_view option) const {
  // Searches from the back, so the last of a repeated option wins. An absent option and a plain
  // switch both give an empty string; Has tells them apart.
  const auto found =
      std::find_if(given.rbegin(), given.rend(), [&](const auto& g) { return g.first == option; });
  return found == given.rend() ? std::string() : found->second;
}

int CommandCall::Usage(const std::string& message) const {
  return Fail(err, message, exit_code::kUsage);
}

bool CommandCall::OutputIsInput(const std::string& input, const std::string& output,
                                int& code) const {
  if (IsStandardStream(input) || IsStandardStream(output) || !IsSameFile(input, output))
    return false;
  code = Usage(output + " is the file it reads (" + input + "); nothing written");
  return true;
}

bool CommandCall::InteractiveInput() const {
  // A call fed from another stream is not interactive, even when the process itself has a terminal
  // on descriptor 0.
  return &in == &std::cin && platform::IsTerminal(0);
}

std::unique_ptr<CliSession> CommandCall::Connect(int& code) const {
  std::string error;
  // Set before Create so that a failure Create does not classify ends as kNoDevice.
  code = exit_code::kNoDevice;
  std::unique_ptr<CliSession> session = CliSession::Create(device, error, code);
  if (!session) {
    code = Fail(err, error, code);
    return nullptr;
  }
  if (!session->Connect(kConnectTimeoutMs, error)) {
    code = Fail(err, error, exit_code::kNoDevice);
    return nullptr;
  }
  if (session->document() != nullptr) NoteJobDevice(device, &session->document()->device);
  code = exit_code::kOk;
  return session;
}

int ParseCommandArguments(const std::vector<std::string>& args, CommandCall& call) {
  const Command& c = call.command;
  const std::string name(c.name);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto option = std::find_if(c.options.begin(), c.options.end(),
                                     [&](const CommandOption& o) { return o.name == a; });
    if (option != c.options.end()) {
      if (option->value.empty()) {
        call.given.emplace_back(option->name, std::string());
        continue;
      }
      // A value may begin with a dash, since whatever follows the option is taken; only a missing
      // or empty one is refused.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        const std::string needs =
            option->needs.empty() ? "a " + std::string(option->value) : std::string(option->needs);
        return call.Usage(a + " needs " + needs);
      }
      call.given.emplace_back(option->name, args[++i]);
    } else if (!c.operand.empty() && call.operand.empty() && !a.empty() &&
               (a[0] != '-' || IsStandardStream(a))) {
      // Only the first free argument lands here; a second falls through to the errors below.
      call.operand = a;
    } else if (c.operand.empty() && c.options.empty() && !c.json) {
      return call.Usage(name + " takes no arguments");
    } else {
      return call.Usage(name + ": unknown argument " + a);
    }
  }
  // Waits for the end of the loop, because operand and options may come in any order.
  if (c.operandRequired && call.operand.empty())
    return call.Usage(name + " needs a " + std::string(c.operand));
  for (const CommandOption& o : c.options)
    if (o.required && !call.Has(o.name))
      return call.Usage(name + " needs " + std::string(o.name) + " " + std::string(o.value));
  return exit_code::kOk;
}

}  // namespace quorvel::cli
