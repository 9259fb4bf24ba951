// Measurement files, the upload record stream, the upload logic and the text report.
#include "doc/Measure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "chart/MeasureChannel.h"
#include "measure/MeasurementExport.h"
#include "measure/MeasurementFile.h"
#include "measure/MeasurementUpload.h"
#include "measure/UploadReport.h"
#include "measure/UploadWalker.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::uint16_t>;

// Lays words out the way the files hold them, low byte first, so 0x2202 becomes 02 22.
std::vector<std::uint8_t> Bytes(const Words& words) {
  std::vector<std::uint8_t> b;
  for (std::uint16_t w : words) {
    b.push_back(static_cast<std::uint8_t>(w));
    b.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  return b;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A fresh folder per test, removed afterwards.
class TempFolder {
 public:
  // Takes its name from the running test, so it can only be built inside one. It clears what an
  // earlier run left but does not create the folder; a test that puts a file there itself must
  // create it first.
  TempFolder() {
    path_ =
        fs::path(::testing::TempDir()) /
        ("measure_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  std::string str() const { return path_.generic_string(); }  // '/' also on Windows

 private:
  fs::path path_;
};

// Each version keeps its major number in the high byte, so 0x0203 is reported as 2.3. The twelve
// controller bytes are all different, so a swapped or lost one shows in the UID line.
DeviceInfo TestDevice() {
  DeviceInfo d;
  d.deviceType = 3;
  d.softwareVersion = 0x0203;
  d.hardwareVersion = 0x0100;
  d.serialNumber = 4711;
  for (int i = 0; i < 12; ++i) d.controllerId[i] = static_cast<std::uint8_t>(i + 1);
  return d;
}

Words Ident(const DeviceInfo& d = TestDevice()) {
  const auto r = IdentificationRecord(d);
  return {r.begin(), r.end()};
}
Words Channel(std::uint16_t id, std::uint16_t fullScale, float rate, std::uint16_t unit = 1) {
  const auto r = ChannelRecord(id, fullScale, rate, unit);
  return {r.begin(), r.end()};
}
// Takes the left side by value and appends to that copy, so the shared pieces that the cases are
// built from stay as they were.
Words operator+(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- file name ---

TEST(MeasurementFileName, FolderSeparatorAndLow32BitsInLowerCaseHex) {
  const struct {
    const char* folder;
    std::uint64_t seconds;
    const char* name;
  } cases[] = {
      {R"(C:\data)", 0x65a1b2c3, R"(C:\data\65a1b2c3.mts)"},
      {R"(C:\data\)", 0x65a1b2c3, R"(C:\data\65a1b2c3.mts)"},
      {"/home/t/ARVELON/Measurements", 0xABC, "/home/t/ARVELON/Measurements/abc.mts"},
      {"/tmp/", 0x1'0000'0012, "/tmp/12.mts"},  // only the low 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(MakeMeasurementFileName(c.folder, c.seconds), c.name);
  EXPECT_EQ(ReportPathFor("/a.mts/65a1b2c3.mts"), "/a.txt/65a1b2c3.txt");
  EXPECT_EQ(ReportPathFor("/a/log.bin"), "/a/log.bin.txt") << "never the measurement file itself";
}

TEST(MeasurementFileName, SameSecondTakesTheNextFreeNameAndNeverReplacesAFile) {
  TempFolder dir;
  const std::string folder = dir.str() + "/new/sub";  // made on demand
  // Both files stay open until the end, so the second Open meets a name that is already taken and
  // moves on from 0x100 to 0x101.
  CMeasurementFile first, second;
  ASSERT_TRUE(first.Open(folder, 0x100, TestDevice())) << first.Error();
  ASSERT_TRUE(second.Open(folder, 0x100, TestDevice())) << second.Error();
  EXPECT_EQ(first.Close(), folder + "/100.mts");
  EXPECT_EQ(second.Close(), folder + "/101.mts");
  // An opened file holds the identification record at once: 13 words, 26 bytes, even when nothing
  // else is ever written.
  EXPECT_EQ(fs::file_size(folder + "/100.mts"), 26u);
}

TEST(MeasurementFileName, AFolderThatCannotBeMadeIsReported) {
  TempFolder dir;
  fs::create_directories(dir.str());
  // A plain file where a folder is needed makes creating the folder fail whatever rights the test
  // runs with.
  std::ofstream(dir.str() + "/plain") << "x";
  CMeasurementFile file;
  EXPECT_FALSE(file.Open(dir.str() + "/plain/sub", 1, TestDevice()));
  EXPECT_NE(file.Error().find("plain/sub"), std::string::npos) << file.Error();
  EXPECT_FALSE(file.IsOpen());
  const SaveOutcome save =
      SaveMeasurementFile(*std::make_unique<CMeasure>(), dir.str() + "/plain", 1);
  EXPECT_FALSE(save.error.empty());
}

// --- report ---

TEST(UploadReport, IdentificationOnlyIsTheWholeTextWithCrLf) {
  // Pins the text byte for byte, including the last UID byte, which is padded with a blank (" C")
  // while the eleven before it are padded with a zero.
  EXPECT_EQ(MakeUploadReport(Bytes(Ident())),
            "Device:\r\n"
            "Type: VOQ\r\n"
            "Serial No.: 4711\r\n"
            "SW Version: 2.3\r\n"
            "HW Version: 1.0\r\n"
            "UID: 01.02.03.04.05.06.07.08.09.0A.0B. C\r\n"
            "Total no. of samples: = 0\r\n"
            "No. of sequences: = 0\r\n"
            "\r\n"
            "Channels:\r\n"
            "\r\n"
            "Date/Time of Sequences (GMT):\r\n");
}

TEST(UploadReport, EdgeCases) {
  // One record worked through: 0x0604 is id 6 with 4 words; 0x0318 is month 3, year 24; 0x0E1F is
  // hour 14, day 31; 0x2D10 is second 45, minute 16. That gives 31.03.2024 - 14:16:45.
  const Words seq = {0x0604, 0x0318, 0x0E1F, 0x2D10};
  const Words sample22 = {0x2202, 0x0123};
  DeviceInfo negative = TestDevice();
  // Read as a signed 32-bit number this is -2, which the report must print.
  negative.serialNumber = 0xFFFFFFFE;
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> lines;  // each must appear, in this order
    const char* firstLine;
  } cases[] = {
      {"sequence time",
       Bytes(Ident() + seq),
       {"No. of sequences: = 1", "Date/Time of Sequences (GMT):", "31.03.2024 - 14:16:45"},
       "Device:"},
      {"sample after its channel",
       Bytes(Ident() + Channel(0x2200, 3300, 10.0f) + sample22 + sample22),
       {"Total no. of samples: = 2", "ID = 2200\t noSamples = 2\t freq = 10.00\t fullScale = 3300"},
       "Device:"},
      {"sample before its channel counts for the total only",
       Bytes(Ident() + sample22 + Channel(0x2200, 5, 0.5f)),
       {"Total no. of samples: = 1", "ID = 2200\t noSamples = 0\t freq = 0.50\t fullScale = 5"},
       "Device:"},
      {"first of two channels with one id",
       Bytes(Channel(0x2200, 1, 1) + Channel(0x2200, 2, 1) + sample22),
       {"ID = 2200\t noSamples = 1\t freq = 1.00\t fullScale = 1",
        "ID = 2200\t noSamples = 0\t freq = 1.00\t fullScale = 2"},
       "Device:"},
      {"length byte 0x41 stops",
       Bytes(Ident() + sample22 + Words{0x2241, 0} + sample22),
       {"Total no. of samples: = 1"},
       "Error! Broken record found."},
      {"length byte 1 stops",
       Bytes(Ident() + Words{0x2201, 0}),
       {"Type: VOQ"},
       "Error! Broken record found."},
      {"file ends inside a record",
       Bytes(Ident() + sample22 + Words{0x0604, 0x0318}),
       {"Total no. of samples: = 1", "No. of sequences: = 0"},
       "Error! Broken mts-file."},
      {"one byte left is the end",
       [&] {
         // Half a word cannot hold a record header, so a single byte left over counts as the
         // normal end of the file and not as a broken one.
         auto b = Bytes(Ident() + sample22);
         b.push_back(0x02);
         return b;
       }(),
       {"Total no. of samples: = 1"},
       "Device:"},
      {"later identification wins, serial is signed",
       Bytes(Ident() + Ident(negative)),
       {"Serial No.: -2"},
       "Device:"},
      {"no identification",
       Bytes(sample22),
       {"Type: Unknown", "Serial No.: -1", "SW Version: 255.255",
        "UID: FF.FF.FF.FF.FF.FF.FF.FF.FF.FF.FF.FF"},
       "Device:"},
      {"short records read as zeros, never past themselves",
       Bytes(Words{0x0102, 0x2000, 0x3502, 0x2000, 0x0602, 0x0318}),
       {"Type: Unknown", "ID = 0\t noSamples = 0\t freq = 0.00\t fullScale = 0",
        "00.03.2024 - 00:00:00"},
       "Device:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = MakeUploadReport(c.bytes);
    EXPECT_EQ(text.substr(0, text.find("\r\n")), c.firstLine) << text;
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      // Searching on from the previous hit enforces the order of the lines. The CR LF in the
      // pattern pins each line's end, so "= 1" cannot match "= 17".
      const std::size_t found = text.find(line + "\r\n", at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << text;
      at = found;
    }
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "every line ends in CR LF";
  }
}

TEST(UploadReport, BufferedFileReadingMatchesTheBytesAcrossBufferEdges) {
  TempFolder dir;
  fs::create_directories(dir.str());
  // 7-word records make the 1 MiB buffer end inside a record; more than 2 MiB in all.
  Words words = Ident();
  // Each round adds a 7-word channel and a 2-word sample, 18 bytes, so the file comes to 26 +
  // 160000 * 18 = 2880026 bytes. The ids run from 0x40 to 0xA3 and repeat every 100 rounds.
  for (int i = 0; i < 160000; ++i) {
    const auto id = static_cast<std::uint16_t>((0x40 + i % 100) << 8);
    const Words record = Channel(id, 1, 1);
    words.insert(words.end(), record.begin(), record.end());
    words.push_back(id | 2);
    words.push_back(0);
  }
  // The three endings are a clean one, a sequence record with two of its four words, and a lone
  // header claiming 65 words. Reading by buffer must judge each just as reading from memory does.
  for (const Words& tail : {Words{}, Words{0x0604, 0x0318}, Words{0x2241}}) {
    const auto bytes = Bytes(words + tail);
    const std::string path = dir.str() + "/big.mts";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ReportData fromFile;
    ASSERT_TRUE(ReadReportDataFromFile(path, fromFile));
    EXPECT_EQ(FormatUploadReport(fromFile), MakeUploadReport(bytes));
    // Every sample counts towards the total, whichever of the channels sharing its id it is booked
    // to, and a damaged tail takes none away.
    EXPECT_EQ(fromFile.totalSamples, 160000);
  }
}

// --- record stream ---

Words Long(std::size_t length, std::uint8_t id = 0x0E) {
  Words r{static_cast<std::uint16_t>(id << 8 | length)};
  for (std::size_t i = 1; i < length; ++i) r.push_back(static_cast<std::uint16_t>(0x0E00 | i));
  return r;
}

// Clips the end to what is there, so a count that is too large is fine; `from` itself must not lie
// past the end.
Words Slice(const Words& w, std::size_t from, std::size_t count) {
  return Words(w.begin() + static_cast<std::ptrdiff_t>(from),
               w.begin() + static_cast<std::ptrdiff_t>(std::min(w.size(), from + count)));
}

TEST(UploadRecordStream, BlocksInTurn) {
  Words fifteen;
  for (int i = 0; i < 15; ++i) fifteen = fifteen + Words{0x2202, 7};
  const Words long64 = Long(64);
  // The case that uses this cuts it after five words: the header 0x2202 is carried over, and the
  // next block's single 0xFFFF must complete the sample instead of being taken for erased flash.
  const Words withErased = Long(4) + Words{0x2202, 0xFFFF};  // 0xFFFF as a sample value
  // A pair of 0xFFFF words where a record should start ends the block quietly, while a single one
  // at the block's end counts as broken. Either way the records before it are kept.
  const struct {
    const char* name;
    std::vector<Words> blocks;
    Words records;        // everything handed out, in order
    std::size_t broken;   // blocks found broken
    std::size_t carried;  // left unfinished at the end
  } cases[] = {
      {"15 records of 2 words", {fifteen}, fifteen, 0, 0},
      {"erased flash at the third record",
       {Words{0x2202, 1, 0x2302, 2, 0xFFFF, 0xFFFF, 0x2202, 3}},
       Words{0x2202, 1, 0x2302, 2},
       0,
       0},
      {"length 1 drops the block's rest",
       {Words{0x2202, 1, 0x2201, 2}, Words{0x2202, 3}},
       Words{0x2202, 1, 0x2202, 3},
       1,
       0},
      {"length 65", {Words{0x2241, 1}}, Words{}, 1, 0},
      {"a record cut by the block's end is finished by the next",
       {Words{0x2202, 1, 0x0604, 0x0318}, Words{0x0E1F, 0x2D10, 0x2202, 2}},
       Words{0x2202, 1, 0x0604, 0x0318, 0x0E1F, 0x2D10, 0x2202, 2},
       0,
       0},
      {"64 words over three blocks",
       {Slice(long64, 0, 30), Slice(long64, 30, 30), Slice(long64, 60, 4) + Words{0x2202, 5}},
       long64 + Words{0x2202, 5},
       0,
       0},
      {"erased words inside a carried record are its data",
       {Slice(withErased, 0, 5), Slice(withErased, 5, 1), Words{0xFFFF, 0xFFFF}},
       withErased,
       0,
       0},
      {"the log ends inside a record", {Slice(long64, 0, 30)}, Words{}, 0, 30},
      {"lone erased word at the end", {Words{0x2202, 1, 0xFFFF}}, Words{0x2202, 1}, 1, 0},
      {"empty", {Words{}}, Words{}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CUploadRecordStream stream;
    Words records;
    std::size_t broken = 0;
    for (const Words& b : c.blocks) {
      // One stream takes all blocks of a case in order, because an unfinished record is carried
      // from one call to the next. A fresh stream per block would lose it.
      const BlockWalk w = stream.Take(b);
      records = records + w.records;
      broken += w.broken;
    }
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(broken, c.broken);
    // Finish reports how many words of an unfinished record were dropped and leaves nothing
    // carried, so the stream holds no rest of an earlier log.
    EXPECT_EQ(stream.Finish(), c.carried);
    EXPECT_EQ(stream.CarriedWords(), 0u);
  }
}

// --- upload logic ---

struct UploadRig {
  ManualClock clock{1000};
  std::vector<std::pair<std::uint16_t, std::uint16_t>> sent;
  std::vector<UploadUpdate> shown;
  CMeasurementUpload upload{
      [this](std::uint16_t w0, std::uint16_t w1) { sent.emplace_back(w0, w1); },
      [this](const UploadUpdate& u) { shown.push_back(u); }, clock};
  // An empty list gives a block of 0 words, which is how the device marks the end of the log.
  void Block(const Words& w) { upload.OnBlock(static_cast<unsigned>(w.size()), w.data()); }
  // Walks back past updates that leave the status empty, since those change only other parts of
  // the display.
  std::string LastStatus() const {
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
      if (!it->status.empty()) return it->status;
    return {};
  }
};

TEST(MeasurementUpload, SizeReportShowsMByteAndSetsTheRangeInWords) {
  UploadRig rig;
  rig.upload.Open();
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.sent[0], std::make_pair(std::uint16_t{0x0602}, std::uint16_t{0x4000}));
  rig.upload.OnSizeReport(2097152);
  // The whole update is compared, so any field not set here must still have its default value. The
  // size comes in bytes but the range counts words: 2097152 bytes are 1048576 words.
  UploadUpdate expected;
  expected.sizeText = "2.0 MByte";
  expected.rangeMax = 1048576;
  EXPECT_EQ(rig.shown.back(), expected);
}

TEST(MeasurementUpload, BlocksAreWrittenAndCountedAndTheEndWritesTheReport) {
  TempFolder dir;
  UploadRig rig;
  rig.upload.Open();
  ASSERT_TRUE(rig.upload.StartUpload(dir.str(), TestDevice(), 0x65a1b2c3));
  EXPECT_EQ(rig.sent.back().second, 0x6000);
  // An upload description scales the rate by 256: 0x0A00 is 2560, and 2560 / 256 gives the 10.00
  // in the report. The save tests below pass a plain 10 in the same place for a live channel.
  const std::uint16_t description[4] = {0x2200, 3300, 0x0A00, 1};
  rig.upload.OnChannelDescription(description);

  Words fifteen;
  for (int i = 0; i < 15; ++i) fifteen = fifteen + Words{0x2202, 7};
  rig.Block(fifteen);
  EXPECT_EQ(rig.upload.UploadProgress(), 30u);
  // Ten words arrive: a sequence of 4, a sample of 2, the erased pair, and 2 words behind it. Only
  // the first 6 reach the file, yet progress moves from 30 to 40 because it measures what was
  // received.
  rig.Block(Words{0x0604, 0x0318, 0x0E1F, 0x2D10, 0x2202, 1, 0xFFFF, 0xFFFF, 0x2202, 9});
  EXPECT_EQ(rig.upload.UploadProgress(), 40u) << "the whole block counts";
  // The first sample is still written; the length 1 in 0x2201 drops the last 2 words, which are
  // the ones named in the incomplete text below.
  rig.Block(Words{0x2202, 1, 0x2201, 5});
  EXPECT_EQ(rig.upload.UploadProgress(), 40u) << "a broken block does not";
  EXPECT_EQ(rig.LastStatus(), "Error Uploading Flash");

  rig.Block(Words{});
  ASSERT_GE(rig.shown.size(), 2u);
  // The report is announced before the final update, so the last two updates have to be checked by
  // position. The final one replaces this status.
  EXPECT_EQ(rig.shown[rig.shown.size() - 2].status, "Generating upload report");
  EXPECT_EQ(rig.shown[rig.shown.size() - 2].position, 100u) << "the bar's upper end";
  const UploadUpdate& end = rig.shown.back();
  // The end came, but a record was lost on the way: no success.
  EXPECT_EQ(end.status, "Error Uploading Flash");
  EXPECT_EQ(end.incomplete, "1 broken record dropped with the rest of its block (2 words)");
  EXPECT_TRUE(rig.upload.LastUploadIncomplete());
  EXPECT_EQ(end.finished, dir.str() + "/65a1b2c3.mts");
  EXPECT_EQ(end.report, dir.str() + "/65a1b2c3.txt");
  EXPECT_FALSE(rig.upload.Uploading());
  const std::string report = ReadAll(end.report);
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // report opens with the error line.
  EXPECT_EQ(report.rfind("Error! Upload incomplete: 1 broken record dropped with the rest of its "
                         "block (2 words).\r\nDevice:\r\n",
                         0),
            0u)
      << report;
  // 15 samples from the first block and one each from the second and third.
  EXPECT_NE(report.find("Total no. of samples: = 17\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("ID = 2200\t noSamples = 17\t freq = 10.00\t fullScale = 3300\r\n"),
            std::string::npos);
  EXPECT_NE(report.find("31.03.2024 - 14:16:45\r\n"), std::string::npos);
  // 13 + 7 + 30 + 6 + 2 words: the records before the erased words and before the broken one.
  EXPECT_EQ(fs::file_size(end.finished), 2u * 58);
}

TEST(MeasurementUpload, AfterStopABlockIsAnErrorAndTheFileSoFarIsReported) {
  TempFolder dir;
  UploadRig rig;
  ASSERT_TRUE(rig.upload.StartUpload(dir.str(), TestDevice(), 7));
  rig.Block(Words{0x2202, 1});
  // Stop does the closing work itself: by the time it returns the device has been told to stop,
  // the file is closed and the report is written.
  rig.upload.Stop(UploadEnd::Cancelled);
  EXPECT_EQ(rig.sent.back().second, 0x6001);
  EXPECT_TRUE(rig.shown.back().uploadEnded);
  EXPECT_EQ(rig.shown.back().report, dir.str() + "/7.txt");
  const std::string report = ReadAll(dir.str() + "/7.txt");
  EXPECT_EQ(report.rfind("Error! Upload incomplete: cancelled before the end of the log.\r\n", 0),
            0u);
  EXPECT_NE(report.find("Total no. of samples: = 1\r\n"), std::string::npos);
  // A block still on its way when the upload was stopped must not reach the closed file, so it
  // shows an error and progress stays at the 2 words counted before.
  rig.Block(Words{0x2202, 1});
  EXPECT_EQ(rig.LastStatus(), "Error Uploading Flash");
  EXPECT_EQ(rig.upload.UploadProgress(), 2u);
}

TEST(MeasurementUpload, AFileThatCannotBeCreatedSendsNothingAndSaysWhy) {
  TempFolder dir;
  fs::create_directories(dir.str());
  std::ofstream(dir.str() + "/plain") << "x";
  UploadRig rig;
  EXPECT_FALSE(rig.upload.StartUpload(dir.str() + "/plain", TestDevice(), 1));
  // The device must not start sending before there is a file to write to, so a failed Open leaves
  // the line silent.
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_EQ(rig.LastStatus(), "Error Uploading Flash");
  EXPECT_FALSE(rig.shown.back().problem.empty());
}

// Every way an upload falls short of the device's log: the end update and the report's first line
// say how, and the status is never success.
TEST(MeasurementUpload, AnUploadShortOfTheLogSaysHowInItsReport) {
  const Words long64 = Long(64);
  // In the first case 200 bytes make 100 words, of which two blocks bring 4, so 96 are missing. In
  // the last case all 4 words of the 8 bytes arrive, yet without the end block the upload still
  // counts as incomplete.
  const struct {
    const char* name;
    std::uint32_t sizeBytes;  // the size report, 0: none
    std::vector<Words> blocks;
    std::uint64_t silentMs;  // then the clock moves on and the upload is ticked; 0: the end block
    const char* incomplete;
  } cases[] = {
      {"blocks lost on the way",
       200,
       {Words{0x2202, 1}, Words{0x2202, 2}},
       0,
       "96 of the 100 words of the log never arrived"},
      {"the log ends inside a record",
       0,
       {Slice(long64, 0, 30)},
       0,
       "the log ended inside a record (30 words dropped)"},
      {"the end block never comes",
       8,
       {Words{0x2202, 1, 0x2202, 2}},
       kUploadSilenceMs + 1,
       "no answer from the device for 5 s before the end of the log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    UploadRig rig;
    // The size has to be known before the end is judged, as missing words are found by comparing
    // it with what arrived. Without a size report only the other two shortfalls can be noticed.
    if (c.sizeBytes != 0) rig.upload.OnSizeReport(c.sizeBytes);
    ASSERT_TRUE(rig.upload.StartUpload(dir.str(), TestDevice(), 9));
    for (const Words& b : c.blocks) rig.Block(b);
    if (c.silentMs == 0) {
      rig.Block(Words{});
    } else {
      // At exactly the limit the upload goes on; it takes one more millisecond, added below, for
      // the next Tick to give up.
      rig.clock.Advance(kUploadSilenceMs);
      rig.upload.Tick();
      EXPECT_TRUE(rig.upload.Uploading()) << "not before the stated silence";
      rig.clock.Advance(c.silentMs - kUploadSilenceMs);
      rig.upload.Tick();
      EXPECT_EQ(rig.sent.back().second, 0x6001) << "the device is told to stop";
    }
    const UploadUpdate& end = rig.shown.back();
    ASSERT_TRUE(end.uploadEnded);
    EXPECT_EQ(end.status, "Error Uploading Flash");
    EXPECT_EQ(end.incomplete, c.incomplete);
    // The text has to name both files and warn against erasing, because the flash then holds the
    // only complete copy of the log.
    EXPECT_EQ(end.detail, "Incomplete: " + std::string(c.incomplete) + ". What arrived: Saved to " +
                              dir.str() + "/9.mts, report " + dir.str() +
                              "/9.txt. The rest is only in the device's flash: do not delete it.");
    EXPECT_EQ(
        ReadAll(end.report)
            .rfind("Error! Upload incomplete: " + std::string(c.incomplete) + ".\r\nDevice:\r\n",
                   0),
        0u);
  }
}

TEST(MeasurementUpload, AnEmptyLogWritesNoFile) {
  TempFolder dir;
  {
    UploadRig rig;
    // A reported size of 0 settles the matter before anything starts: no file is made and no
    // command is sent.
    rig.upload.OnSizeReport(0);
    EXPECT_FALSE(rig.upload.StartUpload(dir.str(), TestDevice(), 5));
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_EQ(rig.LastStatus(), "The flash log is empty");
  }
  {
    // No size report: the end block with nothing before it says the same, and the file goes.
    UploadRig rig;
    ASSERT_TRUE(rig.upload.StartUpload(dir.str(), TestDevice(), 5));
    const std::uint16_t description[4] = {0x2200, 3300, 0x0A00, 1};
    rig.upload.OnChannelDescription(description);
    // Here the file already exists when the log turns out to be empty. A channel description alone
    // does not count as content, so the file is removed and no finished path is given.
    rig.Block(Words{});
    EXPECT_TRUE(rig.shown.back().uploadEnded);
    EXPECT_EQ(rig.shown.back().status, "The flash log is empty");
    EXPECT_TRUE(rig.shown.back().finished.empty());
  }
  // The folder may never have been made, and is_empty throws on a missing path, so existence is
  // tested first.
  EXPECT_TRUE(!fs::exists(dir.str()) || fs::is_empty(dir.str()));
}

TEST(MeasurementUpload, AnEraseThatFallsSilentFails) {
  UploadRig rig;
  rig.upload.OnSizeReport(1048576);
  rig.upload.StartErase();
  // 4096 of 1048576 bytes are done when the device falls silent, so the erase is still open when
  // Tick finds the time limit passed.
  rig.upload.OnEraseProgress(4096);
  rig.clock.Advance(kUploadSilenceMs + 1);
  rig.upload.Tick();
  EXPECT_EQ(rig.shown.back().status, "Error Deleting Flash");
  EXPECT_TRUE(rig.shown.back().eraseFailed);
  EXPECT_FALSE(rig.upload.Erasing());
  EXPECT_EQ(rig.shown.back().position, std::nullopt) << "the bar stays where the erase stopped";
}

// Progress reports add up: two of 524288 bytes reach the 1048576 bytes in use, and only then does
// the status turn to success. The bar counts words, so it ends at 524288.
TEST(MeasurementUpload, EraseCompletesWhenTheProgressReachesTheSizeInUse) {
  UploadRig rig;
  rig.upload.OnSizeReport(1048576);
  rig.upload.StartErase();
  EXPECT_EQ(rig.sent.back().second, 0x9000);
  EXPECT_EQ(rig.LastStatus(), "Deleting Flash...");
  rig.upload.OnEraseProgress(524288);
  EXPECT_EQ(rig.LastStatus(), "Deleting Flash...");
  rig.upload.OnEraseProgress(524288);
  EXPECT_EQ(rig.shown.back().status, "Success Deleting Flash");
  EXPECT_EQ(rig.shown.back().amountText, "1.0 MByte");
  EXPECT_EQ(rig.shown.back().position, 524288u);
}

// Cancel on the user-interface thread while the reader writes blocks: the file is never closed
// under the writer, and every block after the close is refused.
TEST(MeasurementUploadThreaded, StopWhileBlocksArrive) {
  TempFolder dir;
  std::atomic<int> errors{0};
  CMeasurementUpload upload([](std::uint16_t, std::uint16_t) {},
                            [&](const UploadUpdate& u) {
                              // Counts the refused blocks. The update that ends a cancelled upload
                              // can carry the same status and is left out. The counter is atomic
                              // because both threads can deliver updates.
                              errors += !u.uploadEnded && u.status == upload_text::kUploadError;
                            });
  ASSERT_TRUE(upload.StartUpload(dir.str(), TestDevice(), 1));
  // Holds Stop back until the first block has gone through, so the cancel meets an upload already
  // in progress.
  std::atomic<bool> started{false};
  std::thread reader([&] {
    const Words block = {0x2202, 1, 0x2302, 2};
    for (int i = 0; i < 20000; ++i) {
      upload.OnBlock(4, block.data());
      started = true;
    }
  });
  while (!started) std::this_thread::yield();
  upload.Stop(UploadEnd::Cancelled);
  // Only after the join are the refusals all counted and can no block still be on its way.
  reader.join();
  ReportData data;
  ASSERT_TRUE(ReadReportDataFromFile(dir.str() + "/1.mts", data));
  EXPECT_EQ(data.error, ReportError::None) << "no block was torn";
  // Each block holds two samples, so half the total is the number of blocks written. With the
  // refused ones it must come to 20000, or a block was lost or counted twice.
  EXPECT_EQ(data.totalSamples / 2 + errors.load(), 20000)
      << "every block was either written whole or refused";
}

// --- save ---

TEST(SaveMeasurementFile, ChannelsAndSamplesReadBackInTheReport) {
  TempFolder dir;
  CMeasure m;
  m.device = TestDevice();
  // Live descriptions carry the rate as a whole number.
  const std::uint16_t a[4] = {0x2200, 3300, 10, 1};
  const std::uint16_t b[4] = {0x2300, 100, 1, 6};
  m.DescribeChannel(a);
  m.DescribeChannel(b);
  for (int i = 0; i < 2500; ++i) m.AddSample(0x2200, static_cast<std::uint16_t>(i & 0xFFF));
  for (int i = 0; i < 3; ++i) m.AddSample(0x2300, 4095);
  // The file stores whole numbers for the full scale; the report below expects 3300, so the
  // fraction is cut off and not rounded up to 3301.
  m.Channels()[0]->fullScale = 3300.7f;
  const SaveOutcome out = SaveMeasurementFile(m, dir.str(), 0x10);
  ASSERT_TRUE(out.error.empty()) << out.error;
  EXPECT_EQ(out.samples, 2503);
  // A save must not leave the measurement suspended once it is done.
  EXPECT_FALSE(m.suspended.load());
  const std::string report = MakeUploadReport([&] {
    const std::string s = ReadAll(out.path);
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }());
  EXPECT_NE(report.find("ID = 2200\t noSamples = 2500\t freq = 10.00\t fullScale = 3300\r\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("ID = 2300\t noSamples = 3\t freq = 1.00\t fullScale = 100\r\n"),
            std::string::npos);
  EXPECT_NE(report.find("Total no. of samples: = 2503\r\n"), std::string::npos);
}

// The viewer, the export and the report date a saved file by its sequence record: the save writes
// when the recording began (its first stored sample), in GMT, before the samples.
TEST(SaveMeasurementFile, RecordsWhenTheRecordingBeganAsItsSequence) {
  TempFolder dir;
  CMeasure m;
  m.device = TestDevice();
  const std::uint16_t a[4] = {0x2200, 3300, 10, 1};
  m.DescribeChannel(a);
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The clock is read on both sides of the first sample, since the exact second of storing it is
  // unknown; the recorded start must lie between the two readings.
  const std::int64_t before = now();
  m.AddSample(0x2200, 1);
  const std::int64_t after = now();
  m.AddSample(0x2200, 2);
  // Saved much later (the name's time), the file still dates from the first sample.
  const SaveOutcome out =
      SaveMeasurementFile(m, dir.str(), static_cast<std::uint64_t>(after) + 7200);
  ASSERT_TRUE(out.error.empty()) << out.error;
  const std::string file = ReadAll(out.path);
  // Offsets are in words and doubled for bytes. With a single channel the sequence record follows
  // directly after the identification and that channel's description.
  const std::size_t at = 2 * (mts::kIdentificationWords + mts::kChannelWords);
  // Asserted before word() indexes the file, for it checks no range: one sequence and two samples
  // must be there.
  ASSERT_GE(file.size(), at + 2 * mts::kSequenceWords + 2 * 2 * mts::kSampleWords);
  const auto word = [&](std::size_t i) {
    // The bytes go through uint8_t first; where char is signed, a byte of 0x80 or more would
    // otherwise spread its sign over the high half of the word.
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(file[at + 2 * i]) |
                                      static_cast<std::uint8_t>(file[at + 2 * i + 1]) << 8);
  };
  EXPECT_EQ(word(0), 0x0604);
  const std::int64_t start = SequenceUnixSeconds({word(1), word(2), word(3)});
  EXPECT_GE(start, before);
  EXPECT_LE(start, after);
  EXPECT_EQ(word(4), 0x2202);  // the samples follow
  const std::string report = MakeUploadReport(std::vector<std::uint8_t>(file.begin(), file.end()));
  EXPECT_NE(report.find("No. of sequences: = 1\r\n"), std::string::npos) << report;
}

// The save runs off the user-interface thread while the device streams: it writes the store as it
// stood when it began, every sample in order, and the samples arriving meanwhile are all stored.
TEST(SaveMeasurementFile, SamplesArrivingWhileItRunsAreStoredNotLost) {
  TempFolder dir;
  CMeasure m;
  const std::uint16_t a[4] = {0x2200, 3300, 1000, 1};
  m.DescribeChannel(a);
  constexpr int kBefore = 300'000;
  constexpr int kDuring = 300'000;
  for (int i = 0; i < kBefore; ++i) m.AddSample(0x2200, static_cast<std::uint16_t>(i & 0xFFF));
  std::atomic<bool> saving{false};
  // Waits for the first progress call, so the first 300000 samples are stored before the save
  // begins and the others arrive while it runs. The join below relies on that call being made.
  std::thread device([&] {
    while (!saving) std::this_thread::yield();
    for (int i = kBefore; i < kBefore + kDuring; ++i)
      m.AddSample(0x2200, static_cast<std::uint16_t>(i & 0xFFF));
  });
  std::int64_t lastWritten = -1;
  std::int64_t lastTotal = -1;
  const SaveOutcome out =
      SaveMeasurementFile(m, TestDevice(), dir.str(), 0x12, [&](std::int64_t w, std::int64_t t) {
        saving = true;
        lastWritten = w;
        lastTotal = t;
        return true;
      });
  device.join();
  ASSERT_TRUE(out.error.empty()) << out.error;
  EXPECT_EQ(m.Channels()[0]->SampleCount(), kBefore + kDuring);
  // How many of the later samples were stored when the save took its count depends on timing, so
  // only the lower bound is fixed. The last progress call must agree with whatever count it was.
  EXPECT_GE(out.samples, kBefore);
  EXPECT_EQ(lastWritten, out.samples);
  EXPECT_EQ(lastTotal, out.samples);
  const std::string s = ReadAll(out.path);
  const std::size_t firstSample =
      2 * (mts::kIdentificationWords + mts::kChannelWords + mts::kSequenceWords);
  // Every sample takes 4 bytes, so an exact size rules out both a half-written sample and anything
  // appended after the count was taken.
  ASSERT_EQ(s.size(), firstSample + 4 * static_cast<std::size_t>(out.samples));
  std::int64_t wrong = 0;
  for (std::int64_t i = 0; i < out.samples; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + firstSample + 4 * i);
    // Sample i was stored as i & 0xFFF, so each place in the file has one right value and a lost,
    // doubled or swapped sample shows. Mismatches are summed and checked once instead of asserting
    // for every sample.
    wrong += (p[0] | p[1] << 8) != 0x2202 || (p[2] | p[3] << 8) != (i & 0xFFF);
  }
  EXPECT_EQ(wrong, 0);
}

TEST(SaveMeasurementFile, ProgressCanStopIt) {
  TempFolder dir;
  CMeasure m;
  const std::uint16_t a[4] = {0x2200, 3300, 1000, 1};
  m.DescribeChannel(a);
  for (int i = 0; i < 100'000; ++i) m.AddSample(0x2200, 1);
  // Returns true only while nothing has been written, so the first call that reports samples
  // cancels the save. The count must then be below the total, which shows that it stopped partway.
  const SaveOutcome out = SaveMeasurementFile(m, TestDevice(), dir.str(), 0x13,
                                              [](std::int64_t w, std::int64_t) { return w == 0; });
  EXPECT_EQ(out.error, kSaveCancelled);
  EXPECT_LT(out.samples, 100'000);
}

TEST(SaveMeasurementFile, AChannelOutOfMemoryIsWrittenWithoutSamples) {
  TempFolder dir;
  CMeasure m;
  // Has to be set before the channel is described, since that is when its first block would be
  // allocated.
  CMeasureChannel::FailBlockAllocationsForTest(1);
  const std::uint16_t a[4] = {0x2200, 10, 0x0100, 1};
  m.DescribeChannel(a);
  // The channel must exist even when its first block cannot: its description is what is saved.
  ASSERT_EQ(m.ChannelCount(), 1u);
  // Adding to a channel without storage must do no harm: the sample is dropped, and the save still
  // succeeds with a count of 0.
  m.AddSample(0x2200, 5);
  const SaveOutcome out = SaveMeasurementFile(m, dir.str(), 0x11);
  ASSERT_TRUE(out.error.empty()) << out.error;
  const std::string s = ReadAll(out.path);
  const std::string report = MakeUploadReport(std::vector<std::uint8_t>(s.begin(), s.end()));
  EXPECT_NE(report.find("ID = 2200\t noSamples = 0\t"), std::string::npos) << report;
}

}  // namespace
}  // namespace quorvel
