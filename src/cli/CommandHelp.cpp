// The general help, each command's own and the manual page's sections, all written from the
// command rows and the table of options every command takes.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliOutput.h"
#include "cli/Command.h"
#include "devices/DeviceCatalogue.h"

namespace quorvel::cli {
namespace {

// Turns command rows and global options into plain-text help and roff source, all returned as
// strings. GeneralHelp and CommandHelp build labels and pass them with their texts through Wrap,
// which does the column layout; ManPage leaves layout to roff and fills markers in the page it is
// given. Expand has to run before Wrap, because the inserted names change the line lengths.
// ExitsOf feeds both a command's help and its manual section, so the two list the same exits.
constexpr std::size_t kHelpWidth = 92;  // what the texts were written to fit
// A label of 31 characters still shares the line with its description, one space apart; from 32 on
// it gets a line of its own.
constexpr std::size_t kCommandColumn = 32;

constexpr std::string_view kIntro =
    "Talks to a connected device, or to a simulated one (FAMILY: @FAMILIES@). Without --simulate "
    "the USB device is found by its interface GUID or by the "
    "VID:PID given with --usb-id (default: the UsbApplicationId setting; --usb-bootloader-id and "
    "the UsbBootloaderId setting for a device in bootloader mode). With several devices "
    "connected, every command but list needs --port or --serial. A FILE given as - is standard "
    "output (or standard input where a file is read).";

// The text is only viewed, so what it points at must outlive the entry; here that is literals and
// what the command rows hold.
struct ExitText {
  int code;
  std::string_view text;
};

// Printed in this order by the general help and the manual page. A command's own list is put
// together by ExitsOf and does not read this table, so a changed meaning may need an edit in both.
constexpr ExitText kGeneralExits[] = {
    {exit_code::kOk, "success"},
    {exit_code::kFailed, "verification failed, or the device refused"},
    {exit_code::kUsage,
     "usage: wrong command line, several devices and none chosen, or an output file that is "
     "the input itself (also through a link)"},
    {exit_code::kDataError,
     "bad input data: a damaged HEX file, a broken measurement file, or a file that is no "
     "measurement file"},
    {exit_code::kNoInput, "an input file cannot be opened for reading"},
    {exit_code::kNoDevice, "no device, or the device went away"},
    {exit_code::kIoError, "I/O error: a file or standard output could not be written"},
};

std::string JsonCommandList() {
  std::string list;
  // Follows the rows' json flag, so a command that gains JSON output appears in the help without
  // an edit to the text.
  for (const Command* c : Commands())
    if (c->json) list += (list.empty() ? "" : ", ") + std::string(c->name);
  return list;
}

// The lists a text names by marker: the JSON commands, the families' keys.
std::string Expand(std::string_view text) {
  std::string s(text);
  // Only the first @JSON@ is filled in, unlike the family marker below; the 6 is the marker's
  // length.
  if (const std::size_t at = s.find("@JSON@"); at != std::string::npos)
    s.replace(at, 6, JsonCommandList());
  constexpr std::string_view kFamilies = "@FAMILIES@";
  // The search resumes at the start of the inserted list, so the loop ends only as long as that
  // list does not contain the marker itself.
  for (std::size_t at = s.find(kFamilies); at != std::string::npos; at = s.find(kFamilies, at))
    s.replace(at, kFamilies.size(), FamilyKeyList(", "));
  return s;
}

// 'text' in lines of at most 'width', each after 'indent' spaces; the first line goes after
// 'first' (padded to the indent, or on a line of its own when longer).
std::string Wrap(std::string_view first, std::string_view text, std::size_t indent,
                 std::size_t width = kHelpWidth) {
  std::string out(first);
  std::size_t column = out.size();
  // A label exactly as wide as the indent may stay only if it ends in a space, or it would touch
  // the first word. CodeColumn(0) is six characters ending in spaces, so it shares its line at
  // indent 6. The test for a column above zero keeps back() away from an empty string.
  if (column > indent || (column == indent && column > 0 && out.back() != ' ')) {
    out += '\n';
    column = 0;
  }
  // The first word of a line is placed whatever its length, since words are not split; later ones
  // have to fit.
  bool lineEmpty = true;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    // After the last word this lies one past the end of the text, which ends the loop.
    at = end + 1;
    if (word.empty()) continue;
    // The 1 is the space before the word. At width 92 and column 88 a word of three letters still
    // fits, and one of four moves to the next line.
    if (!lineEmpty && column + 1 + word.size() > width) {
      out += '\n';
      column = 0;
      lineEmpty = true;
    }
    if (lineEmpty) {
      // Beside a label only the gap is padded: 20 characters at indent 32 get 12 spaces. A fresh
      // line gets the whole indent.
      out += std::string(indent > column ? indent - column : 0, ' ');
      column = std::max(column, indent);
    } else {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineEmpty = false;
  }
  return out + "\n";
}

// "-v, --verbose", "--port PATH".
std::string GlobalLabel(const GlobalOption& o) {
  std::string label = o.alias.empty() ? "" : std::string(o.alias) + ", ";
  label += o.name;
  return o.value.empty() ? label : label + " " + std::string(o.value);
}

std::string OptionLabel(const CommandOption& o) {
  return std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
}

// The command's exits with those every command shares, in code order.
std::vector<ExitText> ExitsOf(const Command& c) {
  std::vector<ExitText> exits = {
      {exit_code::kOk, "success"},
      {exit_code::kUsage, c.needsDevice ? "wrong command line, or several devices "
                                          "connected and none chosen"
                                        : "wrong command line"}};
  if (c.needsDevice) exits.push_back({exit_code::kNoDevice, "no device, or the device went away"});
  for (const CommandExit& e : c.exits) exits.push_back({e.code, e.when});
  // Added only when the command does not describe this code itself, so its own wording is not
  // joined by the general one.
  if (std::none_of(exits.begin(), exits.end(),
                   [](const ExitText& e) { return e.code == exit_code::kIoError; }))
    exits.push_back({exit_code::kIoError, "standard output could not be written"});
  // Stable, so where a command's own row repeats a shared code, both stay and the shared text
  // comes first.
  std::stable_sort(exits.begin(), exits.end(),
                   [](const ExitText& a, const ExitText& b) { return a.code < b.code; });
  return exits;
}

std::string CodeColumn(int code) {
  std::string s = std::to_string(code);
  // Two spaces and a field of four make the six columns that the callers pass to Wrap as indent.
  // The size is tested first because the unsigned subtraction would wrap for a longer number.
  return "  " + s + std::string(s.size() < 4 ? 4 - s.size() : 0, ' ');
}

// Roff text: a backslash and a leading dot or quote would be read as requests, a hyphen is a
// minus sign only when escaped.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // Inserted after the loop, which would otherwise escape this backslash too. The sequence prints
  // nothing but keeps the dot or quote from being the first character.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

std::string Synopsis(const Command& c) {
  std::string s(c.name);
  // Brackets mark what may be left out; a required operand or option stands bare.
  if (!c.operand.empty())
    s += c.operandRequired ? " " + std::string(c.operand) : " [" + std::string(c.operand) + "]";
  for (const CommandOption& o : c.options)
    s += o.required ? " " + OptionLabel(o) : " [" + OptionLabel(o) + "]";
  if (c.json) s += " [--json]";
  return s;
}

std::string GeneralHelp() {
  std::string text = "usage: quorvelctl [OPTIONS] COMMAND [ARGUMENTS]\n\n";
  text += Wrap("", Expand(kIntro), 0, kHelpWidth - 2);
  text += "\ncommands:\n";
  for (const Command* c : Commands()) text += Wrap("  " + Synopsis(*c), c->summary, kCommandColumn);
  text += "\noptions (before or after the command):\n";
  for (const GlobalOption& o : GlobalOptions())
    text += Wrap("  " + GlobalLabel(o), Expand(o.help), kCommandColumn);
  text += "\nexit codes:\n";
  for (const ExitText& e : kGeneralExits) text += Wrap(CodeColumn(e.code), e.text, 6);
  text += "\n" + Wrap("",
                      "quorvelctl COMMAND --help (or quorvelctl help COMMAND) shows a command's "
                      "options, an example and its exit codes.",
                      0);
  return text;
}

std::string CommandHelp(const Command& c) {
  std::string text = "usage: quorvelctl [OPTIONS] " + Synopsis(c) + "\n\n";
  text += Wrap("", c.summary, 0);
  // JSON support is a flag of the row and not one of its options, so the heading has to test for
  // it separately.
  if (!c.options.empty() || c.json) {
    text += "\noptions:\n";
    for (const CommandOption& o : c.options)
      text += Wrap("  " + OptionLabel(o), Expand(o.help), kCommandColumn);
    if (c.json) text += Wrap("  --json", "the result as JSON on standard output", kCommandColumn);
  }
  if (c.needsDevice)
    text += "\n" + Wrap("",
                        "The device: the only one connected, or the one --port or --serial "
                        "names, or a simulated one with --simulate (see quorvelctl --help).",
                        0);
  if (!c.example.empty()) text += "\nexample:\n  " + std::string(c.example) + "\n";
  text += "\nexit codes:\n";
  for (const ExitText& e : ExitsOf(c)) text += Wrap(CodeColumn(e.code), e.text, 6);
  return text;
}

std::string ManPage(std::string_view page) {
  std::string commands;
  for (const Command* c : Commands()) {
    // Roff reads a request only at the start of a line, so each piece appended here ends its own
    // line before the next begins.
    commands += ".SS " + Roff(c->name) + "\n.B quorvelctl\n[\\fIOPTIONS\\fR]\n" + ".B " +
                Roff(c->name) + "\n";
    if (!c->operand.empty())
      commands += c->operandRequired ? ".I " + Roff(c->operand) + "\n"
                                     : "[\\fI" + Roff(c->operand) + "\\fR]\n";
    for (const CommandOption& o : c->options) {
      // The font escapes go around the result of Roff and not into its argument, where their
      // backslashes would be escaped and printed.
      std::string label = "\\fB" + Roff(o.name) + "\\fR";
      if (!o.value.empty()) label += " \\fI" + Roff(o.value) + "\\fR";
      commands += (o.required ? label : "[" + label + "]") + "\n";
    }
    if (c->json) commands += "[\\fB\\-\\-json\\fR]\n";
    commands += ".PP\n" + Roff(c->summary) + "\n";
    for (const CommandOption& o : c->options) {
      // .BI switches between bold and italic and joins its arguments without a gap; the space
      // inside the quotes is what separates the name from its value.
      commands += o.value.empty() ? ".TP\n.B " + Roff(o.name) + "\n"
                                  : ".TP\n.BI " + Roff(o.name) + " \" " + Roff(o.value) + "\"\n";
      commands += Roff(Expand(o.help)) + "\n";
    }
    if (c->json) commands += ".TP\n.B \\-\\-json\nThe result as JSON on standard output.\n";
    // Between .nf and .fi roff keeps the line breaks of the example instead of filling the lines.
    if (!c->example.empty())
      commands += ".PP\nExample:\n.RS\n.nf\n" + Roff(c->example) + "\n.fi\n.RE\n";
    commands += ".PP\nExit codes:";
    const std::vector<ExitText> exits = ExitsOf(*c);
    for (std::size_t i = 0; i < exits.size(); ++i)
      commands += " " + std::to_string(exits[i].code) + " (" + Roff(exits[i].text) + ")" +
                  (i + 1 == exits.size() ? "." : ";");
    commands += "\n";
  }
  std::string options;
  for (const GlobalOption& o : GlobalOptions()) {
    std::string label = o.alias.empty() ? "" : "\\fB" + Roff(o.alias) + "\\fR, ";
    label += "\\fB" + Roff(o.name) + "\\fR";
    if (!o.value.empty()) label += " \\fI" + Roff(o.value) + "\\fR";
    options += ".TP\n" + label + "\n" + Roff(Expand(o.help)) + "\n";
  }
  std::string exits;
  for (const ExitText& e : kGeneralExits)
    exits += ".TP\n.B " + std::to_string(e.code) + "\n" + Roff(e.text) + "\n";

  std::string out(page);
  // The pairs refer to the three strings above without copying them. Each marker includes its line
  // end because the blocks bring their own. A marker the page lacks is skipped, and a repeated one
  // is filled only at its first place.
  for (const auto& [marker, text] :
       {std::pair<std::string_view, const std::string&>{"@COMMANDS@\n", commands},
        {"@OPTIONS@\n", options},
        {"@EXIT_STATUS@\n", exits}}) {
    if (const std::size_t at = out.find(marker); at != std::string::npos)
      out.replace(at, marker.size(), text);
  }
  return out;
}

}  // namespace quorvel::cli
