// quorvelctl as a script and a new user meet it: exit codes a script can tell apart, standard
// output that fails loudly, and the service password asked on a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/CtlProcess.h"
#include "support/HexFixtures.h"

namespace quorvel {
namespace {

using testing::CtlProgram;
using testing::CtlRun;

// The settings go to a folder of the test's own.
struct Scripting : ::testing::Test {
  // Standard error goes through a file so that it can be checked apart from standard output. The
  // quoted 'EOF' keeps the shell from expanding the input, and 'stdinText' must be empty or end in
  // a newline, or the closing EOF would not stand on a line of its own. 'args' is shell text, so a
  // case may carry its own redirection.
  CtlRun Sh(const std::string& args, const std::string& stdinText = "") {
    const std::string errFile = (dir / "stderr").string();
    CtlRun r =
        testing::RunCapturing("XDG_CONFIG_HOME=" + dir.path().string() + " " + CtlProgram() + " " +
                              args + " 2>" + errFile + " <<'EOF'\n" + stdinText + "EOF");
    // Each run truncates this file, so it holds the messages of the latest run alone.
    r.err = testing::ReadText(errFile);
    return r;
  }
  testing::TempFolder dir;
};

TEST_F(Scripting, EveryFailureHasItsExitCodeAndOneLine) {
  std::string hex = testing::HexText(0x08000000, testing::RandomBytes(64, 7));
  // In the second record the colon is at +1, followed by two digits of length, four of address and
  // two of type, so +10 is the first data digit. Flipping its lowest bit turns 4 into 5, for
  // example, and the record's checksum no longer matches.
  hex[hex.find('\n') + 10] ^= 1;
  testing::WriteFile(dir / "bad.hex", hex);
  struct Case {
    std::string args;
    int exitCode;
    const char* says;  // the start of standard error
  };
  // The codes are those of sysexits.h: 64 for usage, 65 for bad data, 69 for something
  // unavailable, 74 for input or output. Writing to /dev/full fails as on a full disk. The erase
  // case relies on Sh, whose standard input is a here-document and not a terminal.
  const Case cases[] = {
      {"", 64, "usage: quorvelctl [OPTIONS] COMMAND"},
      {"frobnicate", 64, "quorvelctl: unknown command frobnicate"},
      {"--simulate voq monitor --seconds 0", 64,
       "quorvelctl: --seconds needs a number greater than 0 and at most 86400"},
      {"--simulate voq monitor --csv ''", 64, "quorvelctl: --csv needs a FILE"},
      {"--simulate voq erase", 64, "quorvelctl: erase asks for confirmation on a terminal"},
      {"--simulate voq export x.mts --json", 64, "quorvelctl: export has no --json form"},
      {"hex-info " + (dir / "bad.hex").string(), 65, "quorvelctl: "},
      {"--simulate voq flash " + (dir / "bad.hex").string(), 65, "quorvelctl: "},
      {"--simulate voq info >/dev/full", 74, "quorvelctl: cannot write to standard output"},
      {"--simulate voq monitor --seconds 2 >/dev/full", 74,
       "quorvelctl: cannot write to standard output"},
      {"--usb-id 1209:7777 --usb-bootloader-id 1209:7778 info", 69, "quorvelctl: "},
      {"udev-rule", 64, "quorvelctl: no VID:PID to write a rule for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CtlRun r = Sh(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The cases with 74 send standard output to /dev/full themselves, so the captured text says
    // nothing about them.
    if (c.exitCode != 74) {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(Scripting, HelpStatesDefaultsAndExitCodes) {
  const CtlRun r = Sh("--help");
  ASSERT_EQ(r.exitCode, 0);
  for (const char* part : {"(default 5", "--port PATH", "--serial S", "-q, --quiet",
                           "  65  bad input data", "  69  no device", "  74  I/O error"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

TEST_F(Scripting, CsvToStandardOutputAndQuietAndJsonResults) {
  CtlRun r = Sh("--simulate pm monitor --seconds 1.5 --csv -");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("time [s],", 0), 0u) << "the CSV alone, no readout: " << r.out;
  // A readout line has " s  " between the time and the first channel; a CSV row has no such text.
  EXPECT_EQ(r.out.find(" s  "), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists("-"));

  r = Sh("-q --simulate voq info");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  // With -v the log goes to standard error, so standard output is still a single line of JSON that
  // a script can parse.
  r = Sh("--simulate voq -v info --json");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("{\"device\": \"VOQ\", \"sw_version\": \"", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_NE(r.err.find("Z quorvelctl: connected; the device identified itself\n"),
            std::string::npos)
      << r.err;

  testing::WriteFile(dir / "fw.hex", testing::HexText(0x08000000, testing::RandomBytes(100, 8)));
  r = Sh("hex-info --json " + (dir / "fw.hex").string());
  EXPECT_EQ(r.exitCode, 0);
  // The end address is inclusive: 100 bytes from 0x08000000 end at 0x08000063, as 0x63 is 99. The
  // checksum is matched only up to its 0x, so its value is not tested here.
  EXPECT_NE(r.out.find("\"segments\": [{\"start\": \"0x08000000\", \"end\": \"0x08000063\", "
                       "\"bytes\": 100}], \"bytes\": 100, \"crc32\": \"0x"),
            std::string::npos)
      << r.out;

  r = Sh("--usb-id 1209:0001 --usb-bootloader-id 1209:0002 udev-rule");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The rule looked for is the one for the bootloader's ID, 0002, which differs from the ID of the
  // running device.
  EXPECT_NE(r.out.find("ATTR{idVendor}==\"1209\", ATTR{idProduct}==\"0002\", TAG+=\"uaccess\"\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Scripting, ServicePasswordFromAPipeRefusesBlankAndConfirms) {
  CtlRun r = Sh("set-service-password", "   \n");
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_EQ(r.err, "quorvelctl: the service password must not be empty or blank; nothing stored\n");
  // Empty input ends before any line is read, unlike the blank line above; both must be refused
  // with the same exit code.
  r = Sh("set-service-password", "");
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_EQ(r.err.rfind("quorvelctl: ", 0), 0u) << r.err;
  r = Sh("set-service-password", "geheim\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Service password stored\n");
}

// On a terminal: asked twice, nothing echoed, two different answers store nothing.
TEST_F(Scripting, ServicePasswordOnATerminalIsAskedTwiceWithoutEcho) {
  // Runs the program on a new terminal, answers its two prompts and returns its exit code, or -1
  // if it did not exit normally. All it shows is appended to 'seen'.
  const auto onTerminal = [&](const char* first, const char* second, std::string& seen) {
    int master = -1;
    // The child's standard input, output and error all become the new terminal, so 'seen' collects
    // messages and errors alike.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
      const std::string ctl = CtlProgram();
      // execl returns only if it fails. _exit then ends the child at once, without running on into
      // the rest of the tests, and 127 shows up as a wrong exit code.
      execl(ctl.c_str(), ctl.c_str(), "set-service-password", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Waits for the prompt before anything is typed; input sent earlier could be echoed while the
    // terminal's echo is still on.
    const auto readUntil = [&](const std::string& text) {
      char c;
      while (seen.find(text) == std::string::npos && read(master, &c, 1) == 1) seen += c;
    };
    readUntil("New service password: ");
    EXPECT_EQ(write(master, first, std::strlen(first)), ssize_t(std::strlen(first)));
    readUntil("Repeat the service password: ");
    EXPECT_EQ(write(master, second, std::strlen(second)), ssize_t(std::strlen(second)));
    for (char c; read(master, &c, 1) == 1;) seen += c;  // until the program ends
    int status = 0;
    // Comes after the output is read to its end, since a child that still has output to write
    // could block on a full terminal buffer and never exit.
    waitpid(pid, &status, 0);
    close(master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string seen;
  EXPECT_EQ(onTerminal("alpha7\n", "alpha7\n", seen), 0) << seen;
  EXPECT_NE(seen.find("Service password stored"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("alpha7"), std::string::npos) << "echoed: " << seen;
  // readUntil searches all of 'seen', so the prompts of the first run would match at once and the
  // answers would be typed too early.
  seen.clear();
  EXPECT_EQ(onTerminal("alpha7\n", "alpha8\n", seen), 64) << seen;
  EXPECT_NE(seen.find("quorvelctl: the two passwords differ; nothing stored"), std::string::npos)
      << seen;
}

}  // namespace
}  // namespace quorvel
