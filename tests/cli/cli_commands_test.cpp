// quorvelctl's command rows, read in-process: every command's help, example and manual page
// section comes from its row, and the row's parser says what is wrong with a command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/Ctl.h"
#include "devices/DeviceCatalogue.h"

namespace quorvel {
namespace {

// Calls cli::RunCtl in-process with string streams in place of the standard ones, and compares
// exit codes and texts with what the rows of cli::Commands() hold. The help and manual page tests
// walk those rows, so a new command is checked without being named here. The refusal test works
// from a table of command lines and exact messages. The last test puts changed device rows in the
// catalogue and expects the same entry point to follow them.
struct Result {
  int code;
  std::string out, err;
};

// Standard input is an empty stream. The two output streams are kept apart, so a test can demand
// that a refused line writes nothing to standard output. The arguments do not include the
// program's name.
Result Ctl(std::vector<std::string> args) {
  std::istringstream in;
  std::ostringstream out, err;
  const int code = cli::RunCtl(std::move(args), in, out, err);
  return {code, out.str(), err.str()};
}

// A command line as the shell splits it ("..." keeps blanks), up to a pipe or a redirection.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // 'any' tells an empty word from no word: a "" b gives three words, the middle one empty, while
  // two blanks in a row between a and b give only two.
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  // The last word has no blank behind it to push it.
  if (any) words.push_back(word);
  // Cutting to i words also ends the loop, since the next index is already past the new size.
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == "|" || words[i] == "<") words.resize(i);
  return words;
}

TEST(CtlCommands, EachCommandHasItsOwnHelpFromItsRow) {
  const std::string general = Ctl({"--help"}).out;
  std::set<std::string> names;
  for (const cli::Command* c : cli::Commands()) {
    const std::string name(c->name);
    SCOPED_TRACE(name);
    EXPECT_TRUE(names.insert(name).second) << "two rows of one name";
    // The leading line break and two blanks pin the synopsis to the start of its own line, so a
    // mention inside other text does not count.
    EXPECT_NE(general.find("\n  " + cli::Synopsis(*c)), std::string::npos) << general;

    const Result own = Ctl({name, "--help"});
    EXPECT_EQ(own.code, 0);
    EXPECT_EQ(own.out, cli::CommandHelp(*c));
    EXPECT_EQ(Ctl({"help", name}).out, own.out);
    EXPECT_EQ(Ctl({"--simulate", "voq", "--help", name, "--no-such-option"}).out, own.out)
        << "help wins over the rest of the line";
    // rfind with position 0 looks only at the start of the text, so this is a "begins with" check.
    EXPECT_EQ(own.out.rfind("usage: quorvelctl [OPTIONS] " + cli::Synopsis(*c) + "\n", 0), 0u)
        << own.out;
    for (const cli::CommandOption& o : c->options) {
      EXPECT_NE(own.out.find("\n  " + std::string(o.name)), std::string::npos) << o.name;
      // An option that may be left out has to say in its help what holds without it.
      if (!o.required) {
        EXPECT_NE(o.help.find("default"), std::string::npos) << o.name;
      }
    }
    EXPECT_NE(own.out.find("\nexample:\n  quorvelctl "), std::string::npos) << own.out;
    EXPECT_NE(own.out.find("\nexit codes:\n  0   success\n"), std::string::npos) << own.out;
    for (const std::string& line : {own.out, general}) {
      std::istringstream lines(line);
      for (std::string l; std::getline(lines, l);) {
        if (l.rfind("usage: ", 0) != 0) {  // the usage line is kept whole, to copy
          EXPECT_LE(l.size(), 92u) << l;
        }
      }
    }

    // The example is a command line this row accepts.
    std::vector<std::string> words = Words(std::string(c->example));
    // Fatal, because words[0] is read next.
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[0], "quorvelctl");
    // The row's parser gets only what follows the command's name, so the options for the whole
    // program are dropped first, three of them together with their value. For example, quorvelctl
    // --simulate voq info leaves just info, and no arguments once the name is erased.
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i] == "--simulate" || words[i] == "--port" || words[i] == "--serial")
        ++i;
      else if (words[i] != "--json")
        rest.push_back(words[i]);
    }
    // front() and erase() below need at least one word.
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.front(), name);
    rest.erase(rest.begin());
    cli::DeviceOptions device;
    std::istringstream in;
    std::ostringstream out, err;
    cli::CommandCall call{*c, device, in, out, out, err};
    EXPECT_EQ(cli::ParseCommandArguments(rest, call), 0) << err.str();
  }
  // A name without a row has no help to show: both ways of asking end in 64, the code these tests
  // expect for a wrong command line.
  const Result unknown = Ctl({"help", "frobnicate"});
  EXPECT_EQ(unknown.code, 64);
  EXPECT_EQ(unknown.err, "quorvelctl: unknown command frobnicate (see --help)\n");
  EXPECT_EQ(Ctl({"frobnicate", "--help"}).code, 64);
}

// What the row's parser refuses, and what a - is refused for where it cannot stand.
TEST(CtlCommands, TheRowsSayWhatIsWrongWithALine) {
  // 'err' leaves out the program's name and the line break; the loop adds both and compares the
  // whole text, so a second message would fail too.
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"hex-info"}, "hex-info needs a FILE.hex"},
      {{"hex-info", "a.hex", "b.hex"}, "hex-info: unknown argument b.hex"},
      {{"hex-info", "a.hex", "--to-bin"}, "--to-bin needs a FILE"},
      {{"hex-info", "a.hex", "--target", ""}, "--target needs FAMILY or FAMILY:frontend"},
      {{"hex-info", "-", "--to-bin", "-", "--json"},
       "--to-bin - and --json both want standard output; give one of them"},
      {{"export", "m.mts"}, "export needs --csv OUT"},
      {{"export", "m.mts", "--csv", ""}, "--csv needs a FILE (- for standard output)"},
      {{"export", "-", "--csv", "x.csv"},
       "export reads FILE.mts by name (it may be larger than memory); - (standard input) cannot "
       "be read"},
      {{"report", "-"},
       "report writes FILE.txt beside its FILE.mts; - (standard input) has no folder to write it "
       "in"},
      {{"--simulate", "voq", "flash", "-"},
       "flash reads its file by name (its folder and the version in its name are checked); - "
       "(standard input) cannot be programmed"},
      {{"--simulate", "voq", "upload", "--out", "-"},
       "--out needs a DIR; - (standard output) cannot hold the files"},
      {{"--simulate", "voq", "monitor", "--channels", " , "},
       "--channels needs names or ids, separated by commas"},
      {{"--simulate", "voq", "monitor", "--seconds", "1e9"},
       "--seconds needs a number greater than 0 and at most 86400, not '1e9'"},
      {{"udev-rule", "x"}, "udev-rule takes no arguments"},
      {{"info", "x"}, "info: unknown argument x"},
      {{"--bogus", "info"}, "unknown option --bogus (see --help)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const Result r = Ctl(c.args);
    EXPECT_EQ(r.code, 64);
    EXPECT_EQ(r.err, "quorvelctl: " + std::string(c.err) + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// The page the package installs: a section per command and nothing groff warns of.
TEST(CtlCommands, TheManualPageHasASectionPerCommand) {
  const char* bin = std::getenv("QUORVEL_BINARY_DIR");
  if (bin == nullptr) GTEST_SKIP() << "QUORVEL_BINARY_DIR not set";
  const std::string path = std::string(bin) + "/packaging/quorvelctl.1";
  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  // Read as one string, because the section search below spans line breaks.
  const std::string page{std::istreambuf_iterator<char>(file), {}};
  // Markers are @NAME@ in capitals; an address such as user@host is text.
  EXPECT_FALSE(std::regex_search(page, std::regex("@[A-Z_]+@"))) << "a marker left in the page";
  for (const cli::Command* c : cli::Commands()) {
    std::string name;
    // The page writes a hyphen in a name as \-, so hex-info is looked for as hex\-info.
    for (char ch : c->name) name += ch == '-' ? std::string("\\-") : std::string(1, ch);
    EXPECT_NE(page.find("\n.SS " + name + "\n"), std::string::npos) << c->name;
  }
  // The checks above have already run by now; without groff only the formatting check is skipped.
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "no groff here";
  // -z drops the formatted page and -ww turns on all warnings; with standard error joined in,
  // whatever the pipe delivers is a complaint.
  FILE* groff = popen(("groff -man -ww -z " + path + " 2>&1").c_str(), "r");
  ASSERT_NE(groff, nullptr);
  std::string warnings;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, groff)) warnings.append(buffer, n);
  EXPECT_EQ(pclose(groff), 0);
  EXPECT_EQ(warnings, "");
}

// The command lines know a family by its catalogue row: the keys they take and list, and whether
// a device has a front end to ask for or to program.
TEST(CtlCommands, FamilyKeysAndFrontEndsAreTheCataloguesWord) {
  // A copy is edited and handed over whole. 'scoped' is a named object so that it lives through
  // every call below.
  std::vector<DeviceRow> rows(DeviceRows().begin(), DeviceRows().end());
  for (DeviceRow& row : rows)
    if (row.type == device_type::kVOQ) row.frontEndType = 0;
  // Added last, so the help is expected to end its list of keys with testfam and the error text to
  // put "or" before it.
  rows.push_back({.type = 42, .name = "Test Family", .key = "testfam", .hasWindow = true});
  const ScopedDeviceCatalogue scoped(rows);

  const Result help = Ctl({"--help"});
  EXPECT_NE(help.out.find("voqatmos, testfam)"), std::string::npos) << help.out;
  const Result unknown = Ctl({"--simulate", "nosuch", "info"});
  EXPECT_NE(unknown.err.find("(use pm, cs, voq, voqlight, voqatmos or testfam)"), std::string::npos)
      << unknown.err;

  // Covers both ways to have no front end: a row that never sets frontEndType, and one where it
  // was set to 0 above.
  for (const char* family : {"testfam", "voq"}) {
    const Result target = Ctl({"hex-info", "--target", std::string(family) + ":frontend", "-"});
    EXPECT_EQ(target.code, 64) << family;
    EXPECT_NE(target.err.find("--target: the " + std::string(family) + " has no front end"),
              std::string::npos)
        << target.err;
  }
  const Result info = Ctl({"--simulate", "voq", "info"});
  EXPECT_EQ(info.code, 0) << info.err;
  // The device still answers as a VOQ; only the front end line has to go, because the row no
  // longer names one.
  EXPECT_NE(info.out.find("Device:        VOQ\n"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("Front end:"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace quorvel
