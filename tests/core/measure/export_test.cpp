// The CSV export streams the file in pieces; what it writes must be what sorting every sample of
// the file by time writes, on files laid out the ways devices, the save command and damage lay
// them out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "chart/ChannelCatalogue.h"
#include "doc/DeviceInfo.h"
#include "measure/MeasurementExport.h"
#include "measure/MeasurementFile.h"
#include "text/NumberText.h"

namespace quorvel {
namespace {

// Joins two bytes, low byte first: 02 22 gives 0x2202. It checks no bounds, so Reference compares
// a record's length with the fields it needs before calling it.
std::uint16_t W(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Every sample with its time, sorted by time (ties in file order), rows as the export forms them.
std::string Reference(const std::vector<std::uint8_t>& b, double from, double to) {
  struct Col {
    std::uint16_t id;
    double scale, rate;
    std::uint16_t unit;
    std::int64_t next = 0;
  };
  struct Cell {
    std::int64_t micros;
    std::size_t col;
    double value;
  };
  std::vector<Col> cols;
  // Maps a sample's id byte to its column, -1 for none. A channel id carries that byte in its high
  // half, so 0x2200 serves the samples of id 0x22.
  std::array<int, 256> bySample;
  bySample.fill(-1);
  std::vector<Cell> cells;
  double start = 0;
  bool haveFirst = false;
  std::int64_t first = 0;
  std::size_t at = 0;
  while (b.size() - at >= 2) {
    const unsigned len = b[at];
    // The length byte counts words, header included, hence the doubling. A length outside 2 to 64
    // or a record running past the end stops the walk; the samples before it still count.
    if (len < 2 || len > 64 || b.size() - at < 2 * len) break;
    const std::uint8_t id = b[at + 1];
    if (id == 0x35 && len >= 7) {
      const std::uint16_t cid = W(b, at + 4);
      const float rate =
          std::bit_cast<float>(std::uint32_t(W(b, at + 8)) | std::uint32_t(W(b, at + 10)) << 16);
      // The first accepted description of an id fixes its column for the whole file; later ones
      // change neither scale nor rate. Samples met before it have no column and are dropped.
      if ((cid & 0xFF) == 0 && bySample[cid >> 8] < 0 && !ChannelRateRefused(rate)) {
        bySample[cid >> 8] = static_cast<int>(cols.size());
        cols.push_back({cid, W(b, at + 6) / 4095.0,
                        std::isfinite(rate) && rate > 0 ? double(rate) : 1.0, W(b, at + 12)});
      }
    } else if (id == 0x06 && len >= 4) {
      const std::int64_t s = SequenceUnixSeconds({W(b, at + 2), W(b, at + 4), W(b, at + 6)});
      if (!haveFirst) first = s;
      haveFirst = true;
      // Times run from the first sequence in the file, so an earlier one gives a negative start:
      // in layout 2 the second sequence lies at -86339 s.
      start = double(s - first);
      // Without this reset a channel's samples would go on counting from the previous sequence and
      // land too late.
      for (Col& c : cols) c.next = 0;
    } else if (id != 0x01 && id != 0x06 && id != 0x35 && bySample[id] >= 0) {
      Col& c = cols[std::size_t(bySample[id])];
      // The count advances even for a sample outside the window, so those inside keep their times.
      // At 2 Hz the fourth sample after a sequence lies 3 / 2 = 1.5 s past its start.
      const double t = start + double(c.next++) / c.rate;
      if (t >= from && t <= to)
        cells.push_back(
            {std::llround(t * 1e6), std::size_t(bySample[id]), c.scale * (W(b, at + 2) & 0x0FFF)});
    }
    at += 2 * len;
  }
  std::stable_sort(cells.begin(), cells.end(),
                   [](const Cell& x, const Cell& y) { return x.micros < y.micros; });
  std::string csv = "time [s]";
  for (const Col& c : cols) {
    std::string name(ChannelName(c.id));
    if (name == kUnknownCatalogueText) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04X", c.id);
      name = hex;
    }
    csv += "," + name + " [" + std::string(UnitText(c.unit)) + "]";
  }
  csv += "\n";
  std::vector<const Cell*> row(cols.size(), nullptr);
  // Writes one row, with blank fields for channels that have no sample at this time, and clears
  // the slots for the next row.
  auto flush = [&](std::int64_t micros) {
    csv += FormatFixed(double(micros) / 1e6, 6);
    for (const Cell*& c : row) {
      csv += ",";
      if (c) csv += FormatGeneral(c->value, 7);
      c = nullptr;
    }
    csv += "\n";
  };
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Two samples of one channel can share a microsecond; the second then opens another row. An
    // occupied slot means the previous cell has this same time, so cells[i - 1] exists.
    if (row[cells[i].col]) flush(cells[i - 1].micros);
    row[cells[i].col] = &cells[i];
    if (i + 1 == cells.size() || cells[i + 1].micros != cells[i].micros) flush(cells[i].micros);
  }
  return csv;
}

struct Writer {
  std::vector<std::uint8_t> b;
  void Words(std::initializer_list<std::uint16_t> ws) {
    for (std::uint16_t w : ws) b.insert(b.end(), {std::uint8_t(w), std::uint8_t(w >> 8)});
  }
  template <std::size_t N>
  void Words(const std::array<std::uint16_t, N>& ws) {
    for (std::uint16_t w : ws) Words({w});
  }
  void Channel(std::uint8_t sampleId, float rate, std::uint16_t fullScale = 3300) {
    Words(ChannelRecord(std::uint16_t(sampleId << 8), fullScale, rate, 1));
  }
  void Sequence(int day, int hour, int minute, int second) {
    // Packs two fields into a word, the first in the low byte: day 1, 10:00:00 becomes 0x031A,
    // 0x0A01, 0x0000 behind the header.
    Words({0x0604, std::uint16_t(26 | 3 << 8), std::uint16_t(day | hour << 8),
           std::uint16_t(minute | second << 8)});
  }
  void Sample(std::uint8_t sampleId, std::uint16_t raw) {
    Words({std::uint16_t(sampleId << 8 | 2), raw});
  }
};

std::vector<std::uint8_t> Layout(int which) {
  Writer w;
  w.Words(IdentificationRecord(DeviceInfo{}));
  std::mt19937 rng(static_cast<unsigned>(which));
  switch (which) {
    case 0:  // a device's log: channels round-robin, three sequences, one a day apart
      for (std::uint8_t c : {0x22, 0x23, 0x24}) w.Channel(c, c == 0x24 ? 0.5F : 2.0F);
      for (int s = 0; s < 3; ++s) {
        w.Sequence(1 + s, 10, 0, 0);
        // Equal counts at unequal rates drift apart in time: each sequence gives 0x22 1000 samples
        // over 500 s and 0x24 as many over 2000 s, so file order is not time order.
        for (int k = 0; k < 3000; ++k) w.Sample(std::uint8_t(0x22 + k % 3), std::uint16_t(rng()));
      }
      break;
    case 1:  // the save command: all of one channel, then all of the next; no sequence
      w.Channel(0x22, 10.0F);
      w.Channel(0x23, 4.0F);
      for (int k = 0; k < 5000; ++k) w.Sample(0x22, std::uint16_t(k));
      for (int k = 0; k < 2000; ++k) w.Sample(0x23, std::uint16_t(k));
      break;
    case 2:  // sequences that overlap and go back in time, a channel described late, samples of
             // no channel, a second description of one id, odd rates, a broken record at the end
      w.Sample(0x25, 1);
      w.Channel(0x22, 3.0F);
      for (int s = 0; s < 12; ++s) {
        w.Sequence(5 - s % 3, 1, s % 4, s % 7);
        if (s == 4) w.Channel(0x25, 0.3F);
        if (s == 6) w.Channel(0x22, 50.0F);
        for (int k = 0; k < 400; ++k) {
          const int r = int(rng() % 10);
          w.Sample(r < 6 ? 0x22 : r < 9 ? 0x25 : 0x2A, std::uint16_t(rng()));
        }
      }
      // Header 0x0041 claims 65 words, one over the limit, so the walk ends here.
      w.Words({0x0041, 0});
      break;
    default:  // a file that ends inside a record; a rate of 0 reads as 1 Hz
      w.Channel(0x22, 0.0F);
      w.Channel(0x23, 1e-10F);
      for (int k = 0; k < 700; ++k) w.Sample(std::uint8_t(0x22 + k % 2), std::uint16_t(k));
      w.Words({0x3507, 0x2000});
      break;
  }
  return w.b;
}

TEST(MeasurementExport, StreamedIsWhatSortingEverySampleWrites) {
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) / "export_streamed.mts";
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    const std::vector<std::uint8_t> bytes = Layout(which);
    // The unnamed stream is closed at the end of this statement, so the file is completely written
    // before FileBytes opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The second window cuts layout 0 at both ends: it starts 1 s into the first sequence and
    // stops 50 s into the second, which begins at 86400 s.
    for (const auto& [from, to] : {std::pair{-HUGE_VAL, HUGE_VAL}, std::pair{1.0, 86400.0 + 50}}) {
      const std::string expected = Reference(bytes, from, to);
      std::ostringstream fromMemory, fromFile;
      const ExportOutcome a = ExportMeasurementCsv(bytes, fromMemory, from, to);
      const ExportOutcome b = ExportMeasurementCsv(FileBytes(path.string()), fromFile, from, to);
      EXPECT_EQ(fromMemory.str(), expected);
      EXPECT_EQ(fromFile.str(), expected);
      EXPECT_EQ(a.rows, std::size_t(std::count(expected.begin(), expected.end(), '\n') - 1));
      EXPECT_EQ(a.samples, b.samples);
      EXPECT_FALSE(b.readError);
    }
  }
  std::filesystem::remove(path);
}

TEST(MeasurementExport, AFolderOrAMissingFileIsAReadErrorNotAnException) {
  EXPECT_EQ(FileBytes(::testing::TempDir()).Error(), EISDIR);
  EXPECT_NE(FileBytes(::testing::TempDir() + "/no-such.mts").Error(), 0);
}

}  // namespace
}  // namespace quorvel
