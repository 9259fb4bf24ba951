// quorvelctl hex-info and flash as a user runs them, on files srec_cat writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/CtlProcess.h"
#include "support/HexFixtures.h"

namespace quorvel::testing {
namespace {

using testing::CtlRun;

CtlRun Ctl(const std::string& args) {
  return testing::RunCapturing(testing::CtlProgram() + " " + args + " 2>&1");
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CtlFirmware : public ::testing::Test {
 protected:
  TempFolder dir;
};

// Only the tests whose files srec_cat writes wait for the tool.
class CtlFirmwareFromSrecord : public CtlFirmware {
 protected:
  void SetUp() override {
    if (!HaveTool("srec_cat")) GTEST_SKIP() << "srec_cat (srecord) is not installed";
  }
};

TEST_F(CtlFirmwareFromSrecord, HexInfoListsSegmentsCrcStartAndWritesTheBinary) {
  WriteBytes(dir / "a.bin", RandomBytes(5000, 1));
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
  crc.pop_back();
  EXPECT_TRUE(Has(r.out, "4744 bytes, CRC-32 " + crc)) << r.out << crc;
  EXPECT_TRUE(Has(r.out, "Start:     0x08000101")) << r.out;
  EXPECT_EQ(ReadBytes(dir / "out.bin"), ReadBytes(dir / "ref.bin"));
}

TEST_F(CtlFirmware, HexInfoRefusesDamageAndFarApartBinaries) {
  std::string text = HexText(0x08000000, RandomBytes(64, 2));
  text.erase(text.rfind(EndRecord()));
  text += HexText(0x20000000, RandomBytes(16, 3));
  WriteFile(dir / "far.hex", text);
  CtlRun r =
      Ctl("hex-info " + (dir / "far.hex").string() + " --to-bin " + (dir / "x.bin").string());
  EXPECT_EQ(r.exitCode, 65);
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
  std::copy(tag.begin(), tag.end(), image.begin() + 0x400);
  WriteBytes(dir / "fw.bin", image);
  ASSERT_TRUE(Shell("cd " + dir.path().string() +
                    " && srec_cat fw.bin -binary -offset 0x08000000 -o fw.hex -intel "
                    "-output_block_size=255"));
  const CtlRun r = Ctl("--simulate voq flash " + (dir / "fw.hex").string());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "Programming 100%")) << r.out;
  EXPECT_TRUE(Has(r.out, "Verified 30000 bytes")) << r.out;
  EXPECT_TRUE(Has(r.out, "SW Version: 7.12")) << r.out;
}

TEST_F(CtlFirmware, FlashRefusesADamagedFileBeforeTouchingTheDevice) {
  std::string text = HexText(0x08000000, RandomBytes(4096, 5));
  text.insert(text.find('\n', 200) + 1, "garbage\n");
  WriteFile(dir / "fw.hex", text);
  const CtlRun r = Ctl("--simulate voq flash " + (dir / "fw.hex").string());
  EXPECT_EQ(r.exitCode, 65);
  EXPECT_FALSE(Has(r.out, "Restarting")) << r.out;
  EXPECT_TRUE(Has(r.out, "does not begin with ':'")) << r.out;
  const CtlRun id = Ctl("--usb-bootloader-id nonsense flash " + (dir / "fw.hex").string());
  EXPECT_EQ(id.exitCode, 65) << "the file is looked at first";
}

}  // namespace
}  // namespace quorvel::testing
