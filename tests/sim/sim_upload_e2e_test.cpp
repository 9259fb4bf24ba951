// The flash-log upload of every simulated family through the real link into a measurement file and
// its report, on a stepped clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "link/UsbLink.h"
#include "measure/MeasurementUpload.h"
#include "sim/SimBackend.h"
#include "support/FakeDocumentHost.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

struct UploadBench {
  explicit UploadBench(SimFamily family, SimOptions options = {})
      : backend(family, clock, options) {
    link.SetManualStepping(true);
    link.SetUploadSink(&upload);
  }
  ~UploadBench() { link.SetUploadSink(nullptr); }

  // Receive steps until 'done' or 'ms' of simulated time passed; returns the time taken.
  template <class Done>
  std::uint64_t RunUntil(Done done, std::uint64_t ms) {
    const std::uint64_t start = clock.NowMs();
    while (!done() && clock.NowMs() - start < ms)
      if (link.Device() == nullptr || !link.ReceiveStep()) clock.Advance(1);
    return clock.NowMs() - start;
  }

  ManualClock clock{1000};
  SimBackend backend;
  testing::FakeDocumentHost host;
  InlineExecutor ui;
  CUsbLink link{backend, host, ui, clock};
  std::vector<UploadUpdate> shown;
  CMeasurementUpload upload{[this](std::uint16_t w0, std::uint16_t w1) { link.Send(w0, w1); },
                            [this](const UploadUpdate& u) { shown.push_back(u); }, clock};
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SimUpload, EveryFamilyUploadsItsLogIntoAFileWhoseReportListsIt) {
  const fs::path dir = fs::path(::testing::TempDir()) / "sim_upload";
  fs::remove_all(dir);
  const SimOptions options{.flashSequences = 3, .flashSamplesPerChannel = 200};
  for (SimFamily family : {SimFamily::PalvaMotion, SimFamily::BiocideSensor, SimFamily::VOQ,
                           SimFamily::VOQLight, SimFamily::VOQAtmos}) {
    SCOPED_TRACE(SimFamilyKey(family));
    UploadBench b(family, options);
    ASSERT_TRUE(b.link.Poll());
    b.upload.Open();
    b.RunUntil([&] { return b.upload.FlashBytesUsed() != 0; }, 100);
    const std::uint32_t bytes = b.upload.FlashBytesUsed();
    ASSERT_EQ(bytes, 2u * 3 * (4 + 3 * 200 * 2));

    ASSERT_TRUE(b.upload.StartUpload(dir.string(), b.link.CurrentDocument()->device, 0x1000));
    const std::uint64_t ms =
        b.RunUntil([&] { return !b.shown.empty() && b.shown.back().uploadEnded; }, 10000);
    ASSERT_EQ(b.shown.back().status, "Success Uploading Flash");
    EXPECT_EQ(b.upload.UploadProgress(), bytes / 2);
    // One block of at most 30 words per 1 ms frame: a full-speed interrupt pipe's pace.
    EXPECT_GE(ms, bytes / 60);

    const std::string report = ReadAll(b.shown.back().report);
    EXPECT_EQ(report.rfind("Device:\r\n", 0), 0u) << report;
    EXPECT_NE(report.find("Total no. of samples: = 1800\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("No. of sequences: = 3\r\n"), std::string::npos);
    std::size_t channels = 0;
    for (std::size_t at = report.find("\t noSamples = 600\t freq = 1.00\t");
         at != std::string::npos; at = report.find("\t noSamples = 600\t freq = 1.00\t", at + 1))
      ++channels;
    EXPECT_EQ(channels, 3u) << report;
    EXPECT_NE(report.find("Date/Time of Sequences (GMT):\r\n01.03.2026 - 08:00:00\r\n"
                          "02.03.2026 - 08:07:01\r\n03.03.2026 - 08:14:02\r\n"),
              std::string::npos)
        << report;
    fs::remove_all(dir);
  }
}

// The uploaded file as a list of records (word 0 of each), or empty when it does not frame.
std::vector<std::uint16_t> RecordHeads(const std::string& path) {
  const std::string bytes = ReadAll(path);
  std::vector<std::uint16_t> heads;
  for (std::size_t at = 0; at + 2 <= bytes.size();) {
    const auto w0 = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                               static_cast<std::uint8_t>(bytes[at + 1]) << 8);
    const std::size_t length = w0 & 0xFF;
    if (length < 2 || length > 64 || at + 2 * length > bytes.size()) return {};
    heads.push_back(w0);
    at += 2 * length;
  }
  return heads;
}

// A device that streams its log cuts blocks wherever they fall, and a 64-word record spans three
// blocks of 30: every record arrives whole and in order, and the rest of the log stays framed.
TEST(SimUpload, RecordsCutByBlocksArriveWhole) {
  const fs::path dir = fs::path(::testing::TempDir()) / "sim_upload_cut";
  for (const bool wholeRecords : {false, true}) {
    SCOPED_TRACE(wholeRecords ? "blocks of whole records" : "blocks cut through records");
    fs::remove_all(dir);
    UploadBench b(SimFamily::VOQ, SimOptions{.flashSequences = 3,
                                             .flashSamplesPerChannel = 200,
                                             .flashEventRecordWords = 64});
    b.backend.WithDevice([&](SimDevice& d) { d.Faults().uploadWholeRecords = wholeRecords; });
    ASSERT_TRUE(b.link.Poll());
    b.upload.Open();
    b.RunUntil([&] { return b.upload.FlashBytesUsed() != 0; }, 100);
    const std::uint32_t bytes = b.upload.FlashBytesUsed();
    ASSERT_EQ(bytes, 2u * 3 * (4 + 64 + 3 * 200 * 2));
    ASSERT_TRUE(b.upload.StartUpload(dir.string(), b.link.CurrentDocument()->device, 0x2000));
    b.RunUntil([&] { return !b.shown.empty() && b.shown.back().uploadEnded; }, 10000);
    ASSERT_TRUE(b.shown.back().uploadEnded);
    EXPECT_EQ(b.shown.back().status, "Success Uploading Flash");

    const std::string file = b.shown.back().finished;
    EXPECT_EQ(fs::file_size(file), 2u * (13 + 3 * 7) + bytes);
    const std::vector<std::uint16_t> heads = RecordHeads(file);
    ASSERT_EQ(heads.size(), 1u + 3 + 3 * (2 + 3 * 200));
    // Each sequence: its record, the 64-word event, then the samples.
    for (int s = 0; s < 3; ++s) {
      EXPECT_EQ(heads[4 + s * 602], 0x0604);
      EXPECT_EQ(heads[5 + s * 602], 0x0E40);
    }
    const std::string report = ReadAll(b.shown.back().report);
    EXPECT_EQ(report.rfind("Device:\r\n", 0), 0u) << report;
    EXPECT_NE(report.find("Total no. of samples: = 1803\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("No. of sequences: = 3\r\n"), std::string::npos);
  }
  fs::remove_all(dir);
}

// A flipped bit in a length byte: the block's rest is lost, the upload says so and so does the
// report, in a line of its own; the records after it are still copied.
TEST(SimUpload, ABrokenRecordLeavesTheUploadIncomplete) {
  const fs::path dir = fs::path(::testing::TempDir()) / "sim_upload_broken";
  fs::remove_all(dir);
  UploadBench b(SimFamily::VOQ, SimOptions{.flashSequences = 3, .flashSamplesPerChannel = 200});
  b.backend.WithDevice([](SimDevice& d) {
    d.Faults().uploadWholeRecords = true;
    d.Faults().uploadBrokenRecord = 40;
  });
  ASSERT_TRUE(b.link.Poll());
  b.upload.Open();
  b.RunUntil([&] { return b.upload.FlashBytesUsed() != 0; }, 100);
  ASSERT_TRUE(b.upload.StartUpload(dir.string(), b.link.CurrentDocument()->device, 0x3000));
  b.RunUntil([&] { return !b.shown.empty() && b.shown.back().uploadEnded; }, 10000);
  ASSERT_TRUE(b.shown.back().uploadEnded);
  EXPECT_EQ(b.shown.back().status, "Error Uploading Flash");
  const std::string report = ReadAll(b.shown.back().report);
  EXPECT_EQ(report.rfind("Error! Upload incomplete: 1 broken record dropped", 0), 0u) << report;
  EXPECT_NE(report.find("\r\nDevice:\r\n"), std::string::npos);
  // The broken record and those after it in its block are lost (2 words each); the rest is there.
  const std::size_t open = report.find(" (");
  ASSERT_NE(open, std::string::npos) << report;
  const int dropped = std::atoi(report.c_str() + open + 2);
  EXPECT_GT(dropped, 0);
  EXPECT_LE(dropped, 30);
  EXPECT_NE(report.find("Total no. of samples: = " + std::to_string(1800 - dropped / 2) + "\r\n"),
            std::string::npos)
      << report;
  fs::remove_all(dir);
}

// The end block is lost: the stated silence ends the upload with the whole log in the file,
// marked incomplete, and the device told to stop.
TEST(SimUpload, ALostEndBlockEndsTheUploadAfterTheSilence) {
  const fs::path dir = fs::path(::testing::TempDir()) / "sim_upload_lost_end";
  fs::remove_all(dir);
  UploadBench b(SimFamily::PalvaMotion);
  b.backend.WithDevice([](SimDevice& d) { d.Faults().uploadLosesEndBlock = true; });
  ASSERT_TRUE(b.link.Poll());
  b.upload.Open();
  b.RunUntil([&] { return b.upload.FlashBytesUsed() != 0; }, 100);
  ASSERT_TRUE(b.upload.StartUpload(dir.string(), b.link.CurrentDocument()->device, 0x4000));
  const std::uint64_t ms = b.RunUntil(
      [&] {
        b.upload.Tick();
        return !b.shown.empty() && b.shown.back().uploadEnded;
      },
      20000);
  ASSERT_TRUE(b.shown.back().uploadEnded);
  EXPECT_GT(ms, kUploadSilenceMs);
  EXPECT_EQ(b.shown.back().incomplete,
            "no answer from the device for 5 s before the end of the log");
  EXPECT_EQ(b.upload.UploadProgress(), b.upload.FlashBytesUsed() / 2) << "every block came";
  EXPECT_NE(ReadAll(b.shown.back().report).find("Total no. of samples: = 1800\r\n"),
            std::string::npos);
  fs::remove_all(dir);
}

TEST(SimUpload, EraseProgressEndsInSuccessAndEmptiesTheLog) {
  UploadBench b(SimFamily::VOQ, SimOptions{.flashSequences = 3, .flashSamplesPerChannel = 2000});
  ASSERT_TRUE(b.link.Poll());
  b.upload.Open();
  b.RunUntil([&] { return b.upload.FlashBytesUsed() != 0; }, 100);
  b.upload.StartErase();
  b.RunUntil([&] { return !b.shown.empty() && b.shown.back().eraseEnded; }, 5000);
  EXPECT_EQ(b.shown.back().status, "Success Deleting Flash");
  EXPECT_EQ(b.shown.back().amountText, FormatMByte(b.upload.FlashBytesUsed()));
  b.upload.Open();
  b.RunUntil([&] { return b.shown.back().sizeText == "0.0 MByte"; }, 100);
  EXPECT_EQ(b.shown.back().sizeText, "0.0 MByte");
}

}  // namespace
}  // namespace quorvel
