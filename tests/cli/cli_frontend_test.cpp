// quorvelctl flash --frontend as a user runs it, against the simulated VOQ's bridge.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "cli/CtlProcess.h"
#include "support/HexFixtures.h"

namespace quorvel::testing {
namespace {

using testing::CtlRun;

// Joins both output streams, so progress and errors are searched in the same text.
CtlRun Quorvelctl(const std::string& args) {
  return testing::RunCapturing(testing::CtlProgram() + " " + args + " 2>&1");
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CtlFrontEnd, FlashProgramsVerifiesAndStartsTheFrontEndWithItsNewVersion) {
  if (!HaveTool("srec_cat")) GTEST_SKIP() << "srec_cat (srecord) is not installed";
  TempFolder dir;
  auto image = RandomBytes(3000, 6);
  const std::vector<std::uint8_t> tag = {'Q', 'V', 'F', 'W', 2, 7};
  // Puts major 2 and minor 7 as plain bytes inside the 3000-byte image; the started front end has
  // to report them as 2.7.
  std::copy(tag.begin(), tag.end(), image.begin() + 0x100);
  WriteBytes(dir / "fe.bin", image);
  ASSERT_TRUE(Shell("cd " + dir.path().string() +
                    " && srec_cat fe.bin -binary -offset 0x08000000 -o fe.hex -intel "
                    "-output_block_size=255"));
  const CtlRun r = Quorvelctl("--simulate voq flash --frontend " + (dir / "fe.hex").string());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Programming 100%")) << r.out;
  EXPECT_TRUE(Has(r.out, "Verifying   100%")) << r.out;
  EXPECT_TRUE(Has(r.out, "Verified 3000 bytes")) << r.out;
  EXPECT_TRUE(Has(r.out, "Front end SW Version: 2.7")) << r.out;
}

TEST(CtlFrontEnd, FlashRefusesDamageAndDevicesWithoutAFrontEnd) {
  TempFolder dir;
  std::string text = HexText(0x08000000, RandomBytes(512, 7), 32);
  // Written before the text is damaged: the family checks below need an intact file, so that their
  // refusal comes from the device's family and not from the file.
  WriteFile(dir / "good.hex", text);
  text[text.find('\n', text.find('\n') + 1) + 20] = 'x';  // a bad digit in line 3
  WriteFile(dir / "bad.hex", text);

  CtlRun r = Quorvelctl("--simulate voq flash --frontend " + (dir / "bad.hex").string());
  EXPECT_EQ(r.exitCode, 65);
  EXPECT_TRUE(Has(r.out, "bad.hex: line 3: ")) << r.out;
  EXPECT_FALSE(Has(r.out, "Starting")) << "refused before any device traffic: " << r.out;

  // Only the VOQ family carries a front end: the others are refused at once, before any bridge
  // frame is sent.
  for (const auto& [family, name] :
       {std::pair{"pm", "PALVA Motion"}, std::pair{"cs", "Biocide Sensor"}}) {
    r = Quorvelctl(std::string("--simulate ") + family + " flash --frontend " +
                   (dir / "good.hex").string());
    // 64 stands for a command that does not suit the device, as opposed to the 65 for a damaged
    // file above.
    EXPECT_EQ(r.exitCode, 64) << family;
    EXPECT_TRUE(Has(r.out, std::string("quorvelctl: the ") + name + " has no front end")) << r.out;
    EXPECT_FALSE(Has(r.out, "Starting")) << r.out;
  }
}

TEST(CtlFrontEnd, AFrontEndThatNeverAnswersEndsWithAnErrorAfterFourSyncs) {
  TempFolder dir;
  WriteFile(dir / "fe.hex", HexText(0x08000000, RandomBytes(64, 8)));
  // steady_clock does not jump when the system time is set, so the difference is the true length
  // of the run.
  const auto t0 = std::chrono::steady_clock::now();
  const CtlRun r = Quorvelctl("--simulate voq --sim-fault frontend-silent flash --frontend " +
                              (dir / "fe.hex").string());
  const auto took = std::chrono::steady_clock::now() - t0;
  // The file is intact, so the run gets as far as the front end, and its silence gives 1 instead
  // of the 65 of a refused file.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.out, "quorvelctl: the front end's bootloader could not be started: ")) << r.out;
  // The fixed waits take 1.5 s, which leaves about 2 s for each of the four syncs: (10 - 1.5) / 4
  // = 2.1, program start included. Endless retries would break the limit.
  EXPECT_LT(took, std::chrono::seconds(10)) << "1 s before Switch 1, then 500 ms and four syncs";
}

}  // namespace
}  // namespace quorvel::testing
