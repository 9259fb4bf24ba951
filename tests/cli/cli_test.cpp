// Runs the built quorvelctl against simulated devices and checks what a user gets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chart/ChannelCatalogue.h"
#include "cli/CtlProcess.h"
#include "sim/SimDevice.h"

namespace quorvel {
namespace {

using testing::CtlRun;

// Runs the program through the shell with standard error merged into standard output and judges it
// by its text and exit code. The info and error tests need nothing more. The monitor test has the
// program write a CSV file, takes its rows apart with SplitCsv and holds them against a simulated
// device created in the test itself, of which only the channel list is used: names, units, rates
// and full scales.
CtlRun RunCtl(const std::string& args) {
  return testing::RunCapturing(testing::CtlProgram() + " " + args + " 2>&1");
}

std::vector<std::string> SplitCsv(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, ',')) cells.push_back(cell);
  // getline gives no cell after a final comma, so "1.0,5," would come out as two cells. The
  // missing empty one is added here, or a row whose last channel has no sample would seem too
  // short.
  if (!line.empty() && line.back() == ',') cells.emplace_back();
  return cells;
}

TEST(Quorvelctl, InfoShowsTheVoqAndItsFrontEnd) {
  const CtlRun r = RunCtl("--simulate voq info");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Device:        VOQ\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Serial no.:"), std::string::npos);
  EXPECT_NE(r.out.find("Controller ID:"), std::string::npos);
  EXPECT_EQ(r.out.find("FF.FF.FF"), std::string::npos) << "controller id not answered";
  EXPECT_NE(r.out.find("Front end:     VOQ Frontend"), std::string::npos) << r.out;
}

TEST(Quorvelctl, MonitorWritesEveryChannelAtItsRateInsideFullScale) {
  // Named by process: test runs of several checkouts share the temporary folder.
  const std::string csv = ::testing::TempDir() + "/monitor-" + std::to_string(getpid()) + ".csv";
  // Must agree with the --seconds given to the program in the next line.
  const double seconds = 3;
  const CtlRun r = RunCtl("--simulate pm monitor --seconds 3 --csv " + csv);
  ASSERT_EQ(r.exitCode, 0) << r.out;

  // Declared before the device that is given it, so it is destroyed after it.
  ManualClock clock;
  const auto device = MakeSimDevice(SimFamily::PalvaMotion, clock);
  // Keyed by the column heading as the CSV has it, name and unit. Channels with a rate of 0 are
  // left out; they get no column, and the rate is a divisor further down.
  std::map<std::string, SimChannel> byHeader;
  for (const SimChannel& c : device->Channels())
    if (c.rate > 0)
      byHeader[std::string(ChannelName(c.id)) + " [" + std::string(UnitText(c.unit)) + "]"] = c;

  std::ifstream in(csv);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const std::vector<std::string> header = SplitCsv(line);
  ASSERT_EQ(header.front(), "time [s]");
  // One column more than there are channels, for the time.
  ASSERT_EQ(header.size(), byHeader.size() + 1) << line;
  std::vector<int> counts(header.size(), 0);
  double lastTime = -1;
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = SplitCsv(line);
    ASSERT_EQ(cells.size(), header.size()) << line;
    const double t = std::stod(cells[0]);
    ASSERT_GT(t, lastTime) << "rows out of time order";
    lastTime = t;
    for (std::size_t i = 1; i < cells.size(); ++i) {
      // A row holds values only for the channels sampled at that time; an empty cell is no sample
      // and must not be counted.
      if (cells[i].empty()) continue;
      ++counts[i];
      const double v = std::stod(cells[i]);
      const SimChannel& c = byHeader.at(header[i]);
      EXPECT_GE(v, 0.0) << header[i];
      // The factor leaves 0.01 % above full scale for rounding in the printed value.
      EXPECT_LE(v, c.fullScale * 1.0001) << header[i];
    }
  }
  // The device runs on the wall clock, so what 3 s yield depends on the machine's load; the rates
  // decide the shares: every channel covers the same span, give or take a sample.
  std::vector<double> spans;
  // Samples divided by rate give the seconds covered: 300 samples at 100 per second are 3 s.
  for (std::size_t i = 1; i < header.size(); ++i)
    spans.push_back(counts[i] / byHeader.at(header[i]).rate);
  // The median is found in a copy, because nth_element reorders it and 'spans' must stay in column
  // order for the comparison below.
  std::vector<double> sorted = spans;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double span = sorted[sorted.size() / 2];
  EXPECT_GT(span, seconds / 2);
  for (std::size_t i = 1; i < header.size(); ++i) {
    const double rate = byHeader.at(header[i]).rate;
    // With a span of 3 s and a rate of 10, a channel may be off by 0.15 + 0.1 = 0.25 s. The second
    // term is one sample, which weighs most for slow channels.
    EXPECT_NEAR(spans[i - 1], span, span * 0.05 + 1 / rate) << header[i];
  }
  std::remove(csv.c_str());
}

TEST(Quorvelctl, ErrorsAreOneLineWithNonZeroExit) {
  for (const char* args : {"--simulate nope info", "frobnicate", "monitor --seconds -1",
                           "--simulate pm monitor --csv"}) {
    const CtlRun r = RunCtl(args);
    EXPECT_NE(r.exitCode, 0) << args;
    // Both streams are in 'out', so one newline means the message is all that was printed.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << args << ": " << r.out;
    EXPECT_EQ(r.out.rfind("quorvelctl: ", 0), 0u) << r.out;
  }
}

}  // namespace
}  // namespace quorvel
