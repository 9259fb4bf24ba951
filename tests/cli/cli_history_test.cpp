// quorvelctl's record of its jobs as a station's user sees it: every flash, upload and erase is on
// record however it ends, "history" reads it back filtered, and a record that cannot be written or
// sent never fails the job.
#include <gtest/gtest.h>

#include <string>

#include "cli/CtlProcess.h"
#include "support/FirmwareImages.h"
#include "support/HexFixtures.h"

namespace quorvel::testing {
namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts line breaks, so a last line without one is not counted and empty text gives 0.
std::size_t Lines(const std::string& text) {
  return std::size_t(std::count(text.begin(), text.end(), '\n'));
}

class CtlHistory : public ::testing::Test {
 protected:
  // quorvelctl with this test's own data folder; standard error in 'err'.
  CtlRun Ctl(const std::string& args, const std::string& data = "") {
    // Standard error goes to a file so that 'out' holds nothing but records and its lines can be
    // counted. The shell empties the file at each run, so 'err' belongs to this run alone.
    const std::string errFile = (dir / "stderr").string();
    CtlRun r = RunCapturing("XDG_DATA_HOME=" + (data.empty() ? (dir / "data").string() : data) +
                            " XDG_CONFIG_HOME=" + (dir / "config").string() + " " + CtlProgram() +
                            " " + args + " 2>" + errFile);
    r.err = ReadText(errFile);
    return r;
  }
  TempFolder dir;
};

TEST_F(CtlHistory, EveryJobIsOnRecordNewestFirstAndFilters) {
  // The version is packed into one number: 0x070C is major 7 and minor 0x0C = 12, which the record
  // must show as 7.12.
  WriteHexImage(dir / "VOQ_V7_12.hex", TaggedFirmware(0x070C, 8192));
  ASSERT_EQ(Ctl("--simulate voq flash " + (dir / "VOQ_V7_12.hex").string()).exitCode, 0);
  EXPECT_EQ(Ctl("--simulate voq flash " + (dir / "missing.hex").string()).exitCode, 66);
  ASSERT_EQ(Ctl("--simulate voq upload --out " + dir.path().string()).exitCode, 0);
  ASSERT_EQ(Ctl("--simulate voq erase --yes").exitCode, 0);
  // Not jobs: a wrong command line, and reading the record.
  EXPECT_EQ(Ctl("--simulate voq flash --bogus").exitCode, 64);
  EXPECT_EQ(Ctl("history").exitCode, 0);

  const CtlRun all = Ctl("history --json");
  ASSERT_EQ(all.exitCode, 0) << all.err;
  // Flash, failed flash, upload and erase make four rows. The plain "history" call before this one
  // added none.
  ASSERT_EQ(Lines(all.out), 4u) << all.out;
  const std::string newest = all.out.substr(0, all.out.find('\n'));
  EXPECT_TRUE(Has(newest, "\"operation\":\"erase\"")) << newest;
  // The oldest row comes last. Starting at size - 2 skips the final line break, so rfind stops at
  // the one before the last row, and + 1 steps onto that row's first character.
  const std::string flash = all.out.substr(all.out.rfind('\n', all.out.size() - 2) + 1);
  for (const char* field :
       {"\"operation\":\"flash\"", "\"port\":\"sim-voq\"", "\"family\":\"VOQ\"",
        "\"serial\":\"3000789\"", "\"version_after\":\"7.12\"", "\"size\":8192,",
        "\"target\":\"main\"", "\"result\":\"ok\"", "/VOQ_V7_12.hex\""})
    EXPECT_TRUE(Has(flash, field)) << field << " in " << flash;
  EXPECT_TRUE(Has(all.out, "\"result\":\"failed\",\"reason\":\"" + (dir / "missing.hex").string()))
      << all.out;
  EXPECT_TRUE(Has(all.out, ".mts\"")) << "the upload names its measurement file: " << all.out;

  const struct {
    const char* args;
    std::size_t rows;
  } filters[] = {
      {"--serial 3000789", 3},  // the failed flash never reached the device
      {"--result failed", 1},
      {"--family voq --result ok", 3},
      {"--since 2000-01-01 --until 2000-12-31", 0},
  };
  for (const auto& f : filters) {
    const CtlRun r = Ctl(std::string("history --csv ") + f.args);
    ASSERT_EQ(r.exitCode, 0) << f.args << ": " << r.err;
    EXPECT_TRUE(r.out.rfind("time_utc,station,user,operation,", 0) == 0) << r.out;
    // The header adds one line, so the date range without a match still prints one line and ends
    // with 0.
    EXPECT_EQ(Lines(r.out), f.rows + 1) << f.args << ":\n" << r.out;
  }
  // A bad value, two output forms at once and an option without its value are all treated as wrong
  // command lines.
  for (const char* bad : {"history --result maybe", "history --since yesterday",
                          "history --csv --json", "history --family"})
    EXPECT_EQ(Ctl(bad).exitCode, 64) << bad;
}

TEST_F(CtlHistory, ARecordThatCannotBeWrittenFailsNoJob) {
  // A regular file stands where the data folder should be, so no folder or record can be created
  // below it.
  WriteFile(dir / "not-a-folder", "x");
  const CtlRun r = Ctl("--simulate voq erase --yes", (dir / "not-a-folder").string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "quorvelctl: history: the job was not recorded")) << r.err;
}

TEST_F(CtlHistory, AnUnreachableLineKeepsTheRecordAndNeverShowsThePassword) {
  // In a postgresql URL an absolute path as host names the folder of a Unix socket. This folder is
  // not created, so the connection fails locally, without any network.
  const std::string url =
      "postgresql://line:Pa55word@/records?host=" + (dir / "no-server").string();
  const CtlRun r = Ctl("--history " + url + " --simulate voq erase --yes");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "kept on this station")) << r.err;
  const CtlRun read = Ctl("--history " + url + " history --csv");
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_TRUE(Has(read.err, "this station's record follows")) << read.err;
  // The header and the one erase: the row was kept here when the server could not be reached, and
  // reading it back added no second one.
  EXPECT_EQ(Lines(read.out), 2u) << read.out;
  for (const CtlRun* run : {&r, &read}) {
    // Both streams of both runs are searched, since the URL could be echoed in an error message as
    // well as in the record.
    EXPECT_FALSE(Has(run->err + run->out, "Pa55word")) << run->err;
  }
}

}  // namespace
}  // namespace quorvel::testing
