// Measurement files: the report of a large file (bytes of file per second, against the 1 GB/s the
// report must reach), the streaming CSV export of a 1 GiB file (CSV bytes per second, peak memory
// against 64 MiB) and the upload's block handling (against the 64 KB/s a full-speed interrupt
// pipe delivers at most: one 64-byte packet per 1 ms frame).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "doc/DeviceInfo.h"
#include "measure/MeasurementExport.h"
#include "measure/MeasurementFile.h"
#include "measure/MeasurementUpload.h"
#include "measure/UploadReport.h"
#include "measure/UploadWalker.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReportFileBytes = 16u << 20;
constexpr int kChannels = 8;
constexpr int kSamplesPerSequence = 100000;
constexpr int kBlockWords = 30;

std::uint16_t ChannelId(int i) {
  return static_cast<std::uint16_t>((0x20 + i) << 8);
}

// Identification, channel records, then sequences of 2-word samples round-robin over the
// channels, up to 16 MiB.
std::vector<std::uint16_t> MeasurementWords() {
  std::vector<std::uint16_t> w;
  w.reserve(kReportFileBytes / 2);
  const auto ident = IdentificationRecord(DeviceInfo{});
  w.insert(w.end(), ident.begin(), ident.end());
  for (int c = 0; c < kChannels; ++c) {
    const auto r = ChannelRecord(ChannelId(c), 3300, 10.0f, 1);
    w.insert(w.end(), r.begin(), r.end());
  }
  for (int s = 0; w.size() + 4 < kReportFileBytes / 2; ++s) {
    w.insert(w.end(), {0x0604, 0x0318, static_cast<std::uint16_t>(0x0E00 | (1 + s % 28)), 0x2D10});
    for (int k = 0; k < kSamplesPerSequence && w.size() + 2 <= kReportFileBytes / 2; ++k) {
      w.push_back(static_cast<std::uint16_t>(ChannelId(k % kChannels) | 2));
      w.push_back(static_cast<std::uint16_t>(k & 0x0FFF));
    }
  }
  return w;
}

fs::path BenchFolder() {
  const fs::path dir = fs::temp_directory_path() / "quorvel-measure-bench";
  fs::create_directories(dir);
  return dir;
}

void BM_Report_16MiB(benchmark::State& state) {
  const std::vector<std::uint16_t> words = MeasurementWords();
  const std::string path = (BenchFolder() / "report16.mts").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    state.SkipWithError("cannot write the file");
    return;
  }
  std::fwrite(words.data(), 2, words.size(), f);
  std::fclose(f);
  for (auto _ : state) {
    ReportData data;
    if (!ReadReportDataFromFile(path, data)) state.SkipWithError("cannot read the file");
    std::string text = FormatUploadReport(data);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(2 * words.size()));
  fs::remove(path);
}
BENCHMARK(BM_Report_16MiB)->Unit(benchmark::kMillisecond);

// Blocks as the device sends them: 15 sample records of 2 words, every 8th block ends in erased
// flash after its tenth word.
std::vector<std::vector<std::uint16_t>> Blocks() {
  std::vector<std::vector<std::uint16_t>> blocks(64);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (int i = 0; i < kBlockWords / 2; ++i) {
      blocks[b].push_back(ChannelId(i % kChannels) | 2);
      blocks[b].push_back(static_cast<std::uint16_t>(i));
    }
    if (b % 8 == 7) blocks[b][10] = blocks[b][11] = 0xFFFF;
  }
  return blocks;
}

void BM_Upload_Walk(benchmark::State& state) {
  const auto blocks = Blocks();
  std::size_t i = 0, words = 0;
  CUploadRecordStream stream;
  for (auto _ : state) {
    const BlockWalk w = stream.Take(blocks[i++ % blocks.size()]);
    benchmark::DoNotOptimize(w);
    words += kBlockWords;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(2 * words));
}
BENCHMARK(BM_Upload_Walk);

// The whole block path of an upload: walk, append to the open measurement file, progress text.
void BM_Upload_Blocks(benchmark::State& state) {
  const auto blocks = Blocks();
  const fs::path dir = BenchFolder() / "blocks";
  fs::remove_all(dir);
  CMeasurementUpload upload([](std::uint16_t, std::uint16_t) {}, [](const UploadUpdate&) {});
  if (!upload.StartUpload(dir.string(), DeviceInfo{}, 1)) {
    state.SkipWithError("cannot create the file");
    return;
  }
  std::size_t i = 0, words = 0;
  for (auto _ : state) {
    const auto& b = blocks[i++ % blocks.size()];
    upload.OnBlock(kBlockWords, b.data());
    words += kBlockWords;
  }
  upload.Stop(UploadEnd::DeviceLost);
  state.SetBytesProcessed(static_cast<std::int64_t>(2 * words));
  fs::remove_all(dir);
}
// A fixed count keeps the file it writes small (12 MB).
BENCHMARK(BM_Upload_Blocks)->Iterations(200000);

// Counts what it is given and keeps none of it: the CSV's size without a disk's speed in it.
class CountingBuffer final : public std::streambuf {
 public:
  std::uint64_t bytes = 0;

 protected:
  int overflow(int c) override {
    ++bytes;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<std::uint64_t>(n);
    return n;
  }
};

constexpr std::uint64_t kExportFileBytes = 1ull << 30;
// Streaming keeps the export's memory flat: a 72-hour recording must export on any laptop.
constexpr long kExportPeakRssKiB = 64 * 1024;

// A 1 GiB log as a device writes it (MeasurementWords' layout, repeated), made once.
std::string ExportFile() {
  const std::string path = (BenchFolder() / "export1g.mts").string();
  std::error_code ec;
  if (fs::file_size(path, ec) == kExportFileBytes) return path;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  const std::vector<std::uint16_t> words = MeasurementWords();
  std::uint64_t written = 0;
  std::vector<std::uint16_t> body;
  // After the first piece, the identification and channel records are not repeated.
  const std::size_t head = 13 + 7 * kChannels;
  for (bool first = true; written < kExportFileBytes; first = false) {
    const std::size_t from = first ? 0 : head;
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(words.size() - from, (kExportFileBytes - written) / 2));
    if (std::fwrite(words.data() + from, 2, count, f) != count) break;
    written += 2 * count;
  }
  if (std::fclose(f) != 0 || written != kExportFileBytes) return {};
  return path;
}

// The CLI's export path: the file read in pieces with pread, every sample formatted into the CSV.
// Reports the CSV's throughput and the process's peak resident memory, against 64 MiB.
void BM_Export_StreamingCsv1GiB(benchmark::State& state) {
  const std::string path = ExportFile();
  if (path.empty()) {
    state.SkipWithError("cannot write the 1 GiB file");
    return;
  }
  std::uint64_t csvBytes = 0;
  for (auto _ : state) {
    CountingBuffer counter;
    std::ostream csv(&counter);
    const ExportOutcome r = ExportMeasurementCsv(FileBytes(path), csv);
    if (r.readError || r.samples == 0) state.SkipWithError("the export read nothing");
    csvBytes += counter.bytes;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.SetBytesProcessed(static_cast<std::int64_t>(csvBytes));
  state.counters["csv_MB"] =
      static_cast<double>(csvBytes) / 1e6 / static_cast<double>(state.iterations());
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (usage.ru_maxrss > kExportPeakRssKiB) state.SkipWithError("peak RSS above 64 MiB");
}
BENCHMARK(BM_Export_StreamingCsv1GiB)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvel
