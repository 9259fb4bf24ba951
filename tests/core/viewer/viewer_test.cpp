/*
 * Follows a measurement from its bytes to what the viewer shows: the index built over the bytes,
 * the chart that turns the index into pixels, the CSV export, and the cache that keeps an index
 * beside its file. TestFile composes the files record by record and remembers the time and value
 * of each sample added through it, so results can be compared with a truth that does not come from
 * the index. The order is the same throughout: bytes first, then the index over them, then the
 * chart over the index. Drawing goes to a canvas that records lines, fills and texts for counting
 * and searching.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "../chart/RecordingCanvas.h"
#include "measure/MeasurementExport.h"
#include "measure/MeasurementFile.h"
#include "text/NumberText.h"
#include "viewer/IndexCache.h"
#include "viewer/MeasurementIndex.h"
#include "viewer/ViewerChart.h"

namespace quorvel {
namespace {

// A measurement file put together record by record, remembering every sample's time and value.
struct TestFile {
  struct Sample {
    // Seconds since the start of the file's first sequence.
    double t;
    std::uint16_t raw;
  };
  std::vector<std::uint16_t> words;
  std::vector<std::vector<Sample>> samples;  // per channel, in file order
  // ids, rates, samples and next run in parallel: entry n of each belongs to the n-th Channel
  // call, and that n is what Add takes.
  std::vector<std::uint16_t> ids;
  std::vector<float> rates;
  std::vector<std::int64_t> next;  // per channel: sample number in the sequence
  double sequenceStart = 0;
  // Unix time of the first sequence, -1 until there is one. It is the zero of the time scale, so a
  // second sequence ten minutes later starts at 600.
  std::int64_t origin = -1;

  void Ident(std::uint16_t type) {
    DeviceInfo d;
    d.deviceType = type;
    d.serialNumber = 4711;
    const auto r = IdentificationRecord(d);
    words.insert(words.end(), r.begin(), r.end());
  }
  void Channel(std::uint16_t id, std::uint16_t fullScale, float rate, std::uint16_t unit = 1) {
    const auto r = ChannelRecord(id, fullScale, rate, unit);
    words.insert(words.end(), r.begin(), r.end());
    ids.push_back(id);
    rates.push_back(rate);
    samples.emplace_back();
    next.push_back(0);
  }
  // 2026-03-dd hh:mm:ss GMT.
  void Sequence(int day, int hour, int minute, int second) {
    // Each word packs two numbers, the first in the low byte. The shift binds before the |, so day
    // 1 at 22 h gives 1 | 22 << 8 = 0x1601.
    const ReportSequence s{static_cast<std::uint16_t>(26 | 3 << 8),
                           static_cast<std::uint16_t>(day | hour << 8),
                           static_cast<std::uint16_t>(minute | second << 8)};
    // The low byte of a header is the record's length in words, header included: 0x0604 is
    // followed by three words, a sample's id | 2 by one.
    words.insert(words.end(), {0x0604, s.word1, s.word2, s.word3});
    const std::int64_t at = SequenceUnixSeconds(s);
    if (origin < 0) origin = at;
    sequenceStart = static_cast<double>(at - origin);
    // Sample numbers start again with each sequence; without this, the first sample of the second
    // sequence would be placed late by the length of the first.
    std::fill(next.begin(), next.end(), 0);
  }
  void Add(std::size_t channel, std::uint16_t raw) {
    words.insert(words.end(), {static_cast<std::uint16_t>(ids[channel] | 2), raw});
    // The count goes up after its use, so a sequence's first sample lies exactly at its start. At
    // 100 samples a second, number 12345 lies at 123.45 s.
    samples[channel].push_back(
        {sequenceStart + static_cast<double>(next[channel]++) / rates[channel], raw});
  }
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> b;
    for (std::uint16_t w : words) {
      // Low byte first: the header 0x2202 becomes the bytes 02 22.
      b.push_back(static_cast<std::uint8_t>(w));
      b.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return b;
  }
};

std::uint16_t Noise(std::uint32_t& state) {
  // A fixed recurrence with unsigned wrap-around, so the same seed gives the same file on each
  // run. The values stay between 1000 and 2999, which leaves 0 and 4095 free to serve as spikes.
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
  // 20000 samples at 100/s last 200 s and bring 200 slow samples along. The slow spike, at k =
  // 5000, is slow sample 50 and lies at 50 s.
  for (int k = 0; k < 20000; ++k) {
    f.Add(0, k == 12345 ? 4095 : Noise(state));
    if (k % 100 == 0) f.Add(1, k == 5000 ? 0 : Noise(state));
  }
  f.Sequence(1, 22, 10, 0);
  // 30007 fast samples last 300.07 s and bring 301 slow ones (k = 0 to 30000), so the channels end
  // at different times. The totals are 50007 and 501.
  for (int k = 0; k < 30007; ++k) {
    f.Add(0, Noise(state));
    if (k % 100 == 0) f.Add(1, Noise(state));
  }
  return f;
}

struct ViewCase {
  const char* name;
  // The shown range in seconds, spread evenly over the columns.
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
      // For the first sequence this is 200 / 1920, about 0.104 s or ten fast samples a column. For
      // the two-second view it is about 0.001 s, so a fast sample falls into roughly every tenth
      // column.
      const double width = (c.to - c.from) / c.columns;
      // One more column on each side, shifted by one: column c stands at truth[c + 1]. This gives
      // the first and the last column a neighbour as well.
      std::vector<ColumnRange> truth(static_cast<std::size_t>(c.columns) + 2);
      for (const auto& s : f.samples[ch]) {
        // floor, not a plain cast: a cast rounds towards zero and would put a sample half a column
        // left of the view into column 0.
        const double col = std::floor((s.t - c.from) / width);
        if (col < -1 || col > c.columns) continue;
        truth[static_cast<std::size_t>(col + 1)].Add(s.raw, s.raw);
        // Samples in the two outer columns count as neighbours, but the index owes no stroke for
        // them.
        if (col < 0 || col >= c.columns) continue;
        const ColumnRange& r = ranges[static_cast<std::size_t>(col)];
        ASSERT_TRUE(r.any && r.low <= s.raw && s.raw <= r.high) << "sample at " << s.t;
      }
      for (int col = 0; col < c.columns; ++col) {
        ColumnRange near;
        // In the shifted numbering these three entries are the columns col - 1, col and col + 1.
        for (int n = col; n <= col + 2; ++n) {
          const ColumnRange& t = truth[static_cast<std::size_t>(n)];
          if (t.any) near.Add(t.low, t.high);
        }
        const ColumnRange& r = ranges[static_cast<std::size_t>(col)];
        // Reads as "a stroke implies samples nearby". A column without a stroke passes here; that
        // no sample lacks its stroke was checked in the loop above.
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
  // 901 s on 1920 columns are about 47 fast samples a column, so drawing one sample picked from
  // each column would most likely miss the spike.
  index.ColumnRanges(index.Channels()[0], index.TimeStart(), index.TimeEnd(), 1920, ranges);
  const auto top = std::max_element(ranges.begin(), ranges.end(),
                                    [](auto& a, auto& b) { return a.high < b.high; });
  EXPECT_EQ(top->high, 4095);
  // The whole file in a single column: the 0 must still come through, though the other values of
  // this channel are 1000 or more.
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
  // One segment for each sequence in which the channel has samples.
  ASSERT_EQ(index.Channels()[0].segments.size(), 2u);
  EXPECT_EQ(index.TimeStart(), 0.0);
  EXPECT_DOUBLE_EQ(index.TimeEnd(), 600 + 301.0);  // the slow channel's last second
  EXPECT_EQ(index.Report().error, ReportError::None);
  // Reading got to the end of the file, so the stop offset is its size.
  EXPECT_EQ(index.StopOffset(), bytes.size());
  EXPECT_EQ(FormatViewerClock(index, 600.25, 2), "22:10:00.25");
  // 7200 s after 22:00 on the first of March is midnight, which already belongs to the second.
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
    // 0.004 s is less than half the spacing of 0.01 s, so the sample before is still the nearest,
    // and it lies within the tolerance of 0.005 s.
    EXPECT_EQ(index.SampleAt(fast, s.t + 0.004, 0.005), s.raw) << k;
  }
  // The first sequence ends at 200 s and the second starts at 600 s, so the nearest sample is
  // about 200 s away, far outside the tolerance.
  EXPECT_EQ(index.SampleAt(fast, 400.0, 0.5), std::nullopt);  // between the sequences
  const ViewerChannel& slow = index.Channels()[1];
  // This is the slow spike, whose value is 0: a found zero must stay distinct from no sample.
  EXPECT_EQ(index.SampleAt(slow, 50.2, 0.5), f.samples[1][50].raw);
}

TEST(MeasurementIndex, BrokenFilesKeepWhatWasReadAndSayWhereReadingStopped) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> tail;
    bool cutLastByte;
    ReportError error;
  };
  // The first tail has an intact sample record behind the broken one; the count of 1000 below
  // shows that reading does not resume there. In the second, 0x2204 announces four words and the
  // file has three.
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
    // Offset in bytes of the first tail record, which is where reading must stop.
    const std::size_t good = f.words.size() * 2;
    f.words.insert(f.words.end(), c.tail.begin(), c.tail.end());
    auto bytes = f.Bytes();
    std::size_t stop = good;
    if (c.cutLastByte) {
      bytes.pop_back();
      // The tail is one record of 4 bytes. Without its last byte 3 remain, so this too is the
      // start of the broken record and not the end of the file.
      stop = bytes.size() - 3;
    }
    const CMeasurementIndex index(bytes);
    EXPECT_EQ(index.Report().error, c.error);
    EXPECT_EQ(index.StopOffset(), stop);
    EXPECT_EQ(index.Channels()[0].samples, 1000);
    // At ten samples a second number 999 lies at 99.9 s, and each sample's value is its number.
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
  // The channel is described but has no samples: the ten columns are still delivered, each of them
  // empty.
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
    // The left 80 pixels hold the labels, which leaves 1920 columns for the plot.
    chart.LayoutChart({0, 0, 80 + 1920, 700});
  }
  // The order of these members matters: each is built from the one before, and initialisation
  // follows the declarations, not the constructor's list.
  TestFile file;
  std::vector<std::uint8_t> bytes;
  CMeasurementIndex index;
  CViewerChart chart;
};

TEST_F(ViewerChartTest, TheLayoutFollowsTheIdentificationOrIsTheDefault) {
  EXPECT_EQ(chart.Layout().name, 'D');  // VOQ, development
  TestFile bare;
  // No identification record, so there is no device type to choose a layout by.
  bare.Channel(0x2200, 3300, 1.0F);
  const auto b = bare.Bytes();
  EXPECT_EQ(ViewerLayoutFor(CMeasurementIndex(b), 0).name, 'A');
}

TEST_F(ViewerChartTest, ZoomKeepsTheAnchorPanStopsAtTheEndsFitAllShowsEverything) {
  const int anchorX = 80 + 500;
  const double anchor = chart.TimeAtX(anchorX);
  chart.Zoom(8.0, anchorX);
  // The time under the anchor pixel stays where it is while the range around it shrinks to an
  // eighth.
  EXPECT_NEAR(chart.TimeAtX(anchorX), anchor, 1e-6);
  EXPECT_NEAR(chart.Range().Width(), chart.FullRange().Width() / 8, 1e-9);
  // A shift far beyond the file; the range must stop with its edge exactly on the end.
  chart.Pan(-1e6);
  EXPECT_EQ(chart.Range().from, chart.FullRange().from);
  chart.Pan(1e6);
  EXPECT_EQ(chart.Range().to, chart.FullRange().to);
  // Sixty doublings ask for a range 2^60 times narrower. The chart stops at the width of
  // kMinSamplesVisible samples of the fast channel, 0.01 s each.
  for (int i = 0; i < 60; ++i) chart.Zoom(2.0, anchorX);
  EXPECT_NEAR(chart.Range().Width(), CViewerChart::kMinSamplesVisible / 100.0, 1e-9);
  // A factor below 1 zooms out. Two steps of a thousand ask for far more than the file, and the
  // result must be exactly the full range.
  chart.Zoom(1e-3, anchorX);
  chart.Zoom(1e-3, anchorX);
  EXPECT_EQ(chart.Range(), chart.FullRange());
  chart.Zoom(4.0, anchorX);
  chart.FitAll();
  EXPECT_EQ(chart.Range(), chart.FullRange());
}

TEST_F(ViewerChartTest, CursorShowsTheTimeAndEveryChannelsValue) {
  chart.SetRange({120, 139.2});  // one fast sample a column
  // The spike at 123.45 s, whose raw 4095 is the full scale.
  const auto& s = file.samples[0][12345];
  // The cursor sits on a whole pixel, so the time's position is rounded to the nearest one.
  chart.SetCursorX(static_cast<int>(std::lround(chart.XOfTime(s.t))));
  ASSERT_TRUE(chart.CursorTime().has_value());
  const auto values = chart.CursorValues();
  ASSERT_EQ(values.size(), 2u);
  // W. Level, which layout D does not name, has a row on its full scale in the device's unit.
  EXPECT_EQ(values[0].text, FormatAxisValue(3300.0 * 4095 / 4095, 0) + " mV");
  // Mot I is shown stepped up to volts; its nearest sample is the one at 123 s.
  EXPECT_EQ(values[1].text, FormatAxisValue(6.0 * file.samples[1][123].raw / 4095, 2) + " V");
  test::RecordingCanvas canvas;
  chart.Draw(canvas);
  EXPECT_NE(canvas.FindText(FormatViewerClock(index, *chart.CursorTime(), 3)), nullptr);
  // No position means no cursor, and then there is no cursor time either.
  chart.SetCursorX(std::nullopt);
  EXPECT_FALSE(chart.CursorTime().has_value());
}

TEST(ViewerChart, YearsOfSamplesDrawABoundedAxisAndARateNoDeviceSendsIsRefused) {
  TestFile f;
  f.Ident(3);
  f.Channel(0x2200, 3300, 0.001F);  // the slowest rate taken: 1e6 samples are 31 years
  f.Channel(0x2300, 3300, 1e-10F);  // one sample every 317 years
  f.Sequence(1, 0, 0, 0);
  // One sample in 50 goes to the refused channel. The other 980000, at 1000 s each, last 9.8e8 s,
  // about 31 years.
  for (int k = 0; k < 1000000; ++k) f.Add(k % 50 == 0 ? 1 : 0, 100);
  const auto bytes = f.Bytes();
  const CMeasurementIndex index(bytes);
  // The channel with the refused rate is missing here and listed under RefusedRates instead; had
  // it been taken, its 20000 samples would stretch the time axis to millions of years.
  ASSERT_EQ(index.Channels().size(), 1u);
  ASSERT_EQ(index.RefusedRates().size(), 1u);
  EXPECT_EQ(index.RefusedRates()[0].id, 0x2300);
  // The tolerance of 1000 s is the length of one sample at this rate.
  EXPECT_NEAR(index.TimeEnd(), 980000.0 / 0.001, 1e3);
  CViewerChart chart(index, ViewerLayoutFor(index, 0), 3);
  chart.LayoutChart({0, 0, 80 + 1920, 700});
  test::RecordingCanvas canvas;
  chart.Draw(canvas);
  // An axis tick is told from other lines by its shape: upright and exactly 4 pixels long.
  const auto ticks = std::count_if(canvas.lines.begin(), canvas.lines.end(), [](const auto& l) {
    return l.from.x == l.to.x && l.to.y - l.from.y == 4;
  });
  EXPECT_GT(ticks, 2);
  // At most one tick for ten pixels, 192 in all. One tick a day would make more than 11000 over
  // this span.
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
    // The recorded lines carry no channel, so a curve is picked out by its colour.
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
  // Both ends of the range count: 10 s at 100/s give 1001 fast samples and 1/s gives 11 slow ones.
  EXPECT_EQ(some.samples, 1001 + 11);
  // The viewer sizes an export before it starts one.
  const CMeasurementIndex index(bytes);
  // The count from the index must agree with what the export writes, in part, as a whole and in
  // the gap, where it is 0.
  EXPECT_EQ(index.SamplesInRange(600.0, 610.0), some.samples);
  EXPECT_EQ(index.SamplesInRange(-1e9, 1e9), whole.samples);
  EXPECT_EQ(index.SamplesInRange(400.0, 500.0), 0);
  std::istringstream rows(part.str());
  std::string line;
  std::getline(rows, line);
  EXPECT_EQ(line, "time [s],W. Level [mV],Mot I [V]");
  std::getline(rows, line);
  // Times stay counted from the start of the file; an exported part does not start again at 0.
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
  // The samples fall at 0, 0.5 and 1 s for the first channel and at 0 and 1 s for the second.
  // Samples of the same time share a row, and at 0.5 s the second value stays empty behind its
  // separator.
  f.Add(0, 1241);  // 1241 * 3300 / 4095
  // 2048 * 6000 / 4095 mV, written as 3.000733 because this channel is shown in volts.
  f.Add(1, 2048);
  f.Add(0, 4095);
  f.Add(0, 100);
  f.Add(1, 1);
  std::ostringstream csv;
  const auto bytes = f.Bytes();
  ExportMeasurementCsv(bytes, csv);
  EXPECT_EQ(csv.str(),
            "time [s],W. Level [mV],Mot I [V]\n"
            "0.000000,1000.073,3.000733\n"
            "0.500000,3300,\n"
            "1.000000,80.58608,0.001465201\n");
  // For spreadsheets on German desktops: semicolons, decimal commas, a byte order mark.
  std::ostringstream excel;
  // The infinite limits stand for the whole file; they have to be given because the format comes
  // after them.
  ExportMeasurementCsv(bytes, excel, -HUGE_VAL, HUGE_VAL, CsvFormat::ExcelGerman());
  EXPECT_EQ(excel.str(),
            "\xEF\xBB\xBF"
            "time [s];W. Level [mV];Mot I [V]\n"
            "0,000000;1000,073;3,000733\n"
            "0,500000;3300;\n"
            "1,000000;80,58608;0,001465201\n");
}

TEST(MeasurementIndex, ProgressIsToldAsLargeFilesAreReadAndCanStopTheReading) {
  // Two and a half times the progress step, in records of 4 bytes. The callback is therefore due
  // twice, and the last half step passes without a call.
  constexpr std::uint64_t kRecords = (CMeasurementIndex::kProgressBytes * 5 / 2) / 4;
  TestFile head;
  head.Channel(0x2200, 3300, 1000.0F);
  std::vector<std::uint8_t> bytes = head.Bytes();
  bytes.reserve(bytes.size() + kRecords * 4);
  // Written as bytes with the low one first, so each is a 0x2202 record. The file has no sequence
  // record, and its samples count all the same.
  for (std::uint64_t k = 0; k < kRecords; ++k)
    bytes.insert(bytes.end(), {0x02, 0x22, static_cast<std::uint8_t>(k), 0x00});
  std::vector<std::uint64_t> told;
  const CMeasurementIndex whole(bytes, [&](std::uint64_t read) {
    told.push_back(read);
    return true;
  });
  ASSERT_EQ(told.size(), 2u);
  // The call may come a little after the mark, so the figure is compared with "at least".
  EXPECT_GE(told[0], CMeasurementIndex::kProgressBytes);
  EXPECT_FALSE(whole.Stopped());
  EXPECT_EQ(whole.Channels()[0].samples, static_cast<std::int64_t>(kRecords));
  EXPECT_EQ(whole.Report().totalSamples, static_cast<std::int64_t>(kRecords));

  const CMeasurementIndex stopped(bytes, [](std::uint64_t) { return false; });
  EXPECT_TRUE(stopped.Stopped());
  // Refused at the first call, reading ends after about 1 of 2.5 steps, 40 % of the file, and what
  // was read until then stays available.
  EXPECT_LT(stopped.Channels()[0].samples, static_cast<std::int64_t>(kRecords) / 2);
}

// --- every channel a row, clipped curves, shortened gaps, texts inside ---

constexpr std::uint16_t kMixHigh = 0x5400, kPress = 0x6800, kMotI = 0x2900, kUnnamed = 0x7800;
// Unit codes for the last argument of Channel, whose default 1 is kMilliVolt.
constexpr std::uint16_t kMilliVolt = 1, kAmpere = 2, kMilliAmpere = 3, kMillibar = 8;

// A VOQ's log: three 10-minute sequences two days apart, two samples a second, with "Mot I" at
// 5.39 A (over the 5 A top of its axis) for half a minute of the second sequence, and a channel
// no layout names.
TestFile ThreeSequences() {
  TestFile f;
  f.Ident(3);
  f.Channel(kMixHigh, 3300, 2.0F, kMilliVolt);
  f.Channel(kPress, 3000, 2.0F, kMillibar);
  f.Channel(kMotI, 6000, 2.0F, kMilliAmpere);
  f.Channel(kUnnamed, 100, 2.0F, kAmpere);
  std::uint32_t state = 3;
  for (int day : {1, 3, 5}) {
    f.Sequence(day, 22, 0, 0);
    // 1200 samples at two a second are 600 s for each sequence.
    for (int k = 0; k < 1200; ++k) {
      for (std::size_t c = 0; c < 4; ++c) {
        // Samples 600 to 659 lie from 300 s to 329.5 s after the start of the second sequence.
        const bool over = c == 2 && day == 3 && k >= 600 && k < 660;
        // 3679 * 6000 / 4095 mA are 5.39 A. Elsewhere the halved noise stays between 500 and 1499,
        // at most about 2.2 A, so nothing else leaves the scale.
        f.Add(c, over ? 3679 : static_cast<std::uint16_t>(Noise(state) / 2));  // 3679: 5.39 A
      }
    }
  }
  return f;
}

struct ThreeSequenceChart {
  // File, bytes, index and chart are built in this order, each from the one before, so they must
  // not be rearranged.
  TestFile file = ThreeSequences();
  std::vector<std::uint8_t> bytes = file.Bytes();
  CMeasurementIndex index{bytes};
  CViewerChart chart;
  explicit ThreeSequenceChart(int viewStyle, ChartRect client = {0, 0, 1560, 880})
      : chart(index, ViewerLayoutFor(index, viewStyle), 3) {
    chart.LayoutChart(client);
  }
};

std::vector<std::uint16_t> PlotIds(const CViewerChart& chart, PlotKind kind) {
  // The ids keep the order of the chart's plots, so comparing the list also checks the order of
  // the rows.
  std::vector<std::uint16_t> ids;
  for (const auto& plot : chart.Plots())
    if (plot.kind == kind) ids.push_back(plot.channel->id);
  return ids;
}

// Layout E shows "Press" as a value box and names rows the file lacks (Valve WI, Valve CA): the
// viewer draws Press as a curve, leaves the missing rows out and gives a row to the channel no
// layout names. The rows share the whole height below the time axis.
TEST(ViewerChart, EveryChannelOfTheFileGetsARowAndOnlyThose) {
  ThreeSequenceChart c(1);
  const CViewerChart& chart = c.chart;
  EXPECT_EQ(PlotIds(chart, PlotKind::Row),
            (std::vector<std::uint16_t>{kMotI, kMixHigh, kPress, kUnnamed}));
  EXPECT_TRUE(PlotIds(chart, PlotKind::Overlay).empty());
  EXPECT_TRUE(PlotIds(chart, PlotKind::Box).empty());
  const auto& plots = chart.Plots();
  // The first row begins where the time axis ends, and the last may stop at most two pixels above
  // the lower edge.
  EXPECT_EQ(plots.front().rect.top, chart.TimeAxis().bottom);
  EXPECT_GE(plots.back().rect.bottom, 880 - 2);
  for (std::size_t i = 1; i < plots.size(); ++i)
    EXPECT_EQ(plots[i].rect.top, plots[i - 1].rect.bottom + kRowGap);
  // Without a name from a layout the channel is called by its id in hex.
  EXPECT_EQ(chart.PlotFor(kUnnamed)->name, "0x7800");
  EXPECT_EQ(chart.PlotFor(kMotI)->unit, "A");  // the layout steps it up
  EXPECT_EQ(chart.PlotFor(kPress)->axisMaximum, 3000.0);

  // Overlays whose row the file lacks: the first takes the row's place and weight, the others
  // stay over it.
  TestFile f;
  f.Ident(3);
  f.Channel(0x5600, 3300, 1.0F);  // "Mix. low", an overlay of the missing "Mix. high"
  f.Channel(0x5800, 3300, 1.0F);  // "Air Cush", likewise
  f.Sequence(1, 0, 0, 0);
  f.Add(0, 100);
  f.Add(1, 200);
  const auto bytes = f.Bytes();
  const CMeasurementIndex index(bytes);
  CViewerChart overlays(index, ViewerLayoutFor(index, 0), 3);
  overlays.LayoutChart({0, 0, 900, 500});
  EXPECT_EQ(PlotIds(overlays, PlotKind::Row), std::vector<std::uint16_t>{0x5600});
  EXPECT_EQ(PlotIds(overlays, PlotKind::Overlay), std::vector<std::uint16_t>{0x5800});
  // The overlay shares the rectangle of the channel that took over the row, so the two curves lie
  // over each other.
  EXPECT_EQ(overlays.PlotFor(0x5800)->rect, overlays.PlotFor(0x5600)->rect);
}

TEST(ViewerChart, CurvesStayInTheirRowAndMarkWhereTheyLeaveTheScale) {
  ThreeSequenceChart c(1);
  CViewerChart& chart = c.chart;
  const double second = c.index.Sequences()[1].start;
  // Ranges are given in axis positions, not in file seconds: the gap before the second sequence is
  // shortened, so times have to go through AxisOfTime. The second view surrounds the half minute
  // over the scale.
  for (ViewerRange range : {chart.FullRange(), ViewerRange{chart.AxisOfTime(second + 250),
                                                           chart.AxisOfTime(second + 400)}}) {
    chart.SetRange(range);
    for (const auto& plot : chart.Plots()) {
      SCOPED_TRACE(plot.name);
      const CViewerChart::Curve curve = chart.CurveOf(plot);
      // Checked first, as the loop below would pass without testing anything on an empty curve.
      ASSERT_FALSE(curve.strokes.empty());
      for (const auto& s : curve.strokes) {
        EXPECT_GE(std::min(s.from.y, s.to.y), plot.rect.top);
        EXPECT_LE(std::max(s.from.y, s.to.y), plot.rect.bottom);
      }
      if (plot.channel->id != kMotI) {
        EXPECT_TRUE(curve.exits.empty());
        continue;
      }
      // 5.39 A for the samples from 300 s to 329.5 s into the second sequence: marked above,
      // nowhere else.
      ASSERT_EQ(curve.exits.size(), 1u);
      EXPECT_TRUE(curve.exits[0].above);
      EXPECT_NEAR(curve.exits[0].left, chart.XOfTime(second + 300), 2);
      EXPECT_NEAR(curve.exits[0].right, chart.XOfTime(second + 329.5) + 1, 2);  // the last one
    }
  }
  // Drawn, the curve and its mark keep to the row.
  test::RecordingCanvas canvas;
  chart.Draw(canvas);
  const auto& motI = *chart.PlotFor(kMotI);
  int marks = 0;
  // The colour alone is not enough to find the curve, so lines that begin left of the plot are
  // left out as well.
  for (const auto& line : canvas.lines)
    if (line.colour == motI.colour && line.from.x >= chart.LabelColumn()) {
      EXPECT_GE(std::min(line.from.y, line.to.y), motI.rect.top);
      EXPECT_LE(std::max(line.from.y, line.to.y), motI.rect.bottom);
    }
  // A mark is a fill in the curve's colour that begins at the row's upper edge, where the curve
  // leaves the scale.
  for (const auto& fill : canvas.fills)
    if (fill.colour == motI.colour && fill.rect.top == motI.rect.top) ++marks;
  EXPECT_EQ(marks, 1);
}

TEST(ViewerChart, LongGapsAreShortenedAndMarkedSoEachSequenceGetsWidth) {
  ThreeSequenceChart c(1);
  const CViewerChart& chart = c.chart;
  const auto& sequences = c.index.Sequences();
  ASSERT_EQ(chart.Breaks().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The break runs from the end of one sequence to the start of the next, 172200 s. On the axis
    // it takes the share kGapShare of the 600 s a sequence lasts.
    EXPECT_DOUBLE_EQ(chart.Breaks()[i].from, sequences[i].start + 600);
    EXPECT_DOUBLE_EQ(chart.Breaks()[i].to, sequences[i + 1].start);
    EXPECT_DOUBLE_EQ(chart.Breaks()[i].axisWidth, CViewerChart::kGapShare * 600);
  }
  // Each sequence takes more than a quarter of the plot column (without the break: 0.3 %).
  for (const ViewerSequence& s : sequences)
    EXPECT_GT(chart.XOfTime(s.start + 600) - chart.XOfTime(s.start), chart.PlotColumns() / 4);
  // The axis maps back and forth, in the sequences and in the gaps.
  for (double t : {0.0, 599.5, 600.0, 86400.0, sequences[1].start + 1, sequences[2].start + 599})
    EXPECT_NEAR(chart.TimeOfAxis(chart.AxisOfTime(t)), t, 1e-6) << t;
  // The cast cuts the position to a whole pixel, so a deviation of up to a second is allowed.
  EXPECT_NEAR(chart.TimeAtX(static_cast<int>(chart.XOfTime(sequences[2].start + 300))),
              sequences[2].start + 300, 1.0);
  // The axis says so: each break is named with the time it stands for.
  test::RecordingCanvas canvas;
  chart.Draw(canvas);
  int named = 0;
  // The gap is 47 h 50 min long, which FormatSpan rounds to two days.
  for (const auto& text : canvas.texts) named += text.text == "gap 2 d" ? 1 : 0;
  EXPECT_EQ(named, 2);

  // A gap shorter than a fifth of the mean sequence keeps its length.
  TestFile f;
  f.Channel(0x2200, 3300, 1.0F);
  // The sequences last 600 s and start 11 minutes apart, which leaves a gap of 60 s. A fifth of
  // the mean sequence is 120 s, so there is no break.
  for (int minute : {0, 11}) {
    f.Sequence(1, 0, minute, 0);
    for (int k = 0; k < 600; ++k) f.Add(0, 1);
  }
  const auto bytes = f.Bytes();
  const CMeasurementIndex index(bytes);
  EXPECT_TRUE(CViewerChart(index, ViewerLayoutFor(index, 0), 0).Breaks().empty());
}

// Fixed widths per character, as wide as the real fonts' widest.
class CharacterMeasure final : public TextMeasure {
 public:
  explicit CharacterMeasure(double scale) : scale_(scale) {}
  int TextWidth(std::string_view text, ChartFont font) const override {
    // Counts bytes, so a text with characters beyond ASCII measures wider than it has characters.
    // The product is divided last to keep the whole-number rounding small.
    return static_cast<int>(text.size()) * ChartFontHeight(font, scale_) * 3 / 5;
  }
  TextExtent Extent(ChartFont font) const override { return ChartFontExtent(font, scale_); }

 private:
  double scale_;
};

// On a 1920x1080 screen, a 1366x768 laptop and at 200 %, zoomed out and in, with and without the
// cursor: no text leaves the chart or its area, none overlaps another, and the last sequence's
// start is named.
TEST(ViewerChart, TextsStayInsideTheChartAndNeverOverlap) {
  struct Screen {
    const char* name;
    ChartRect client;
    double fontScale;
  };
  const Screen screens[] = {{"1920x1080", {0, 0, 1560, 880}, 1.0},
                            {"1366x768", {0, 0, 1006, 560}, 1.0},
                            {"scale 2", {0, 0, 1560, 880}, 2.0}};
  for (const Screen& screen : screens) {
    ThreeSequenceChart c(1);
    CViewerChart& chart = c.chart;
    const CharacterMeasure measure(screen.fontScale);
    // Layout and texts are given the same measure, so both reckon with the same widths.
    chart.LayoutChart(screen.client, &measure);
    const double last = c.index.Sequences()[2].start;
    const std::string lastName = FormatSequenceTime(c.index.Sequences()[2].words);
    struct View {
      const char* name;
      ViewerRange range;
      std::optional<int> cursor;
    };
    // The second view puts the cursor 3 pixels from the right edge, where its label has the least
    // room. In the third, the 5 s before the start belong to the shortened gap and take next to no
    // width, so the start's name has to fit at the left edge.
    const View views[] = {
        {"whole file", chart.FullRange(), std::nullopt},
        {"end of the last sequence",
         {chart.AxisOfTime(last + 540), chart.AxisOfTime(last + 600)},
         screen.client.right - 3},
        {"last start", {chart.AxisOfTime(last - 5), chart.AxisOfTime(last + 1)}, 400},
    };
    for (const View& view : views) {
      SCOPED_TRACE(std::string(screen.name) + ", " + view.name);
      chart.SetRange(view.range);
      chart.SetCursorX(view.cursor);
      const auto texts = chart.Texts(&measure);
      bool lastNamed = false;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& a = texts[i];
        lastNamed = lastNamed || a.text == lastName;
        EXPECT_TRUE(Contains(screen.client, a.rect)) << a.text;
        EXPECT_TRUE(Contains(a.bounds, a.rect)) << a.text;
        // Starting at i + 1 compares each pair once and no text with itself.
        for (std::size_t j = i + 1; j < texts.size(); ++j)
          EXPECT_FALSE(Overlaps(a.rect, texts[j].rect)) << a.text << " / " << texts[j].text;
      }
      // That view begins 540 s into the last sequence, so its start is out of sight and need not
      // be named.
      if (std::string(view.name) != "end of the last sequence") {
        EXPECT_TRUE(lastNamed);
      }
    }
  }
}

TEST(ViewerChart, TheExportTitleNamesDeviceSerialFileAndRange) {
  TestFile f = ThreeSequences();
  const auto bytes = f.Bytes();
  const CMeasurementIndex index(bytes);
  // The range is given in seconds after the first sequence's start, so 2 days and 600 s after
  // 22:00 on the first is 22:10 on the third.
  EXPECT_EQ(ViewerTitle(index, "65a1b2c3.mts", 0, 2 * 86400 + 600),
            "VOQ \u00B7 Serial No. 4711 \u00B7 65a1b2c3.mts \u00B7 01.03.2026 22:00:00 \u2013 "
            "03.03.2026 22:10:00 GMT");
  // Close to whole days the span is rounded to days, while shorter ones keep hours and minutes or
  // seconds.
  EXPECT_EQ(FormatSpan(47 * 3600 + 50 * 60), "2 d");
  EXPECT_EQ(FormatSpan(5 * 3600 + 12 * 60), "5 h 12 min");
  EXPECT_EQ(FormatSpan(45), "45 s");
}

// --- the index kept beside its file ---

// Two indexes agree on everything the viewer asks of them.
void ExpectSameIndex(const CMeasurementIndex& a, const CMeasurementIndex& b) {
  // Guards the loop below, which uses the same channel number in both indexes. A failed ASSERT
  // leaves this helper but not the test that called it.
  ASSERT_EQ(a.Channels().size(), b.Channels().size());
  EXPECT_EQ(FormatUploadReport(a.Report()), FormatUploadReport(b.Report()));
  EXPECT_EQ(a.Sequences().size(), b.Sequences().size());
  EXPECT_EQ(a.TimeEnd(), b.TimeEnd());
  EXPECT_EQ(a.StopOffset(), b.StopOffset());
  for (std::size_t c = 0; c < a.Channels().size(); ++c) {
    std::vector<ColumnRange> x, y;
    // One view of the whole file and one of two seconds, so that ranges with many samples a column
    // and with few are both compared.
    for (ViewerRange r : {ViewerRange{a.TimeStart(), a.TimeEnd()}, ViewerRange{10, 12}}) {
      a.ColumnRanges(a.Channels()[c], r.from, r.to, 700, x);
      b.ColumnRanges(b.Channels()[c], r.from, r.to, 700, y);
      EXPECT_EQ(x, y);
    }
    EXPECT_EQ(a.SampleAt(a.Channels()[c], 150.0, 1.0), b.SampleAt(b.Channels()[c], 150.0, 1.0));
  }
}

TEST(IndexCache, ATrustedCacheGivesTheSameIndexAndAnyOtherIsIgnored) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quorvel-index-cache-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "65a1b2c3.mts").string();
  const auto bytes = TwoRates().Bytes();
  {
    // The inner block closes the stream, so the file has its full size and final time before the
    // stamp is taken.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  const FileStamp stamp = *StampOf(path);
  EXPECT_EQ(stamp.size, bytes.size());
  const CMeasurementIndex built(bytes);
  EXPECT_EQ(LoadIndexCache(path, bytes, stamp), nullptr);  // none yet
  ASSERT_TRUE(StoreIndexCache(path, built, stamp));
  EXPECT_EQ(IndexCachePath(path), (dir / ".65a1b2c3.mts.qvindex").string());
  const auto cached = LoadIndexCache(path, bytes, stamp);
  ASSERT_NE(cached, nullptr);
  ExpectSameIndex(built, *cached);

  // A file that changed since (its time, its size, its bytes) is read again.
  FileStamp touched = stamp;
  // A single nanosecond is enough: the time has to be equal, not merely no newer.
  ++touched.modifiedNs;
  EXPECT_EQ(LoadIndexCache(path, bytes, touched), nullptr);
  auto edited = bytes;
  // Size and time still match here, so the change can be noticed from the bytes alone.
  edited[40] ^= 1;
  EXPECT_EQ(LoadIndexCache(path, edited, stamp), nullptr);
  auto longer = bytes;
  longer.insert(longer.end(), {0x02, 0x22, 0x01, 0x00});
  // The stamp is given the new size, so it fits the longer bytes and it is the cache that no
  // longer does.
  EXPECT_EQ(LoadIndexCache(path, longer, {longer.size(), stamp.modifiedNs}), nullptr);

  // A damaged cache is ignored.
  std::ifstream in(IndexCachePath(path), std::ios::binary);
  // The extra parentheses keep this from being read as the declaration of a function.
  const std::vector<char> good((std::istreambuf_iterator<char>(in)), {});
  in.close();
  struct Damage {
    const char* name;
    std::function<void(std::vector<char>&)> apply;
  };
  const Damage damages[] = {
      {"a flipped bit in the index", [](auto& c) { c[c.size() / 2] ^= 0x10; }},
      {"cut short", [](auto& c) { c.resize(c.size() - 9); }},
      {"a byte more", [](auto& c) { c.push_back(0); }},
      {"only the header", [](auto& c) { c.resize(48); }},
      {"empty", [](auto& c) { c.clear(); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    // Each damage starts from the intact cache, so they do not add up.
    std::vector<char> damaged = good;
    d.apply(damaged);
    // The temporary stream is closed at the end of the statement, so the load below sees the
    // complete damaged file.
    std::ofstream(IndexCachePath(path), std::ios::binary | std::ios::trunc)
        .write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
    EXPECT_EQ(LoadIndexCache(path, bytes, stamp), nullptr);
  }
  // Bytes that are no index of this file, whatever the checksum says.
  const std::vector<std::uint8_t> payload = built.Serialize();
  EXPECT_NE(CMeasurementIndex::Deserialize(bytes, payload), nullptr);
  EXPECT_EQ(CMeasurementIndex::Deserialize(longer, payload), nullptr);
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, payload.size() / 3, payload.size() - 1})
    EXPECT_EQ(CMeasurementIndex::Deserialize(bytes, std::span(payload).first(cut)), nullptr);
  std::filesystem::remove_all(dir);
}

// Two-word records whose id is a record type of the file's own (here a sequence's) are never
// samples, even of a channel described with that id; records of an undescribed id are counted.
TEST(MeasurementIndex, OnlyDescribedChannelsOfSampleIdsGetSamples) {
  TestFile f;
  f.Ident(1);
  f.Channel(0x2200, 3300, 10.0F);
  // 0x0600 is the id under which sequence records are written, here described as if it were a
  // channel.
  f.Channel(0x0600, 3300, 10.0F);
  f.Sequence(2, 1, 0, 0);
  for (int k = 0; k < 2000; ++k) {
    f.Add(0, static_cast<std::uint16_t>(k & 0x0FFF));
    // Put into the words directly, past Add, because these records must not count as samples.
    f.words.insert(f.words.end(), {0x0602, 7});
    // Nothing describes the id 0x3300. It comes at k = 0, 500, 1000 and 1500, which makes the four
    // unassigned records below.
    if (k % 500 == 0) f.words.insert(f.words.end(), {0x3302, 1});
  }
  const auto bytes = f.Bytes();
  const CMeasurementIndex index(bytes);
  ASSERT_EQ(index.Channels().size(), 2U);
  EXPECT_EQ(index.FindChannel(0x2200)->samples, 2000);
  EXPECT_EQ(index.FindChannel(0x0600)->samples, 0);
  EXPECT_EQ(index.Unassigned(), 4);
  // The foreign records in between must not split the channel's run: its 2000 samples stay in one
  // segment.
  EXPECT_EQ(index.FindChannel(0x2200)->segments.at(0).count, 2000);
  // Nor may they shift the numbering: at ten samples a second 199.9 s is sample 1999, whose value
  // is its number.
  EXPECT_EQ(index.SampleAt(*index.FindChannel(0x2200), 199.9, 0.01), 1999);
}

}  // namespace
}  // namespace quorvel
