// quorvelctl's measurement commands against simulated devices: upload with report, erase, report
// and CSV export of the files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CtlProcess.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

using testing::CtlRun;

CtlRun Ctl(const std::string& args) {
  return testing::RunCapturing(testing::CtlProgram() + " " + args + " 2>&1 </dev/null");
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> Files(const fs::path& dir, const char* ext) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ext) found.push_back(e.path());
  return found;
}

class QuorvelctlMeasure : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("ctl_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(QuorvelctlMeasure, UploadWritesTheFileAndItsReportThatReportAndExportReadBack) {
  const fs::path out = dir_ / "new" / "folder";  // made on demand
  const CtlRun up = Ctl("--simulate voq upload --out " + out.string());
  ASSERT_EQ(up.exitCode, 0) << up.out;
  EXPECT_NE(up.out.find("Success Uploading Flash"), std::string::npos) << up.out;
  const auto mts = Files(out, ".mts");
  ASSERT_EQ(mts.size(), 1u);
  fs::path txt = mts[0];
  txt.replace_extension(".txt");
  const std::string report = ReadAll(txt);
  EXPECT_EQ(report.rfind("Device:\r\nType: VOQ\r\n", 0), 0u) << report;
  EXPECT_NE(report.find("Total no. of samples: = 1800\r\n"), std::string::npos);
  EXPECT_NE(report.find("No. of sequences: = 3\r\n"), std::string::npos);
  EXPECT_EQ(report.find("UID: FF.FF.FF"), std::string::npos) << "the controller id was asked for";

  // The report command writes the same text again and prints it.
  fs::remove(txt);
  const CtlRun rep = Ctl("report " + mts[0].string());
  ASSERT_EQ(rep.exitCode, 0) << rep.out;
  EXPECT_EQ(ReadAll(txt), report);
  EXPECT_EQ(rep.out, report);

  // One row per second (1 Hz channels), one column per channel, values inside full scale.
  const fs::path csv = dir_ / "out.csv";
  const CtlRun ex = Ctl("export " + mts[0].string() + " --csv " + csv.string());
  ASSERT_EQ(ex.exitCode, 0) << ex.out;
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("time [s],", 0), 0u) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), ','), 3) << line;
  int rows = 0;
  double lastTime = -1;
  while (std::getline(in, line)) {
    ++rows;
    std::stringstream cells(line);
    std::string cell;
    std::getline(cells, cell, ',');
    const double t = std::strtod(cell.c_str(), nullptr);
    EXPECT_GT(t, lastTime);
    lastTime = t;
    int values = 0;
    while (std::getline(cells, cell, ',')) {
      ASSERT_FALSE(cell.empty()) << line;
      EXPECT_EQ(cell.find_first_not_of("0123456789.-e+"), std::string::npos) << line;
      ++values;
    }
    EXPECT_EQ(values, 3) << line;
  }
  EXPECT_EQ(rows, 600);
  EXPECT_NEAR(lastTime, 2 * 86400 + 14 * 60 + 2 + 199, 1e-6) << "the third sequence's last second";

  // The units are the chart's ("Mot I" in A); --excel-de writes the same cells with semicolons and
  // decimal commas behind a byte order mark, and says which form it wrote where.
  const std::string comma = ReadAll(csv);
  EXPECT_NE(comma.find("Mot I [A]"), std::string::npos) << comma.substr(0, 80);
  const fs::path de = dir_ / "out-de.csv";
  const CtlRun excel = Ctl("export " + mts[0].string() + " --csv " + de.string() + " --excel-de");
  ASSERT_EQ(excel.exitCode, 0) << excel.out;
  EXPECT_NE(excel.out.find(de.string() + " (semicolons, decimal comma)"), std::string::npos)
      << excel.out;
  std::string expected = "\xEF\xBB\xBF";
  const std::size_t headEnd = comma.find('\n');
  for (std::size_t i = 0; i < comma.size(); ++i) {
    const char c = comma[i];
    expected += c == ',' ? ';' : c == '.' && i > headEnd ? ',' : c;
  }
  EXPECT_EQ(ReadAll(de), expected);
}

TEST_F(QuorvelctlMeasure, TwoUploadsInOneSecondKeepBothFiles) {
  fs::create_directories(dir_);
  const CtlRun a = Ctl("--simulate pm upload --out " + dir_.string());
  const CtlRun b = Ctl("--simulate pm upload --out " + dir_.string());
  ASSERT_EQ(a.exitCode, 0) << a.out;
  ASSERT_EQ(b.exitCode, 0) << b.out;
  EXPECT_EQ(Files(dir_, ".mts").size(), 2u);
  EXPECT_EQ(Files(dir_, ".txt").size(), 2u);
}

TEST_F(QuorvelctlMeasure, UploadWithEraseEndsInSuccessDeletingFlash) {
  const CtlRun r = Ctl("--simulate voqatmos upload --erase --out " + dir_.string());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_LT(r.out.find("Success Uploading Flash"), r.out.find("Success Deleting Flash")) << r.out;
  const CtlRun e = Ctl("--simulate voqatmos erase --yes");
  EXPECT_EQ(e.exitCode, 0) << e.out;
  EXPECT_NE(e.out.find("Success Deleting Flash"), std::string::npos) << e.out;
}

// Uploads that fall short of the log: the report says so in its first line, the command fails,
// and --erase leaves the flash as it is.
TEST_F(QuorvelctlMeasure, AnIncompleteUploadIsReportedAndNothingIsErased) {
  const struct {
    const char* fault;
    const char* reportLine;
  } cases[] = {
      {"broken-record",
       "Error! Upload incomplete: 1 broken record dropped with the rest of its block"},
      {"lost-end-block",
       "Error! Upload incomplete: no answer from the device for 5 s before the end of the log."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    fs::remove_all(dir_);
    const CtlRun r = Ctl("--simulate voq --sim-fault " + std::string(c.fault) +
                         " upload --erase --out " + dir_.string());
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("upload incomplete: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the flash was not erased"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Deleting Flash"), std::string::npos) << r.out;
    const auto mts = Files(dir_, ".mts");
    ASSERT_EQ(mts.size(), 1u) << r.out;
    fs::path txt = mts[0];
    txt.replace_extension(".txt");
    const std::string report = ReadAll(txt);
    EXPECT_EQ(report.rfind(c.reportLine, 0), 0u) << report;
  }
}

// The device goes in the middle of an erase: no success, one line that says the flash may be
// partly erased, and the upload before it kept with its report.
TEST_F(QuorvelctlMeasure, AnUnplugDuringEraseSaysTheFlashMayBePartlyErased) {
  for (const std::string& args :
       {"upload --erase --out " + dir_.string(), std::string("erase --yes")}) {
    SCOPED_TRACE(args);
    const CtlRun r = Ctl("--simulate voq --sim-fault unplug-during-erase " + args);
    EXPECT_EQ(r.exitCode, 69) << r.out;
    EXPECT_EQ(r.out.find("Success Deleting Flash"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("quorvelctl: Error Deleting Flash: The connection to the device was lost "
                         "before the erase finished: the flash may be partly erased.\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(Files(dir_, ".mts").size(), 1u);
  EXPECT_EQ(Files(dir_, ".txt").size(), 1u);
}

TEST_F(QuorvelctlMeasure, AnEmptyLogWritesNothing) {
  const CtlRun r = Ctl("--simulate pm --sim-fault empty-log upload --out " + dir_.string());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("The flash log is empty; nothing was written."), std::string::npos) << r.out;
  EXPECT_TRUE(!fs::exists(dir_) || fs::is_empty(dir_)) << r.out;
}

TEST_F(QuorvelctlMeasure, ErrorsAreOneLineAndNonZero) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "plain") << "x";
  std::vector<std::uint8_t> broken(26, 0);  // an identification record of zeros
  broken[0] = 0x0D;
  broken[1] = 0x01;
  broken.insert(broken.end(), {0x02, 0x22, 0x01, 0x00, 0x41, 0x22, 0, 0});
  std::ofstream(dir_ / "broken.mts", std::ios::binary)
      .write(reinterpret_cast<const char*>(broken.data()), std::streamsize(broken.size()));
  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"--simulate pm erase", "--yes"},
      {"--simulate pm upload --out " + (dir_ / "plain" / "sub").string(), "plain/sub"},
      {"report " + (dir_ / "missing.mts").string(), "missing.mts"},
      {"export " + (dir_ / "broken.mts").string() + " --csv " + (dir_ / "b.csv").string(),
       "broken record"},
      {"export " + (dir_ / "broken.mts").string(), "--csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const CtlRun r = Ctl(c.args);
    EXPECT_NE(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  // A broken file still gets its report, with the error as its first line, and a script hears
  // of the damage from the exit code.
  const CtlRun rep = Ctl("report " + (dir_ / "broken.mts").string());
  EXPECT_EQ(rep.exitCode, 65) << rep.out;
  EXPECT_NE(rep.out.find("Error! Broken record found.\r\n"), std::string::npos) << rep.out;
  EXPECT_NE(rep.out.find("Total no. of samples: = 1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
