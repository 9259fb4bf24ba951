// quorvelctl where a person sits at a terminal: erase asks in the desktop's language and says
// what to type, monitor redraws a table that fits the window; and the same commands off a
// terminal, where scripts read them.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CtlProcess.h"
#include "support/HexFixtures.h"

namespace quorvel {
namespace {

using testing::CtlProgram;
using testing::CtlRun;

// Runs quorvelctl on a pseudo-terminal and checks both its exit code and what the screen received.
// OnTerminal starts the program with a chosen locale and window size, answers one prompt if there
// is one, and returns the raw output with its control sequences. The erase and binary tests search
// that raw text, while the monitor test also passes it through ShownLines to measure and compare
// single rows. The last test captures the output without a terminal, where monitor must print
// plain lines instead of a table.
struct TerminalRun {
  int exitCode = -1;
  std::string seen;  // everything the terminal showed
};

// Runs quorvelctl on a terminal of 'columns' x 'rows' with LANG and LC_ALL set to 'locale'; once
// 'prompt' shows, types 'answer'.
TerminalRun OnTerminal(const std::vector<std::string>& args, const std::string& locale,
                       const std::string& prompt = "", const std::string& answer = "",
                       unsigned short columns = 80, unsigned short rows = 24) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  int master = -1;
  // The window size is handed over here, so it is in place before the program can ask for it.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    setenv("LANG", locale.c_str(), 1);
    setenv("LC_ALL", locale.c_str(), 1);
    // Drops an inherited value, so that no language other than 'locale' is left in this variable.
    unsetenv("LC_MESSAGES");
    const std::string ctl = CtlProgram();
    // The array only points into 'ctl' and 'args', which stay alive until execv replaces the
    // process. execv takes non-const pointers, hence the casts, and needs the null pointer at the
    // end.
    std::vector<char*> argv{const_cast<char*>(ctl.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ctl.c_str(), argv.data());
    _exit(127);
  }
  TerminalRun r;
  char c;
  // Without a prompt nothing is typed and the output is simply read to its end. Reading byte by
  // byte stops right at the prompt.
  if (!prompt.empty()) {
    while (r.seen.find(prompt) == std::string::npos && read(master, &c, 1) == 1) r.seen += c;
    EXPECT_EQ(write(master, answer.data(), answer.size()), ssize_t(answer.size()));
  }
  for (char buffer[4096];;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended
    r.seen.append(buffer, std::size_t(n));
  }
  int status = 0;
  // The output has been drained by now, so the program cannot be stuck writing to a full terminal
  // buffer while this waits for it.
  waitpid(pid, &status, 0);
  close(master);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// German accepts j and ja as well as y; under C.UTF-8 a j keeps the data, as does an empty line.
// Keeping it ends with exit code 1, so a script can tell it from an erase.
TEST(CtlOnATerminal, EraseTakesYesInTheDesktopsLanguageAndSaysWhatToType) {
  const struct {
    const char* locale;
    const char* answer;
    bool erased;
  } cases[] = {
      {"de_DE.UTF-8", "ja\n", true},    {"de_DE.UTF-8", "J\n", true}, {"de_DE.UTF-8", "y\n", true},
      {"de_DE.UTF-8", "nein\n", false}, {"C.UTF-8", "yes\n", true},   {"C.UTF-8", "j\n", false},
      {"C.UTF-8", "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.answer);
    // Picks the prompt to wait for. It must match the program's text exactly, because OnTerminal
    // types the answer only after seeing it.
    const bool german = std::string(c.locale).rfind("de", 0) == 0;
    const TerminalRun r =
        OnTerminal({"--simulate", "pm", "erase"}, c.locale,
                   german ? "Type y or j (yes/ja) to erase, anything else keeps it [y/j/N]: "
                          : "Type y (yes) to erase, anything else keeps it [y/N]: ",
                   c.answer);
    EXPECT_EQ(r.exitCode, c.erased ? 0 : 1) << r.seen;
    // Each outcome is checked both ways: the message for the one that happened must be there, and
    // the other must not.
    EXPECT_EQ(r.seen.find("Success Deleting Flash") != std::string::npos, c.erased) << r.seen;
    EXPECT_EQ(r.seen.find("Nothing erased") != std::string::npos, !c.erased) << r.seen;
  }
}

TEST(CtlOnATerminal, ABinaryIsNotWrittenToTheTerminal) {
  testing::TempFolder dir;
  testing::WriteFile(dir / "fw.hex", testing::HexText(0x08000000, testing::RandomBytes(32, 5)));
  const TerminalRun r =
      OnTerminal({"hex-info", (dir / "fw.hex").string(), "--to-bin", "-"}, "C.UTF-8");
  EXPECT_EQ(r.exitCode, 64) << r.seen;
  EXPECT_NE(r.seen.find("--to-bin - would write the binary to the terminal"), std::string::npos)
      << r.seen;
}

// Lines of what a terminal shows, its control sequences and carriage returns taken out.
std::vector<std::string> ShownLines(const std::string& seen) {
  // Control sequences are dropped, not carried out, so successive redraws of a table follow one
  // another in the result and the last lines belong to the last redraw.
  std::string plain;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] == '\x1b' && i + 1 < seen.size() && seen[i + 1] == '[') {
      // For ESC [ 1 1 A this skips to the first digit, the loop stops at the letter A, and the
      // outer ++i steps over it. A sequence cut off at the end of the text ends the loop as well.
      i += 2;
      while (i < seen.size() && !std::isalpha(static_cast<unsigned char>(seen[i]))) ++i;
    } else if (seen[i] != '\r') {
      plain += seen[i];
    }
  }
  std::vector<std::string> lines;
  std::istringstream in(plain);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CtlOnATerminal, MonitorRedrawsATableThatFitsTheWindow) {
  const TerminalRun r =
      OnTerminal({"--simulate", "voq", "monitor", "--seconds", "3.5"}, "C.UTF-8", "", "", 40, 12);
  ASSERT_EQ(r.exitCode, 0) << r.seen;
  // The sequence moves the cursor up 11 lines, one less than the window's 12 rows, so the next
  // table overwrites the last one without scrolling.
  EXPECT_NE(r.seen.find("\x1b[11A"), std::string::npos) << "redrawn in place: " << r.seen;
  const std::vector<std::string> lines = ShownLines(r.seen);
  ASSERT_FALSE(lines.empty());
  // At most 39 bytes in a window of 40 columns, so a line cannot wrap and upset the count of rows
  // to move up.
  for (const std::string& line : lines) EXPECT_LT(line.size(), 40u) << line;
  EXPECT_NE(r.seen.find("more channels (--channels chooses)"), std::string::npos) << r.seen;
  EXPECT_EQ(r.seen.find(" ? "), std::string::npos) << r.seen;

  // Chosen channels, by name and by id, one row each in the order given.
  const TerminalRun two = OnTerminal(
      {"--simulate", "voq", "monitor", "--seconds", "2.5", "--channels", "0x2900, press"},
      "C.UTF-8");
  ASSERT_EQ(two.exitCode, 0) << two.seen;
  const std::vector<std::string> table = ShownLines(two.seen);
  ASSERT_GE(table.size(), 3u);
  // The id 0x2900 must give the row "Mot I", and "press" must find "Press" despite its small
  // letter. The two rows end the last redraw, hence the count from the back.
  EXPECT_EQ(table[table.size() - 2].rfind("Mot I ", 0), 0u) << two.seen;
  EXPECT_EQ(table[table.size() - 1].rfind("Press ", 0), 0u) << two.seen;
}

TEST(CtlOffATerminal, MonitorKeepsItsLinesAndChoosesChannels) {
  CtlRun r = testing::RunCapturing(CtlProgram() +
                                   " --simulate voq monitor --seconds 2.5 --channels 'Mot I'");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  std::istringstream lines(r.out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // "   1.0 s  Mot I 0.1234 A": the time, then the one channel chosen.
    const std::size_t after = line.find(" s  ");
    // In the example " s  " is found at 6, so the channel's name starts at 10. A further double
    // space after it would mean a second channel on the line.
    ASSERT_NE(after, std::string::npos) << line;
    EXPECT_EQ(line.compare(after + 4, 6, "Mot I "), 0) << line;
    EXPECT_EQ(line.find("  ", after + 4), std::string::npos) << line;
  }
  EXPECT_GE(count, 2) << r.out;

  r = testing::RunCapturing(CtlProgram() +
                            " --simulate voq monitor --seconds 1 --channels nope 2>&1");
  // Only the start of the message is compared, because the list of the device's channels follows
  // it.
  EXPECT_EQ(r.exitCode, 64) << r.out;
  EXPECT_EQ(
      r.out.rfind("quorvelctl: --channels: the device sends no channel 'nope' (it sends: ", 0), 0u)
      << r.out;
}

}  // namespace
}  // namespace quorvel
