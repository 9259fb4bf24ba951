// A FILE given as - is standard output (or standard input where a file is read), for every
// command, and never a file of that name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/CtlProcess.h"
#include "support/HexFixtures.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

using testing::CtlRun;

// In 'dir', as a script there runs it: standard error in the run's 'err'.
CtlRun Sh(const fs::path& dir, const std::string& args) {
  const std::string ctl = fs::absolute(testing::CtlProgram()).string();
  CtlRun r =
      testing::RunCapturing("cd '" + dir.string() + "' && " + ctl + " " + args + " 2>stderr.txt");
  r.err = testing::ReadText(dir / "stderr.txt");
  return r;
}

TEST(CtlStandardStreams, ADashIsStandardOutputOrInputNeverAFile) {
  testing::TempFolder dir;
  const std::vector<std::uint8_t> data = testing::RandomBytes(40, 3);
  testing::WriteFile(dir / "fw.hex", testing::HexText(0x08000000, data));
  CtlRun r = Sh(dir.path(), "--simulate pm upload --out .");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string mts;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".mts") mts = e.path().filename();
  ASSERT_FALSE(mts.empty());

  // The CSV alone on standard output, what was exported on standard error.
  r = Sh(dir.path(), "export " + mts + " --csv -");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("time [s],", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("Exported"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(" rows to standard output (commas, decimal point)\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(Sh(dir.path(), "export " + mts + " --csv out.csv").exitCode, 0);
  EXPECT_EQ(testing::ReadText(dir / "out.csv"), r.out) << "the same CSV either way";

  // A HEX file from standard input, its binary to standard output, the rest on standard error.
  r = Sh(dir.path(), "hex-info - --to-bin - <fw.hex");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string(data.begin(), data.end()));
  EXPECT_NE(r.err.find("Binary:    standard output, 40 bytes from 0x08000000"), std::string::npos)
      << r.err;
  r = Sh(dir.path(), "hex-info - --json <fw.hex");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"bytes\": 40, \"crc32\": \"0x"), std::string::npos) << r.out;

  // What a - asks for reaches standard output under -q too; the readout does not.
  r = Sh(dir.path(), "-q --simulate pm monitor --seconds 1.5 --csv -");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("time [s],", 0), 0u) << r.out;

  EXPECT_FALSE(fs::exists(dir / "-"));
}

}  // namespace
}  // namespace quorvel
