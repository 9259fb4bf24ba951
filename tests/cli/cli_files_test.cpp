// What quorvelctl does with the files it is given: inputs are never destroyed, reports never go
// through a link, damaged or foreign files are refused in one line, and nothing half-written is
// left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CtlProcess.h"
#include "support/HexFixtures.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

using testing::CtlRun;
using testing::ReadBytes;
using testing::ReadText;
using testing::TempFolder;
using testing::WriteBytes;
using testing::WriteFile;

// Runs quorvelctl as a separate process on files in a temporary folder, then checks its exit code,
// its text and what is left on disk. Standard error is joined to standard output, so CtlRun::out
// holds both and 'err' stays empty. Paths go into the shell line unquoted and must hold no blanks
// or shell characters. Measurements are built word by word with Put and SmallMeasurement, and some
// tests then damage them. The two disk-full tests mount a tiny tmpfs in a private mount namespace
// and are skipped where that is not allowed.
CtlRun Ctl(const std::string& args) {
  return testing::RunCapturing(testing::CtlProgram() + " " + args + " 2>&1 </dev/null");
}

// Low byte first: 0x2200 is stored as 00 22.
void Put(std::vector<std::uint8_t>& b, std::uint16_t w) {
  b.push_back(static_cast<std::uint8_t>(w));
  b.push_back(static_cast<std::uint8_t>(w >> 8));
}

// An identification record, one 1 Hz channel 0x2200 (full scale 4095) and 'samples' samples.
std::vector<std::uint8_t> SmallMeasurement(int samples = 3) {
  // The identification record is 13 words (26 bytes), the channel record 7 words (14 bytes) and
  // each sample 2 words, so three samples make 52 bytes. In each record the low byte of the first
  // word equals its length in words, as 0x0D is 13. Other tests cut or insert at byte 26, so a
  // change of the first record's length must be carried over to them.
  std::vector<std::uint8_t> b;
  Put(b, 0x010D);
  Put(b, 0x2000);
  Put(b, 3);  // VOQ
  for (int i = 0; i < 10; ++i) Put(b, 0);
  Put(b, 0x3507);
  Put(b, 0x2000);
  Put(b, 0x2200);
  Put(b, 4095);
  // 1.0f is 0x3F800000, written with its low word first.
  Put(b, 0x0000);  // 1.0f
  Put(b, 0x3F80);
  Put(b, 0);
  for (int i = 0; i < samples; ++i) {
    Put(b, 0x2202);
    Put(b, static_cast<std::uint16_t>(100 + i));
  }
  return b;
}

// 16 bytes at 0x08000000.
const char kHex[] =
    ":020000040800F2\n"
    ":10000000000102030405060708090A0B0C0D0E0F78\n"
    ":00000001FF\n";

TEST(QuorvelctlFiles, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
  TempFolder dir;
  const fs::path mts = dir / "m.mts";
  const fs::path hex = dir / "fw.hex";
  WriteBytes(mts, SmallMeasurement());
  WriteFile(hex, kHex);
  // Comparing path names would miss these. A hard link does not even have a target to resolve:
  // only the identity of the file shows that both names are one.
  fs::create_symlink(mts, dir / "link.csv");
  fs::create_hard_link(mts, dir / "hard.csv");
  fs::create_symlink(hex, dir / "link.bin");
  fs::create_symlink(mts, dir / "r.txt");
  fs::create_symlink(dir / "r.txt", dir / "r.mts");  // its report name leads back to it
  // Taken before the first run and compared after every one, so the trace names the command line
  // that did the damage.
  const std::vector<std::uint8_t> mtsBytes = ReadBytes(mts);
  const std::string hexText = ReadText(hex);
  const std::string cases[] = {
      "export " + mts.string() + " --csv " + mts.string(),
      "export " + mts.string() + " --csv " + (dir / "link.csv").string(),
      "export " + mts.string() + " --csv " + (dir / "hard.csv").string(),
      "export " + (dir / "link.csv").string() + " --csv " + (dir / "." / "m.mts").string(),
      "hex-info " + hex.string() + " --to-bin " + hex.string(),
      "hex-info " + hex.string() + " --to-bin " + (dir / "link.bin").string(),
      "report " + (dir / "r.mts").string(),
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    const CtlRun r = Ctl(args);
    EXPECT_EQ(r.exitCode, 64) << r.out;
    EXPECT_NE(r.out.find("is the file it reads"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(mts), mtsBytes);
    EXPECT_EQ(ReadText(hex), hexText);
  }
  EXPECT_FALSE(fs::exists(dir / "fw.hex.part"));
}

TEST(QuorvelctlFiles, AReportIsNeverWrittenThroughALinkOfItsName) {
  TempFolder dir;
  const fs::path victim = dir / "victim";
  WriteFile(victim, "keep me");
  // Links named like the reports of the next seconds, as anyone with a shared folder can plant.
  const auto now = static_cast<unsigned>(::time(nullptr));
  // Thirty names cover a run that takes its time stamp up to 29 seconds from now. A name needs at
  // most 13 bytes: 8 hex digits, the extension and the terminator.
  for (unsigned s = 0; s < 30; ++s) {
    char name[16];
    std::snprintf(name, sizeof name, "%x.txt", now + s);
    fs::create_symlink(victim, dir / name);
  }
  const CtlRun up = Ctl("--simulate pm upload --out " + dir.path().string());
  EXPECT_EQ(up.exitCode, 0) << up.out;
  EXPECT_EQ(ReadText(victim), "keep me");
  // Counted so that the loop cannot pass by finding no measurement at all.
  int reports = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().extension() != ".mts") continue;
    fs::path txt = e.path();
    txt.replace_extension(".txt");
    // symlink_status looks at the name itself. Following the link would find the regular file
    // 'victim' and hide that the link is still there.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(txt))) << txt;
    EXPECT_EQ(ReadText(txt).rfind("Device:\r\nType: PALVA Motion\r\n", 0), 0u);
    ++reports;
  }
  EXPECT_EQ(reports, 1);

  // Written again by the report command, a link of the report's name is replaced, not followed.
  WriteBytes(dir / "m.mts", SmallMeasurement());
  fs::create_symlink(victim, dir / "m.txt");
  const CtlRun rep = Ctl("report " + (dir / "m.mts").string());
  EXPECT_EQ(rep.exitCode, 0) << rep.out;
  EXPECT_EQ(ReadText(victim), "keep me");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "m.txt")));
  // The command prints the same text it writes; as 'out' also holds standard error, this shows
  // that it said nothing else.
  EXPECT_EQ(ReadText(dir / "m.txt"), rep.out);
}

// The binary is written under a name of its own before the rename: a link planted under the name
// the binary's part file used to have leads nowhere.
TEST(QuorvelctlFiles, ABinaryIsNeverWrittenThroughAPlantedPartFile) {
  TempFolder dir;
  const fs::path victim = dir / "victim";
  WriteFile(victim, "keep me");
  WriteFile(dir / "fw.hex", testing::HexText(0x08000000, std::vector<std::uint8_t>(64, 0x5A), 16));
  fs::create_symlink(victim, dir / "fw.bin.part");
  const CtlRun r =
      Ctl("hex-info " + (dir / "fw.hex").string() + " --to-bin " + (dir / "fw.bin").string());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ReadText(victim), "keep me");
  EXPECT_EQ(fs::file_size(dir / "fw.bin"), 64u);
}

TEST(QuorvelctlFiles, AFileThatIsNoMeasurementIsRefusedAndNothingWritten) {
  TempFolder dir;
  WriteFile(dir / "notes.txt", "Device:\r\nType: VOQ\r\n");
  WriteBytes(dir / "random.mts", testing::RandomBytes(4096, 7));
  WriteFile(dir / "empty.mts", "");
  // Without its first 26 bytes the file starts with the channel record.
  std::vector<std::uint8_t> sampleFirst = SmallMeasurement();
  sampleFirst.erase(sampleFirst.begin(), sampleFirst.begin() + 26);  // no identification record
  WriteBytes(dir / "headless.mts", sampleFirst);
  for (const char* name : {"notes.txt", "random.mts", "empty.mts", "headless.mts"}) {
    SCOPED_TRACE(name);
    const fs::path in = dir / name;
    // Both commands read each file, and they have different outputs that could be left behind.
    for (const std::string& args : {"report " + in.string(), "export " + in.string() + " --csv " +
                                                                 (dir / "x.csv").string()}) {
      const CtlRun r = Ctl(args);
      EXPECT_EQ(r.exitCode, 65) << r.out;
      EXPECT_NE(r.out.find("keine Messdatei"), std::string::npos) << r.out;
      // One line break means one line of message, with no second error or usage text after it.
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
  }
  // A folder is listed in no fixed order, hence the sort. Comparing the full list catches any
  // leftover, whatever its name.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"empty.mts", "headless.mts", "notes.txt", "random.mts"}));
}

TEST(QuorvelctlFiles, DamagedFilesEndInOneLineNotACrash) {
  TempFolder dir;
  // A folder with a measurement's extension is expected to fail as a read error (74), not as a
  // file of the wrong kind (65).
  fs::create_directories(dir / "folder.mts");
  const CtlRun folder =
      Ctl("export " + (dir / "folder.mts").string() + " --csv " + (dir / "f.csv").string());
  EXPECT_EQ(folder.exitCode, 74) << folder.out;
  EXPECT_EQ(std::count(folder.out.begin(), folder.out.end(), '\n'), 1) << folder.out;
  EXPECT_FALSE(fs::exists(dir / "f.csv"));

  // A channel whose rate no device sends (1e-10 Hz) is left out, and said so; the others stay.
  std::vector<std::uint8_t> bytes = SmallMeasurement();
  // Again a 7-word channel record with low bytes first. Its rate words 0xE6FF and 0x2EDB form the
  // float 0x2EDBE6FF, about 1e-10.
  const std::vector<std::uint8_t> slow = {0x07, 0x35, 0x00, 0x20, 0x00, 0x23, 0xFF, 0x0F,
                                          0xFF, 0xE6, 0xDB, 0x2E, 0x00, 0x00};  // 0x2300, 1e-10
  // Goes in right behind the identification record, so both channels are declared before the first
  // sample.
  bytes.insert(bytes.begin() + 26, slow.begin(), slow.end());
  // The channel that is left out has samples too, and they must not upset those of the other one.
  for (std::uint16_t v : {7, 8}) {
    Put(bytes, 0x2302);
    Put(bytes, v);
  }
  WriteBytes(dir / "slow.mts", bytes);
  const CtlRun ex =
      Ctl("export " + (dir / "slow.mts").string() + " --csv " + (dir / "slow.csv").string());
  EXPECT_EQ(ex.exitCode, 0) << ex.out;
  EXPECT_NE(ex.out.find("0x2300 left out: its rate 1e-10 Hz lies outside 0.001 to 100000 Hz"),
            std::string::npos)
      << ex.out;
  const std::string csv = ReadText(dir / "slow.csv");
  EXPECT_EQ(csv.find("0x2300"), std::string::npos) << csv;
  // At 1 Hz the three samples of 0x2200 fall at 0, 1 and 2 seconds, so this row is the last of
  // them.
  EXPECT_NE(csv.find("\n2.000000,"), std::string::npos) << csv;
  // At 1e-10 Hz the second sample would lie at 1e10 seconds; an exponent in the file would betray
  // such a time.
  EXPECT_EQ(csv.find("e+"), std::string::npos) << csv;
}

TEST(QuorvelctlFiles, AnExportThatFillsTheDiskLeavesNoCutFile) {
  if (testing::RunShell("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace for a small tmpfs here";
  TempFolder dir;
  // The input lies outside the small file system, so only the output can run out of space: the CSV
  // is several times the 64 KB there.
  WriteBytes(dir / "m.mts", SmallMeasurement(20000));  // about 400 KB of CSV
  fs::create_directories(dir / "full");
  const std::string full = (dir / "full").string();
  // The mount exists only inside this namespace, so the same shell must list and print the result
  // before it ends. The exit code is saved first because ls and cat would replace it.
  const CtlRun r = testing::RunCapturing(
      "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs " + full + " && echo old > " + full +
      "/out.csv && " + testing::CtlProgram() + " export " + (dir / "m.mts").string() + " --csv " +
      full + "/out.csv 2>&1; code=$?; ls " + full + "; cat " + full + "/out.csv; exit $code'");
  EXPECT_EQ(r.exitCode, 74) << r.out;
  // Compares everything at once: the error line, then ls showing out.csv alone, then its old
  // content, so the earlier file survived and no partial one stayed.
  EXPECT_EQ(r.out, "quorvelctl: cannot write " + full +
                       "/out.csv: No space left on device; nothing written\nout.csv\nold\n");
}

TEST(QuorvelctlFiles, AnUploadWhoseReportFindsTheDiskFullSaysSoInOneSentence) {
  if (testing::RunShell("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace for a small tmpfs here";
  TempFolder dir;
  // The simulated PALVA Motion's log makes a 7292-byte file: two pages, and none for its report.
  const std::string full = dir.path().string();
  // The tmpfs covers the temporary folder itself, so the uploaded files can be seen only by the ls
  // in here.
  const CtlRun r = testing::RunCapturing(
      "unshare -m sh -c 'mount -t tmpfs -o size=8k tmpfs " + full + " && " + testing::CtlProgram() +
      " --simulate pm upload --out " + full + " 2>&1; code=$?; ls " + full + "; exit $code'");
  EXPECT_EQ(r.exitCode, 74) << r.out;
  EXPECT_EQ(r.out.find("Success Uploading Flash"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", but its report could not be written: cannot write " + full + "/"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("No space left on device\n"), std::string::npos) << r.out;
  // Each progress line is expected to hold one percent sign: ten of them would make 13 lines in
  // all.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'),
            std::count(r.out.begin(), r.out.end(), '%') + 3)
      << "progress, the flash size, one error line, the measurement file alone:\n"
      << r.out;
  EXPECT_NE(r.out.find(".mts\n"), std::string::npos) << r.out;
  // The error line names the report too, but goes on after .txt; only the listing could end a line
  // with it.
  EXPECT_EQ(r.out.find(".txt\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quorvel
