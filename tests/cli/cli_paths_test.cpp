// quorvelctl paths on a settings file of its own: what is stored, what is defaulted, what exists.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/CtlProcess.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

using testing::CtlRun;

// A home and configuration folder of the test's own, and the settings file in it.
class QuorvelctlPaths : public ::testing::Test {
 protected:
  // gtest calls this before each test, and a fatal failure here skips the test body, so no test
  // runs without a folder of its own.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvel-paths-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so it needs a writable buffer, and 'pattern' holds
    // the name actually created afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // An ofstream creates a file but not the folders above it; without this step WriteSettings
    // would write nothing.
    fs::create_directories(root_ / "config/ARVELON");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Replaces the whole file at each call. The lines bring their own line ends, and the temporary
  // stream closes at the end of the statement, so the text is on disk before Ctl starts the
  // program.
  void WriteSettings(const std::string& lines) {
    std::ofstream(root_ / "config/ARVELON/Quorvel.conf") << "[Settings]\n" << lines;
  }

  // The assignments in front of the command hold for that one run. Standard error is merged into
  // 'out', so comparing 'out' as a whole also shows that no warning was printed.
  CtlRun Ctl(const std::string& args) {
    return testing::RunCapturing("HOME='" + root_.string() + "' XDG_CONFIG_HOME='" +
                                 (root_ / "config").string() + "' " + testing::CtlProgram() + " " +
                                 args + " 2>&1");
  }

  fs::path root_;
};

TEST_F(QuorvelctlPaths, ListsEveryFolderWithItsStateAndWhetherItIsTheDefault) {
  const fs::path voq = root_ / "voq", cs = root_ / "cs";
  fs::create_directories(voq);
  fs::create_directories(cs);
  // A HEX file with nothing but its end record is enough for "present"; the CS folder exists but
  // stays empty and is reported as "no-firmware".
  std::ofstream(voq / "voq-2-1.hex") << ":00000001FF\n";
  // The measurement folder's default, in the Linux form of C:\ARVELON\Measurements.
  fs::create_directories(root_ / "ARVELON/Measurements");
  // A key stored with an empty value is not a key left out: its row below has no folder and no
  // "(default)".
  WriteSettings("VOQFirmwarePath=" + voq.string() + "\nCSFirmwarePath=" + cs.string() +
                "\nVOQFrontendPath=\n");
  const CtlRun r = Ctl("paths");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string home = root_.string();
  const std::string expected =
      "PMFirmwarePath        missing     " + home + "/ARVELON/Binaries/PM (default)\n" +
      "CSFirmwarePath        no-firmware " + cs.string() + "\n" +
      "VOQFirmwarePath       present     " + voq.string() + "\n" +
      "VOQLightFirmwarePath  missing     " + home + "/ARVELON/Binaries/VOQLight (default)\n" +
      "VOQAtmosFirmwarePath  missing     " + home + "/ARVELON/Binaries/VOQAtmos (default)\n" +
      "VOQFrontendPath       missing     \n" + "VOQLightFrontendPath  missing     " + home +
      "/ARVELON/Binaries/VOQLightFE (default)\n" + "Measurements          present     " + home +
      "/ARVELON/Measurements (default)\n";
  EXPECT_EQ(r.out, expected);
  // Reading created nothing.
  std::ifstream conf(root_ / "config/ARVELON/Quorvel.conf");
  // PMFirmwarePath was not among the settings written above, so finding it here would mean that
  // the default had been stored.
  const std::string text((std::istreambuf_iterator<char>(conf)), {});
  EXPECT_EQ(text.find("PMFirmwarePath"), std::string::npos) << text;
}

TEST_F(QuorvelctlPaths, JsonKeepsWindowsPathsAndQuotesIntact) {
  // The raw string is what the file holds, with its own escapes. Once read, the value is
  // C:\ARVELON\Bin "x"\PM; as a folder, C: becomes the home and each backslash a slash, while
  // "stored" keeps the Windows form.
  WriteSettings(R"(PMFirmwarePath="C:\\ARVELON\\Bin \"x\"\\PM")"
                "\n");
  const CtlRun r = Ctl("paths --json");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const std::string home = root_.string();
  EXPECT_EQ(r.out.rfind("[\n  {\"key\": \"PMFirmwarePath\", \"folder\": \"" + home +
                            "/ARVELON/Bin \\\"x\\\"/PM\", \"stored\": "
                            "\"C:\\\\ARVELON\\\\Bin \\\"x\\\"\\\\PM\", \"default\": false, "
                            "\"exists\": false, \"state\": \"missing\"},\n",
                        0),
            0u)
      << r.out;
  // A key that is not in the settings has null as "stored", and the last entry closes the array
  // without a comma.
  EXPECT_NE(r.out.find("{\"key\": \"Measurements\", \"folder\": \"" + home +
                       "/ARVELON/Measurements\", \"stored\": null, \"default\": true, "
                       "\"exists\": false, \"state\": \"missing\"}\n]\n"),
            std::string::npos)
      << r.out;
}

TEST_F(QuorvelctlPaths, RejectsUnknownArguments) {
  const CtlRun r = Ctl("paths --yaml");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.out, "quorvelctl: paths: unknown argument --yaml\n");
}

}  // namespace
}  // namespace quorvel
