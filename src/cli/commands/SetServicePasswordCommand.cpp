// quorvelctl set-service-password: stores the salted digest of a new service password.

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

#include "cli/CliOutput.h"
#include "cli/Command.h"
#include "platform/Platform.h"
#if QUORVEL_HAVE_SETTINGS
#include "settings/ServicePassword.h"
#endif

namespace quorvel::cli {
namespace {

#if QUORVEL_HAVE_SETTINGS
// Also true for empty text, since all_of over no characters holds; Run relies on that to refuse
// both cases with one test. The unsigned char matters because isspace is undefined for negative
// values, which bytes of UTF-8 text can be where char is signed.
bool Blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// One line from the terminal with echo off, restored afterwards.
bool ReadHidden(const char* prompt, std::ostream& err, std::string& line) {
  // Echo goes off before the prompt shows, so nothing typed after it is echoed or lost.
  bool got = false;
  {
    // The inner block ends this object's life, and with it the hidden input, before anything else
    // is printed.
    const platform::HiddenInput hidden;
    err << prompt << std::flush;
    got = static_cast<bool>(std::getline(std::cin, line));
  }
  // The Enter key was not echoed either, so the line break has to be written here.
  err << "\n";
  return got;
}
#endif

int Run(CommandCall& call) {
#if QUORVEL_HAVE_SETTINGS
  std::string password;
  // A terminal gets two prompts, as a slip cannot be seen while typing; piped input is read once.
  if (call.InteractiveInput()) {
    std::string again;
    if (!ReadHidden("New service password: ", call.err, password) ||
        !ReadHidden("Repeat the service password: ", call.err, again))
      return Fail(call.err, "no password given", exit_code::kUsage);
    if (password != again)
      return Fail(call.err, "the two passwords differ; nothing stored", exit_code::kUsage);
  } else if (!std::getline(call.in, password) && password.empty()) {
    // Reached when not even an empty line could be read. A last line without a line break still
    // counts as a password.
    return Fail(call.err, "no password given on standard input", exit_code::kUsage);
  }
  // Text with Windows line ends leaves a carriage return that getline keeps: "abc\r" is stored as
  // "abc".
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (Blank(password))
    return Fail(call.err, "the service password must not be empty or blank; nothing stored",
                exit_code::kUsage);
  if (StoreServicePassword(QString::fromStdString(password)) != SetPasswordResult::Ok)
    return Fail(call.err, "the service password could not be stored in the settings",
                exit_code::kIoError);
  call.out << "Service password stored\n";
  return exit_code::kOk;
#else
  return Fail(call.err, "this build has no settings support (built without Qt)", exit_code::kUsage);
#endif
}

}  // namespace

extern const Command kSetServicePasswordCommand = {
    .name = "set-service-password",
    .summary =
        "asks twice for a new service password on a terminal (not shown), otherwise reads "
        "one line of standard input, and stores its salted digest in the settings; an "
        "empty or blank password is refused",
    .example = "quorvelctl set-service-password < password.txt",
    .exits = {{exit_code::kIoError, "the settings could not be written"}},
    .run = Run,
};

}  // namespace quorvel::cli
