// The flash-log upload of every simulated family through the real link into a measurement file and
// its report, on a stepped clock.
#include <gtest/gtest.h>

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
                            [this](const UploadUpdate& u) { shown.push_back(u); }};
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
