// quorvelctl's command line: the options every command takes, then the command's row. Exit code 0
// on success; otherwise one line on the error stream and one of the codes of CliOutput.h.
#include "cli/Ctl.h"

#include <algorithm>
#include <ios>
#include <iostream>
#include <istream>
#include <new>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "cli/Command.h"
#include "cli/HistoryCli.h"

namespace quorvel::cli {
namespace {

constexpr const char* kShortUsage =
    "usage: quorvelctl [OPTIONS] COMMAND [ARGUMENTS] (quorvelctl --help lists the commands)\n";

bool TakeValue(std::vector<std::string>& args, std::size_t& i, std::string& value) {
  if (i + 1 >= args.size()) return false;
  value = args[++i];
  return true;
}

// Discards what it is given: standard output under -q.
class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The options every command takes, before or after it, are read here; the rest goes to the
// command's row. With -h or --help anywhere, the help of the command named (or the general help)
// is all that is done, whatever else the line holds.
int Run(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err) {
  GlobalSettings settings;
  DeviceOptions& device = settings.device;
  std::string command;
  std::vector<std::string> rest;
  const bool help = std::any_of(args.begin(), args.end(),
                                [](const std::string& a) { return a == "-h" || a == "--help"; });
  std::string error;  // the first fault of the line, said unless help was asked for
  const auto fault = [&](const std::string& message) {
    if (error.empty()) error = message;
  };
  const std::span<const GlobalOption> globals = GlobalOptions();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto option = std::find_if(globals.begin(), globals.end(), [&](const GlobalOption& o) {
      return a == o.name || (!o.alias.empty() && a == o.alias);
    });
    if (option != globals.end()) {
      std::string value;
      if (!option->value.empty() &&
          (!TakeValue(args, i, value) || (option->nonEmpty && value.empty()))) {
        fault(a + " needs " +
              (option->needs.empty() ? "a " + std::string(option->value)
                                     : std::string(option->needs)));
        continue;
      }
      option->set(settings, std::move(value));
      if (settings.version) {
        out << "quorvelctl 1.0\n";
        return exit_code::kOk;
      }
    } else if (!command.empty()) {
      rest.push_back(a);
    } else if (!a.empty() && a[0] == '-') {
      fault("unknown option " + a + " (see --help)");
    } else {
      command = a;
    }
  }
  const bool json = settings.json, verbose = settings.verbose, quiet = settings.quiet;
  const Command* row = FindCommand(command);
  if (help) {
    if (command.empty()) {
      out << GeneralHelp();
      return exit_code::kOk;
    }
    if (row == nullptr)
      return Fail(err, "unknown command " + command + " (see --help)", exit_code::kUsage);
    out << CommandHelp(*row);
    return exit_code::kOk;
  }
  if (!error.empty()) return Fail(err, error, exit_code::kUsage);
  if (command.empty()) {
    err << kShortUsage;
    return exit_code::kUsage;
  }
  if (verbose && quiet) return Fail(err, "-v and -q exclude each other", exit_code::kUsage);
  if (row == nullptr)
    return Fail(err, "unknown command " + command + " (see --help)", exit_code::kUsage);
  if (json && !row->json)
    return Fail(err, command + " has no --json form (see --help)", exit_code::kUsage);
  if (verbose) SetSteps(StepLog(&err));

  NullBuffer discard;
  std::ostream silent(&discard);
  CommandCall call{*row, device, in, quiet ? silent : out, out, err};
  call.json = json;
  call.quiet = quiet;
  if (const int code = ParseCommandArguments(rest, call); code != exit_code::kOk) return code;
  if (row->recorded) BeginJob(row->name, call.Has("--frontend"), device);
  if (row->check != nullptr) {
    if (const int code = row->check(call); code != exit_code::kOk) return code;
  }
  if (row->needsDevice) {
    if (device.simulate.empty()) ApplyUsbIdSettings(device, err);
    if (const int code = SelectDevice(device, err); code != exit_code::kOk) return code;
  }
  return row->run(call);
}

}  // namespace

int RunCtl(std::vector<std::string> args, std::istream& in, std::ostream& out,
           std::ostream& realErr) {
  // What the commands say on standard error passes through the job: its last line is a failure's
  // reason on the record.
  HistoryJob job(realErr);
  std::ostream& err = job.Err();
  int code = exit_code::kOk;
  try {
    code = Run(std::move(args), in, out, err);
  } catch (const std::ios_base::failure& e) {
    // A stream that fails deep down (reading a folder as a file) ends the command, not the process.
    code = Fail(err, std::string("input/output error: ") + e.what(), exit_code::kIoError);
  } catch (const std::bad_alloc&) {
    code = Fail(err, "out of memory", exit_code::kIoError);
  }
  SetSteps(StepLog());
  // A result that never reached standard output (a full disk, a closed pipe) is no success.
  out.flush();
  if (!out && code == exit_code::kOk)
    code = Fail(err, "cannot write to standard output", exit_code::kIoError);
  job.Finish(code);
  return code;
}

}  // namespace quorvel::cli
