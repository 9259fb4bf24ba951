// quorvelctl hex-info and flash as a user runs them, on files srec_cat writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/CtlProcess.h"
#include "support/HexFixtures.h"

namespace quorvel::testing {
namespace {

using testing::CtlRun;

// Standard error is merged into 'out', so progress, results and error messages are searched in one
// text. The arguments reach a shell unquoted, so a path with a space in it would fall apart into
// two arguments.
CtlRun Ctl(const std::string& args) {
  return testing::RunCapturing(testing::CtlProgram() + " " + args + " 2>&1");
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// GoogleTest builds a new fixture object for each test, so each test works in a TempFolder of its
// own.
class CtlFirmware : public ::testing::Test {
 protected:
  TempFolder dir;
};

// Only the tests whose files srec_cat writes wait for the tool.
class CtlFirmwareFromSrecord : public CtlFirmware {
 protected:
  // GTEST_SKIP in SetUp keeps the test body from running, so a machine without the tool shows a
  // skipped test instead of a failed Shell call.
  void SetUp() override {
    if (!HaveTool("srec_cat")) GTEST_SKIP() << "srec_cat (srecord) is not installed";
  }
};

TEST_F(CtlFirmwareFromSrecord, HexInfoListsSegmentsCrcStartAndWritesTheBinary) {
  WriteBytes(dir / "a.bin", RandomBytes(5000, 1));
  // The input is 5000 (0x1388) bytes with 0x100 to 0x1FF cut out, which leaves 256 bytes and 5000
  // - 512 = 4488 bytes, 4744 in all. ref.bin fills the hole with 0xFF, as --to-bin must do. Python
  // computes the CRC over the two pieces joined without the hole, independently of the program
  // under test.
  ASSERT_TRUE(Shell("cd " + dir.path().string() +
                    " && srec_cat a.bin -binary -exclude 0x100 0x200 -offset 0x08000000 -o a.hex "
                    "-intel -execution-start-address=0x08000101 -output_block_size=32"
                    " && srec_cat a.hex -intel -fill 0xFF 0x08000000 0x08001388 -offset "
                    "-0x08000000 -o ref.bin -binary"
                    " && srec_cat a.hex -intel -offset -0x08000000 -o data.bin -binary"
                    " && python3 -c \"import zlib,sys; d=open('a.bin','rb').read(); "
                    "print('0x%08X' % zlib.crc32(d[:0x100]+d[0x200:]))\" > crc.txt"));
  const std::string hex = (dir / "a.hex").string();
  const CtlRun r = Ctl("hex-info " + hex + " --to-bin " + (dir / "out.bin").string());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "0x08000000 - 0x080000FF  256 bytes")) << r.out;
  EXPECT_TRUE(Has(r.out, "0x08000200 - 0x08001387  4488 bytes")) << r.out;
  std::string crc = ReadText(dir / "crc.txt");
  // Drops the line break that print adds, so that the match does not depend on what follows the
  // CRC in the output. pop_back needs a non-empty string; the ASSERT on the Shell call ends the
  // test earlier if the chain of commands failed.
  crc.pop_back();
  EXPECT_TRUE(Has(r.out, "4744 bytes, CRC-32 " + crc)) << r.out << crc;
  EXPECT_TRUE(Has(r.out, "Start:     0x08000101")) << r.out;
  EXPECT_EQ(ReadBytes(dir / "out.bin"), ReadBytes(dir / "ref.bin"));
}

TEST_F(CtlFirmware, HexInfoRefusesDamageAndFarApartBinaries) {
  std::string text = HexText(0x08000000, RandomBytes(64, 2));
  // Without its end record the first text can be continued by the second, so one file holds 64
  // bytes at 0x08000000 and 16 bytes at 0x20000000. A flat binary from the first byte to the last
  // would span 0x18000010 bytes, about 384 MiB, nearly all of it filler.
  text.erase(text.rfind(EndRecord()));
  text += HexText(0x20000000, RandomBytes(16, 3));
  WriteFile(dir / "far.hex", text);
  CtlRun r =
      Ctl("hex-info " + (dir / "far.hex").string() + " --to-bin " + (dir / "x.bin").string());
  EXPECT_EQ(r.exitCode, 65);
  // The refusal concerns only the binary: both segments are still listed, and no output file is
  // left behind.
  EXPECT_TRUE(Has(r.out, "0x08000000 - 0x0800003F")) << r.out;
  EXPECT_TRUE(Has(r.out, "0x20000000 - 0x2000000F")) << r.out;
  EXPECT_TRUE(Has(r.out, "quorvelctl: --to-bin refused")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "x.bin"));

  text = HexText(0x08000000, RandomBytes(64, 2));
  text[text.find('\n', text.find('\n') + 1) + 15] ^= 1;  // line 3
  WriteFile(dir / "bad.hex", text);
  r = Ctl("hex-info " + (dir / "bad.hex").string());
  EXPECT_EQ(r.exitCode, 65);
  EXPECT_TRUE(Has(r.out, "bad.hex: line 3: ")) << r.out;
}

TEST_F(CtlFirmwareFromSrecord, FlashProgramsVerifiesAndRestartsTheSimulatedDevice) {
  auto image = RandomBytes(30000, 4);
  const std::vector<std::uint8_t> tag = {'Q', 'V', 'F', 'W', 7, 12};
  // The version follows the four letters as two plain bytes, 7 and 12, and must come back as 7.12.
  // The tag overwrites random bytes and leaves the length alone, so 30000 bytes are still
  // verified.
  std::copy(tag.begin(), tag.end(), image.begin() + 0x400);
  WriteBytes(dir / "fw.bin", image);
  // An Intel HEX record states its data length in one byte, so 255 is the longest data field a
  // record can have.
  ASSERT_TRUE(Shell("cd " + dir.path().string() +
                    " && srec_cat fw.bin -binary -offset 0x08000000 -o fw.hex -intel "
                    "-output_block_size=255"));
  const CtlRun r = Ctl("--simulate voq flash " + (dir / "fw.hex").string());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Programming 100%")) << r.out;
  EXPECT_TRUE(Has(r.out, "Verified 30000 bytes")) << r.out;
  EXPECT_TRUE(Has(r.out, "SW Version: 7.12")) << r.out;
}

// Flash that holds no start vector at its base: programmed and verified, but the firmware cannot
// start, and the device is back in its bootloader rather than gone.
TEST_F(CtlFirmware, FirmwareThatDoesNotStartLeavesTheDeviceInItsBootloaderAndSaysSo) {
  // The 4096 bytes run from 0x0801F800 to 0x080207FF, inside the main controller's 256 KiB, so the
  // file itself is accepted. Exit code 1 marks a failure after programming, unlike the 65 of a
  // file refused beforehand.
  WriteFile(dir / "late.hex", HexText(0x0801F800, RandomBytes(4096, 12)));
  const CtlRun r = Ctl("--simulate voq flash " + (dir / "late.hex").string());
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "Verified 4096 bytes")) << r.out;
  EXPECT_TRUE(Has(r.out, "the firmware did not start: the device came back in its bootloader"))
      << r.out;
}

TEST_F(CtlFirmware, FlashRefusesADamagedFileBeforeTouchingTheDevice) {
  std::string text = HexText(0x08000000, RandomBytes(4096, 5));
  // Searching from offset 200 finds the end of a line further into the file, and + 1 puts the
  // extra line between two whole records. The records stay intact, so the missing ':' is the one
  // thing to refuse.
  text.insert(text.find('\n', 200) + 1, "garbage\n");
  WriteFile(dir / "fw.hex", text);
  const CtlRun r = Ctl("--simulate voq flash " + (dir / "fw.hex").string());
  EXPECT_EQ(r.exitCode, 65);
  EXPECT_FALSE(Has(r.out, "Restarting")) << r.out;
  EXPECT_TRUE(Has(r.out, "does not begin with ':'")) << r.out;
  // Both the id and the file are bad here. 65 is the code the damaged file gave above, so the file
  // was examined before the id.
  const CtlRun id = Ctl("--usb-bootloader-id nonsense flash " + (dir / "fw.hex").string());
  EXPECT_EQ(id.exitCode, 65) << "the file is looked at first";
}

// A file that holds nothing to program, or data the target cannot hold, is refused before the
// device is touched: no restart into the bootloader, no erase.
TEST_F(CtlFirmware, FilesThatCannotBeProgrammedAreRefusedBeforeTheDevice) {
  WriteFile(dir / "e.hex", ":00000001FF\n");
  // A type 04 record sets the upper half of the address, here 0x0800, and brings nothing to
  // program. Its checksum is right (02 + 04 + 08 + F2 = 0x100), so the file is well formed and is
  // refused only for being empty.
  WriteFile(dir / "ela.hex", ":020000040800F2\n:00000001FF\n");
  WriteFile(dir / "ram.hex", HexText(0x20000000, RandomBytes(64, 10)));
  // These bytes cover 0x0803F800 to 0x080407FF. The main controller's flash ends at 0x0803FFFF, so
  // half of them fit and 0x08040000 is the first address outside. The front end's flash ends at
  // 0x0801FFFF, so there the message names the very first byte.
  WriteFile(dir / "tail.hex", HexText(0x0803F800, RandomBytes(4096, 11)));
  // What the main controller (256 KiB) and the front end (128 KiB) say.
  struct Case {
    const char* file;
    const char* main;
    const char* frontEnd;
  } const cases[] = {
      {"e.hex", "holds no data", "holds no data"},
      {"ela.hex", "holds no data", "holds no data"},
      {"ram.hex", "data at 0x20000000 lie outside the target's flash (0x08000000 - 0x0803FFFF)",
       "data at 0x20000000 lie outside the target's flash (0x08000000 - 0x0801FFFF)"},
      {"tail.hex", "data at 0x08040000 lie outside", "data at 0x0803F800 lie outside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (const bool frontEnd : {false, true}) {
      const CtlRun r = Ctl("--simulate voq flash " + std::string(frontEnd ? "--frontend " : "") +
                           (dir / c.file).string());
      EXPECT_EQ(r.exitCode, 65) << r.out;
      EXPECT_TRUE(Has(r.out, frontEnd ? c.frontEnd : c.main)) << r.out;
      // The search is case-sensitive and "Restarting" does not contain "Starting", so both words
      // are looked for.
      EXPECT_FALSE(Has(r.out, "Restarting") || Has(r.out, "Starting")) << r.out;
    }
  }
  // The front end's flash is 128 KiB.
  WriteFile(dir / "fe.hex", HexText(0x0801F000, RandomBytes(8192, 12)));
  // The data end at 0x08020FFF, past the front end's last address 0x0801FFFF but inside the main
  // controller's flash. The same file therefore fails for voq:frontend and fits for voq.
  CtlRun r = Ctl("hex-info " + (dir / "fe.hex").string() + " --target voq:frontend");
  EXPECT_EQ(r.exitCode, 65) << r.out;
  EXPECT_TRUE(Has(r.out, "does not fit: data at 0x08020000 lie outside")) << r.out;
  r = Ctl("hex-info " + (dir / "fe.hex").string() + " --target voq --json");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "\"fits\": true")) << r.out;
  r = Ctl("hex-info " + (dir / "e.hex").string() + " --target pm");
  EXPECT_EQ(r.exitCode, 65) << r.out;
  EXPECT_TRUE(Has(r.out, "does not fit: the file holds no data")) << r.out;
  // Without --target the device is the target: the simulated VOQ's main controller.
  r = Ctl("--simulate voq hex-info " + (dir / "tail.hex").string());
  EXPECT_EQ(r.exitCode, 65) << r.out;
  EXPECT_TRUE(Has(r.out,
                  "Target:    the simulated VOQ, flash 0x08000000 - 0x0803FFFF: does not fit: "
                  "data at 0x08040000 lie outside"))
      << r.out;
  r = Ctl("--simulate pm hex-info --json " + (dir / "fe.hex").string());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "\"target\": \"the simulated PALVA Motion\", \"fits\": true")) << r.out;
}

TEST_F(CtlFirmware, FilesThatCannotBeReadAreNoInput) {
  std::filesystem::create_directory(dir / "dir.hex");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
  ASSERT_EQ(::mkfifo((dir / "fifo.hex").c_str(), 0600), 0);
  struct Case {
    const char* file;
    const char* says;
  } const cases[] = {
      {"missing.hex", "the file cannot be opened"},
      {"dir.hex", "is a directory"},
      {"fifo.hex", "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    for (const std::string& args : {"hex-info " + (dir / c.file).string(),
                                    "--simulate voq flash " + (dir / c.file).string()}) {
      // If the program hung on the FIFO, timeout would end it after 10 s and return 124, which
      // fails the check for 66 instead of stalling the tests.
      const CtlRun r = RunCapturing("timeout 10 " + CtlProgram() + " " + args + " 2>&1");
      EXPECT_EQ(r.exitCode, 66) << r.out;
      EXPECT_TRUE(Has(r.out, c.says)) << r.out;
    }
  }
}

TEST_F(CtlFirmware, EraseIsAStepOfItsOwnAndTheJsonNamesEachStep) {
  WriteFile(dir / "fw.hex", HexText(0x08000000, RandomBytes(4096, 13)));
  CtlRun r = Ctl("--simulate voq flash " + (dir / "fw.hex").string());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Erasing\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Erasing 1.")) << "the time so far, once a second: " << r.out;
  EXPECT_TRUE(Has(r.out, "Erased in 2.")) << r.out;
  EXPECT_LT(r.out.find("Erased in"), r.out.find("Programming")) << r.out;
  r = Ctl("--simulate voq flash --json " + (dir / "fw.hex").string());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Matched as a prefix, which leaves the last digits open: 2034 ms would pass, 2100 ms would not.
  EXPECT_TRUE(Has(r.out, "\"erase_ms\": 20")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"ok\": true")) << r.out;
}

TEST_F(CtlFirmware, ASecondRunOnTheSameDeviceIsToldItIsBusy) {
  WriteFile(dir / "fw.hex", HexText(0x08000000, RandomBytes(256, 14)));
  std::filesystem::create_directories(dir / "run" / "quorvel");
  // The test plays the first run and locks the file that the program uses for the simulated VOQ. A
  // flock belongs to one opening of the file, so the program's own open of the same path conflicts
  // with it.
  const int fd =
      ::open((dir / "run" / "quorvel" / "flash-sim_voq.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const std::string env = "XDG_RUNTIME_DIR=" + (dir / "run").string() + " ";
  CtlRun r = RunCapturing(env + CtlProgram() + " --simulate voq flash " +
                          (dir / "fw.hex").string() + " 2>&1");
  EXPECT_EQ(r.exitCode, 69) << r.out;
  EXPECT_TRUE(Has(r.out, "is busy")) << r.out;
  EXPECT_FALSE(Has(r.out, "Restarting")) << r.out;
  ::close(fd);
  // Closing the descriptor released the lock but left the file in place, so this run also shows
  // that a leftover lock file alone does not make the device busy.
  r = RunCapturing(env + CtlProgram() + " --simulate voq flash " + (dir / "fw.hex").string() +
                   " 2>&1");
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

// The family's folder as the settings name it: flash without a file takes its newest file, a file
// from another family's folder is refused unless --force, the version in the name is checked.
TEST_F(CtlFirmware, TheFileIsTheFamilysAndItsVersionIsChecked) {
  const auto voq = dir / "voq", pm = dir / "pm";
  std::filesystem::create_directories(voq);
  std::filesystem::create_directories(pm);
  std::filesystem::create_directories(dir / "config" / "ARVELON");
  WriteFile(
      dir / "config" / "ARVELON" / "Quorvel.conf",
      "[Settings]\nVOQFirmwarePath=" + voq.string() + "\nPMFirmwarePath=" + pm.string() + "\n");
  // Builds a HEX text whose image carries the given version at 0x100. The seed differs with the
  // version: 3.4 gives 3 * 16 + 4 = 52.
  const auto tagged = [](std::uint8_t major, std::uint8_t minor) {
    auto image = RandomBytes(4096, major * 16 + minor);
    const std::vector<std::uint8_t> tag = {'Q', 'V', 'F', 'W', major, minor};
    std::copy(tag.begin(), tag.end(), image.begin() + 0x100);
    return HexText(0x08000000, image);
  };
  WriteFile(voq / "voq-3-3.hex", tagged(3, 3));
  WriteFile(voq / "voq-3-4.hex", tagged(3, 4));
  WriteFile(pm / "pm-3-5.hex", tagged(3, 5));
  WriteFile(voq / "voq-3-9.hex", tagged(3, 8));  // the name promises another version
  WriteFile(voq / "voq-1-0.hex", tagged(1, 0));
  // Ends in a space so that a file, an option or just the redirection can follow. With "2>&1"
  // alone the command names no file.
  const std::string ctl = "XDG_CONFIG_HOME=" + (dir / "config").string() + " " + CtlProgram() +
                          " --simulate voq flash ";

  // Version 3.5 is newer than the installed 3.2 and agrees with its file name, so the folder is
  // the only ground for refusal.
  CtlRun r = RunCapturing(ctl + (pm / "pm-3-5.hex").string() + " 2>&1");
  EXPECT_EQ(r.exitCode, 65) << r.out;
  EXPECT_TRUE(Has(r.out, "lies in the firmware folder of PMFirmwarePath")) << r.out;
  EXPECT_FALSE(Has(r.out, "Restarting")) << r.out;

  // The difference shows once the flashed device reports its version, so this run ends with 1 and
  // a failed step, not with the 65 of a file refused up front.
  r = RunCapturing(ctl + (voq / "voq-3-9.hex").string() + " --json 2>&1");
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "reports SW Version 3.8 where the file name says 3.9")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"step\": \"version\"")) << r.out;

  // The simulated VOQ runs 3.2: 1.0 is a downgrade.
  r = RunCapturing(ctl + (voq / "voq-1-0.hex").string() + " 2>&1");
  EXPECT_EQ(r.exitCode, 65) << r.out;
  // The run before programmed 3.8, yet 3.2 is installed again: a flashed version does not carry
  // over from one simulated run to the next.
  EXPECT_TRUE(Has(r.out, "older than the installed 3.2; give --allow-downgrade")) << r.out;

  // Once these two are gone, voq-3-4.hex is both the last file written and the highest version in
  // the folder, so it is the newest by either measure.
  std::filesystem::remove(voq / "voq-3-9.hex");
  std::filesystem::remove(voq / "voq-1-0.hex");
  r = RunCapturing(ctl + "2>&1");
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "File:      " + (voq / "voq-3-4.hex").string())) << r.out;
  EXPECT_TRUE(Has(r.out, "SW Version: 3.4")) << r.out;

  r = RunCapturing(ctl + "--force " + (pm / "pm-3-5.hex").string() + " 2>&1");
  EXPECT_EQ(r.exitCode, 0) << r.out;
}

}  // namespace
}  // namespace quorvel::testing
