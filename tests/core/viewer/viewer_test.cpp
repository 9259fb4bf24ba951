#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "../chart/RecordingCanvas.h"
#include "measure/MeasurementExport.h"
#include "measure/MeasurementFile.h"
#include "text/NumberText.h"
#include "viewer/MeasurementIndex.h"
#include "viewer/ViewerChart.h"

namespace quorvel {
namespace {

// A measurement file put together record by record, remembering every sample's time and value.
struct TestFile {
  struct Sample {
    double t;
    std::uint16_t raw;
  };
  std::vector<std::uint16_t> words;
  std::vector<std::vector<Sample>> samples;  // per channel, in file order
  std::vector<std::uint16_t> ids;
  std::vector<float> rates;
  std::vector<std::int64_t> next;  // per channel: sample number in the sequence
  double sequenceStart = 0;
  std::int64_t origin = -1;

  void Ident(std::uint16_t type) {
    DeviceInfo d;
    d.deviceType = type;
    const auto r = IdentificationRecord(d);
    words.insert(words.end(), r.begin(), r.end());
  }
  void Channel(std::uint16_t id, std::uint16_t fullScale, float rate) {
    const auto r = ChannelRecord(id, fullScale, rate, 1);
    words.insert(words.end(), r.begin(), r.end());
    ids.push_back(id);
    rates.push_back(rate);
    samples.emplace_back();
    next.push_back(0);
  }
  // 2026-03-dd hh:mm:ss GMT.
  void Sequence(int day, int hour, int minute, int second) {
    const ReportSequence s{static_cast<std::uint16_t>(26 | 3 << 8),
                           static_cast<std::uint16_t>(day | hour << 8),
                           static_cast<std::uint16_t>(minute | second << 8)};
    words.insert(words.end(), {0x0604, s.word1, s.word2, s.word3});
    const std::int64_t at = SequenceUnixSeconds(s);
    if (origin < 0) origin = at;
    sequenceStart = static_cast<double>(at - origin);
    std::fill(next.begin(), next.end(), 0);
  }
  void Add(std::size_t channel, std::uint16_t raw) {
    words.insert(words.end(), {static_cast<std::uint16_t>(ids[channel] | 2), raw});
    samples[channel].push_back(
        {sequenceStart + static_cast<double>(next[channel]++) / rates[channel], raw});
  }
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> b;
    for (std::uint16_t w : words) {
      b.push_back(static_cast<std::uint8_t>(w));
      b.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return b;
  }
};

std::uint16_t Noise(std::uint32_t& state) {
  state = state * 1664525U + 1013904223U;
  return static_cast<std::uint16_t>(1000 + (state >> 20) % 2000);
}

// A fast channel (100/s) and a slow one (1/s) whose records lie far apart, in two sequences ten
// minutes apart, with a spike in each channel.
TestFile TwoRates() {
  TestFile f;
  f.Ident(3);
  f.Channel(0x2200, 3300, 100.0F);
  f.Channel(0x2900, 6000, 1.0F);
  std::uint32_t state = 7;
  f.Sequence(1, 22, 0, 0);
  for (int k = 0; k < 20000; ++k) {
    f.Add(0, k == 12345 ? 4095 : Noise(state));
    if (k % 100 == 0) f.Add(1, k == 5000 ? 0 : Noise(state));
  }
  f.Sequence(1, 22, 10, 0);
  for (int k = 0; k < 30007; ++k) {
    f.Add(0, Noise(state));
    if (k % 100 == 0) f.Add(1, Noise(state));
  }
  return f;
}

struct ViewCase {
  const char* name;
  double from, to;
  int columns;
};

// Every sample lies within its column's stroke; no stroke reaches beyond the samples of its own
// and its neighbouring columns; columns far from any sample stay empty.
TEST(MeasurementIndex, ColumnRangesKeepEverySampleAndInventNothing) {
  const TestFile f = TwoRates();
  const auto bytes = f.Bytes();
  const CMeasurementIndex index(bytes);
  ASSERT_EQ(index.Channels().size(), 2u);
  const ViewCase cases[] = {
      {"whole file", index.TimeStart(), index.TimeEnd(), 1920},
      {"first sequence", 0, 200, 1920},
      {"across the gap", 150, 650, 700},
      {"a few samples a column", 10, 40, 1920},
      {"finer than the samples", 99.5, 101.5, 1920},
      {"odd width", 3.3, 777.7, 7},
  };
  for (const ViewCase& c : cases) {
    for (std::size_t ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE(std::string(c.name) + " channel " + std::to_string(ch));
      std::vector<ColumnRange> ranges;
      index.ColumnRanges(index.Channels()[ch], c.from, c.to, c.columns, ranges);
      ASSERT_EQ(ranges.size(), static_cast<std::size_t>(c.columns));
      const double width = (c.to - c.from) / c.columns;
      std::vector<ColumnRange> truth(static_cast<std::size_t>(c.columns) + 2);
      for (const auto& s : f.samples[ch]) {
        const double col = std::floor((s.t - c.from) / width);
        if (col < -1 || col > c.columns) continue;
        truth[static_cast<std::size_t>(col + 1)].Add(s.raw, s.raw);
        if (col < 0 || col >= c.columns) continue;
        const ColumnRange& r = ranges[static_cast<std::size_t>(col)];
        ASSERT_TRUE(r.any && r.low <= s.raw && s.raw <= r.high) << "sample at " << s.t;
      }
      for (int col = 0; col < c.columns; ++col) {
        ColumnRange near;
        for (int n = col; n <= col + 2; ++n) {
          const ColumnRange& t = truth[static_cast<std::size_t>(n)];
          if (t.any) near.Add(t.low, t.high);
        }
        const ColumnRange& r = ranges[static_cast<std::size_t>(col)];
        ASSERT_EQ(r.any, r.any && near.any) << "column " << col;
        if (r.any) {
          EXPECT_GE(r.low, near.low) << "column " << col;
          EXPECT_LE(r.high, near.high) << "column " << col;
        }
      }
    }
  }
}

TEST(MeasurementIndex, ASingleSpikeSurvivesTheWholeFileOnOnePixelWidth) {
  const TestFile f = TwoRates();
  const auto bytes = f.Bytes();
  const CMeasurementIndex index(bytes);
  std::vector<ColumnRange> ranges;
  index.ColumnRanges(index.Channels()[0], index.TimeStart(), index.TimeEnd(), 1920, ranges);
  const auto top = std::max_element(ranges.begin(), ranges.end(),
                                    [](auto& a, auto& b) { return a.high < b.high; });
  EXPECT_EQ(top->high, 4095);
  index.ColumnRanges(index.Channels()[1], index.TimeStart(), index.TimeEnd(), 1, ranges);
  EXPECT_EQ(ranges[0].low, 0);
}

TEST(MeasurementIndex, SequencesTimesAndCountsFollowTheFile) {
  const TestFile f = TwoRates();
  const auto bytes = f.Bytes();
  const CMeasurementIndex index(bytes);
  ASSERT_EQ(index.Sequences().size(), 2u);
  EXPECT_EQ(index.Sequences()[1].start, 600.0);
  EXPECT_EQ(FormatSequenceTime(index.Sequences()[1].words), "01.03.2026 - 22:10:00");
  EXPECT_EQ(index.Channels()[0].samples, 50007);
  EXPECT_EQ(index.Channels()[1].samples, 501);
  ASSERT_EQ(index.Channels()[0].segments.size(), 2u);
  EXPECT_EQ(index.TimeStart(), 0.0);
  EXPECT_DOUBLE_EQ(index.TimeEnd(), 600 + 301.0);  // the slow channel's last second
  EXPECT_EQ(index.Report().error, ReportError::None);
  EXPECT_EQ(index.StopOffset(), bytes.size());
  EXPECT_EQ(FormatViewerClock(index, 600.25, 2), "22:10:00.25");
  EXPECT_EQ(FormatViewerDate(index, 7200.0), "02.03.2026");
}

TEST(MeasurementIndex, SampleAtFindsTheNearestSampleAndNothingInAGap) {
  const TestFile f = TwoRates();
  const auto bytes = f.Bytes();
  const CMeasurementIndex index(bytes);
  const ViewerChannel& fast = index.Channels()[0];
  for (std::size_t k :
       {std::size_t{0}, std::size_t{12345}, std::size_t{20000}, std::size_t{50006}}) {
    const auto& s = f.samples[0][k];
    EXPECT_EQ(index.SampleAt(fast, s.t + 0.004, 0.005), s.raw) << k;
  }
  EXPECT_EQ(index.SampleAt(fast, 400.0, 0.5), std::nullopt);  // between the sequences
  const ViewerChannel& slow = index.Channels()[1];
  EXPECT_EQ(index.SampleAt(slow, 50.2, 0.5), f.samples[1][50].raw);
}

TEST(MeasurementIndex, BrokenFilesKeepWhatWasReadAndSayWhereReadingStopped) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> tail;
    bool cutLastByte;
    ReportError error;
  };
  const Case cases[] = {
      {"length byte 0x41", {0x2241, 0, 0x2202, 7}, false, ReportError::BrokenRecord},
      {"file ends inside a record", {0x2204, 1, 2}, false, ReportError::BrokenFile},
      {"odd byte at the end", {0x2202, 9}, true, ReportError::BrokenFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFile f;
    f.Ident(1);
    f.Channel(0x2200, 3300, 10.0F);
    f.Sequence(2, 1, 0, 0);
    for (int k = 0; k < 1000; ++k) f.Add(0, static_cast<std::uint16_t>(k));
    const std::size_t good = f.words.size() * 2;
    f.words.insert(f.words.end(), c.tail.begin(), c.tail.end());
    auto bytes = f.Bytes();
    std::size_t stop = good;
    if (c.cutLastByte) {
      bytes.pop_back();
      stop = bytes.size() - 3;
    }
    const CMeasurementIndex index(bytes);
    EXPECT_EQ(index.Report().error, c.error);
    EXPECT_EQ(index.StopOffset(), stop);
    EXPECT_EQ(index.Channels()[0].samples, 1000);
    EXPECT_EQ(index.SampleAt(index.Channels()[0], 99.9, 0.01), 999);
  }
}

TEST(MeasurementIndex, EmptyAndHeaderOnlyFilesHaveNoTime) {
  const std::vector<std::uint8_t> none;
  const CMeasurementIndex empty(none);
  EXPECT_TRUE(empty.Channels().empty());
  EXPECT_EQ(empty.TimeEnd(), 0.0);
  TestFile f;
  f.Channel(0x2200, 3300, 0.0F);  // a rate of 0 counts as 1/s
  const auto bytes = f.Bytes();
  const CMeasurementIndex index(bytes);
  std::vector<ColumnRange> ranges;
  index.ColumnRanges(index.Channels()[0], 0, 1, 10, ranges);
  EXPECT_TRUE(std::none_of(ranges.begin(), ranges.end(), [](auto& r) { return r.any; }));
  EXPECT_EQ(index.Channels()[0].rate, 1.0F);
}

// --- the chart ---

class ViewerChartTest : public ::testing::Test {
 protected:
  ViewerChartTest()
      : file(TwoRates()),
        bytes(file.Bytes()),
        index(bytes),
        chart(index, ViewerLayoutFor(index, 0), 3) {
    chart.LayoutChart({0, 0, 80 + 1920, 700});
  }
  TestFile file;
  std::vector<std::uint8_t> bytes;
  CMeasurementIndex index;
  CViewerChart chart;
};

TEST_F(ViewerChartTest, TheLayoutFollowsTheIdentificationOrIsTheDefault) {
  EXPECT_EQ(chart.Layout().name, 'D');  // VOQ, development
  TestFile bare;
  bare.Channel(0x2200, 3300, 1.0F);
  const auto b = bare.Bytes();
  EXPECT_EQ(ViewerLayoutFor(CMeasurementIndex(b), 0).name, 'A');
}

TEST_F(ViewerChartTest, ZoomKeepsTheAnchorPanStopsAtTheEndsFitAllShowsEverything) {
  const int anchorX = 80 + 500;
  const double anchor = chart.TimeAtX(anchorX);
  chart.Zoom(8.0, anchorX);
  EXPECT_NEAR(chart.TimeAtX(anchorX), anchor, 1e-6);
  EXPECT_NEAR(chart.Range().Width(), chart.FullRange().Width() / 8, 1e-9);
  chart.Pan(-1e6);
  EXPECT_EQ(chart.Range().from, chart.FullRange().from);
  chart.Pan(1e6);
  EXPECT_EQ(chart.Range().to, chart.FullRange().to);
  for (int i = 0; i < 60; ++i) chart.Zoom(2.0, anchorX);
  EXPECT_NEAR(chart.Range().Width(), CViewerChart::kMinSamplesVisible / 100.0, 1e-9);
  chart.Zoom(1e-3, anchorX);
  chart.Zoom(1e-3, anchorX);
  EXPECT_EQ(chart.Range(), chart.FullRange());
  chart.Zoom(4.0, anchorX);
  chart.FitAll();
  EXPECT_EQ(chart.Range(), chart.FullRange());
}

TEST_F(ViewerChartTest, CursorShowsTheTimeAndEveryChannelsValue) {
  chart.SetRange({120, 139.2});  // one fast sample a column
  const auto& s = file.samples[0][12345];
  chart.SetCursorX(static_cast<int>(std::lround(chart.XOfTime(s.t))));
  ASSERT_TRUE(chart.CursorTime().has_value());
  const auto values = chart.CursorValues();
  ASSERT_EQ(values.size(), 2u);
  // W. Level has no plot in layout D: the device's unit and full scale.
  EXPECT_EQ(values[0].text, FormatAxisValue(3300.0 * 4095 / 4095, 0) + " mV");
  // Mot I is shown stepped up to volts; its nearest sample is the one at 123 s.
  EXPECT_EQ(values[1].text, FormatAxisValue(6.0 * file.samples[1][123].raw / 4095, 2) + " V");
  test::RecordingCanvas canvas;
  chart.Draw(canvas);
  EXPECT_NE(canvas.FindText(FormatViewerClock(index, *chart.CursorTime(), 3)), nullptr);
  chart.SetCursorX(std::nullopt);
  EXPECT_FALSE(chart.CursorTime().has_value());
}

TEST(ViewerChart, YearsOfSamplesDrawABoundedAxisAndARateNoDeviceSendsIsRefused) {
  TestFile f;
  f.Ident(3);
  f.Channel(0x2200, 3300, 0.001F);  // the slowest rate taken: 1e6 samples are 31 years
  f.Channel(0x2300, 3300, 1e-10F);  // one sample every 317 years
  f.Sequence(1, 0, 0, 0);
  for (int k = 0; k < 1000000; ++k) f.Add(k % 50 == 0 ? 1 : 0, 100);
  const auto bytes = f.Bytes();
  const CMeasurementIndex index(bytes);
  ASSERT_EQ(index.Channels().size(), 1u);
  ASSERT_EQ(index.RefusedRates().size(), 1u);
  EXPECT_EQ(index.RefusedRates()[0].id, 0x2300);
  EXPECT_NEAR(index.TimeEnd(), 980000.0 / 0.001, 1e3);
  CViewerChart chart(index, ViewerLayoutFor(index, 0), 3);
  chart.LayoutChart({0, 0, 80 + 1920, 700});
  test::RecordingCanvas canvas;
  chart.Draw(canvas);
  const auto ticks = std::count_if(canvas.lines.begin(), canvas.lines.end(), [](const auto& l) {
    return l.from.x == l.to.x && l.to.y - l.from.y == 4;
  });
  EXPECT_GT(ticks, 2);
  EXPECT_LE(ticks, 1920 / 10);
}

TEST_F(ViewerChartTest, DrawMarksSequencesAndKeepsCurvesInThePlotColumn) {
  test::RecordingCanvas canvas;
  chart.Draw(canvas);
  EXPECT_NE(canvas.FindText("01.03.2026 - 22:00:00"), nullptr);
  EXPECT_NE(canvas.FindText("01.03.2026 - 22:10:00"), nullptr);
  EXPECT_NE(canvas.FindText("01.03.2026"), nullptr);
  const ChartRect column = chart.PlotColumn();
  for (const auto& line : canvas.lines) {
    if (line.colour == Rgb{0x00, 0x00, 0xFF}) {  // MotI's curve
      EXPECT_GE(line.from.x, column.left);
      EXPECT_LT(line.from.x, column.right);
    }
  }
}

TEST(MeasurementExport, OnlyTheVisibleRangeIsWritten) {
  const TestFile f = TwoRates();
  const auto bytes = f.Bytes();
  std::ostringstream all, part;
  const ExportOutcome whole = ExportMeasurementCsv(bytes, all);
  const ExportOutcome some = ExportMeasurementCsv(bytes, part, 600.0, 610.0);
  EXPECT_EQ(whole.samples, 50007 + 501);
  EXPECT_EQ(some.samples, 1001 + 11);
  // The viewer sizes an export before it starts one.
  const CMeasurementIndex index(bytes);
  EXPECT_EQ(index.SamplesInRange(600.0, 610.0), some.samples);
  EXPECT_EQ(index.SamplesInRange(-1e9, 1e9), whole.samples);
  EXPECT_EQ(index.SamplesInRange(400.0, 500.0), 0);
  std::istringstream rows(part.str());
  std::string line;
  std::getline(rows, line);
  EXPECT_EQ(line, "time [s],W. Level [mV],Mot I [mV]");
  std::getline(rows, line);
  EXPECT_EQ(line.substr(0, line.find(',')), "600.000000");
}

// Whole rows, so that a decimal comma (the test programs run under the environment's locale) or a
// value written with too few digits shows.
TEST(MeasurementExport, RowsAreWrittenWholeWithADecimalPoint) {
  TestFile f;
  f.Ident(3);
  f.Channel(0x2200, 3300, 2.0F);
  f.Channel(0x2900, 6000, 1.0F);
  f.Sequence(1, 22, 0, 0);
  f.Add(0, 1241);  // 1241 * 3300 / 4095
  f.Add(1, 2048);
  f.Add(0, 4095);
  f.Add(0, 100);
  f.Add(1, 1);
  std::ostringstream csv;
  const auto bytes = f.Bytes();
  ExportMeasurementCsv(bytes, csv);
  EXPECT_EQ(csv.str(),
            "time [s],W. Level [mV],Mot I [mV]\n"
            "0.000000,1000.073,3000.733\n"
            "0.500000,3300,\n"
            "1.000000,80.58608,1.465201\n");
}

TEST(MeasurementIndex, ProgressIsToldAsLargeFilesAreReadAndCanStopTheReading) {
  constexpr std::uint64_t kRecords = (CMeasurementIndex::kProgressBytes * 5 / 2) / 4;
  TestFile head;
  head.Channel(0x2200, 3300, 1000.0F);
  std::vector<std::uint8_t> bytes = head.Bytes();
  bytes.reserve(bytes.size() + kRecords * 4);
  for (std::uint64_t k = 0; k < kRecords; ++k)
    bytes.insert(bytes.end(), {0x02, 0x22, static_cast<std::uint8_t>(k), 0x00});
  std::vector<std::uint64_t> told;
  const CMeasurementIndex whole(bytes, [&](std::uint64_t read) {
    told.push_back(read);
    return true;
  });
  ASSERT_EQ(told.size(), 2u);
  EXPECT_GE(told[0], CMeasurementIndex::kProgressBytes);
  EXPECT_FALSE(whole.Stopped());
  EXPECT_EQ(whole.Channels()[0].samples, static_cast<std::int64_t>(kRecords));
  EXPECT_EQ(whole.Report().totalSamples, static_cast<std::int64_t>(kRecords));

  const CMeasurementIndex stopped(bytes, [](std::uint64_t) { return false; });
  EXPECT_TRUE(stopped.Stopped());
  EXPECT_LT(stopped.Channels()[0].samples, static_cast<std::int64_t>(kRecords) / 2);
}

}  // namespace
}  // namespace quorvel
