// Sample store throughput: appending through the document as the receive thread does, into the
// segments a device window's session journal hands out and with the allocator as the application
// leaves it; the same on the heap under names of their own; reading back by runs as the chart and
// the file writer do, and the memory a stored sample costs.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "chart/MeasureChannel.h"
#include "doc/Measure.h"
#include "journal/SessionJournal.h"

namespace quorvel {
namespace {

constexpr int kChannels = 22;
constexpr int kFirstMessageId = 0x20;
constexpr std::uint16_t kRate = 1000;
constexpr std::uint16_t kFullScale = 3300;
constexpr std::uint16_t kMillivolt = 1;
constexpr std::int64_t kSamplesPerChannelPerRound = 64 * SamplesPerBlock;
constexpr std::int64_t kFilledChannelSamples = 10'000'000;

std::uint16_t ChannelId(int index) {
  return static_cast<std::uint16_t>((kFirstMessageId + index) << 8);
}

std::unique_ptr<CMeasure> DescribedMeasure(int channels) {
  auto measure = std::make_unique<CMeasure>();
  for (int c = 0; c < channels; ++c) {
    const std::uint16_t description[4] = {ChannelId(c), kFullScale, kRate, kMillivolt};
    measure->DescribeChannel(description);
  }
  return measure;
}

void FillOneChannel(CMeasure& measure, std::int64_t samples) {
  for (std::int64_t i = 0; i < samples; ++i) {
    measure.AddSample(ChannelId(0), static_cast<std::uint16_t>(i & kRawSampleMask));
  }
}

// Bytes the heap hands out, small and mapped allocations alike.
std::size_t HeapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Where a device window keeps its journal: under the user's cache folder, so the mapped segments
// sit on the same file system as the application's.
std::filesystem::path JournalRoot() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const std::filesystem::path base =
      cache != nullptr && *cache != '\0'
          ? std::filesystem::path(cache)
          : std::filesystem::path(home != nullptr ? home : "/tmp") / ".cache";
  std::filesystem::create_directories(base);
  std::string pattern = (base / "quorvel-bench-journal-XXXXXX").string();
  return ::mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern)
                                              : std::filesystem::path();
}

// Keeps the heap the allocator got back from a closed document, as a long-running tool does,
// while it lives; on this machine handing pages back and faulting them in again costs far more
// than the append itself (compare BM_Store_AddSampleHeap).
class KeepFreedHeap {
 public:
  KeepFreedHeap() { mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes); }
  ~KeepFreedHeap() {
    mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
    malloc_trim(0);
  }
  KeepFreedHeap(const KeepFreedHeap&) = delete;
  KeepFreedHeap& operator=(const KeepFreedHeap&) = delete;

 private:
  static constexpr int kKeptHeapBytes = 1 << 30;
  static constexpr int kDefaultTrimThreshold = 128 * 1024;  // glibc's default
};

// 22 channels fed round robin, as a device streams them; each round starts with a fresh document
// (and, journaled, a fresh journal as a new device window starts one) so memory stays bounded.
void AddSampleRounds(benchmark::State& state, bool journaled) {
  std::array<std::uint16_t, kChannels> ids{};
  for (int c = 0; c < kChannels; ++c) ids[c] = ChannelId(c);
  std::int64_t samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::path folder;
    std::shared_ptr<CSessionJournal> journal;
    auto measure = std::make_unique<CMeasure>();
    if (journaled) {
      folder = JournalRoot();
      std::string error;
      journal = CSessionJournal::Start(*measure, JournalOptions{folder}, error);
      if (journal == nullptr) {
        state.SkipWithError(error.c_str());
        return;
      }
      measure->SetSegmentSource(journal);
    }
    for (int c = 0; c < kChannels; ++c) {
      const std::uint16_t description[4] = {ChannelId(c), kFullScale, kRate, kMillivolt};
      measure->DescribeChannel(description);
    }
    state.ResumeTiming();
    for (std::int64_t i = 0; i < kSamplesPerChannelPerRound; ++i) {
      const auto raw = static_cast<std::uint16_t>(i & kRawSampleMask);
      for (std::uint16_t id : ids) measure->AddSample(id, raw);
    }
    samples += kSamplesPerChannelPerRound * kChannels;
    state.PauseTiming();
    measure.reset();
    journal.reset();
    WaitForBackgroundReleases();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(samples);
}

// What a device window runs: segments of the session journal's files, the allocator untouched.
void BM_Store_AddSample(benchmark::State& state) {
  AddSampleRounds(state, true);
}
BENCHMARK(BM_Store_AddSample)->Unit(benchmark::kMillisecond);

// Heap segments (a document without a journal: the journal full or not startable), with the
// allocator as the application leaves it: every block on pages the kernel faults in and zeroes.
void BM_Store_AddSampleHeap(benchmark::State& state) {
  AddSampleRounds(state, false);
}
BENCHMARK(BM_Store_AddSampleHeap)->Unit(benchmark::kMillisecond);

// Heap segments with freed heap kept (M_TRIM_THRESHOLD at 1 GiB), which the application never
// sets: the append alone, without the page faults.
void BM_Store_AddSampleHeapKeptPages(benchmark::State& state) {
  KeepFreedHeap keep;
  AddSampleRounds(state, false);
}
BENCHMARK(BM_Store_AddSampleHeapKeptPages)->Unit(benchmark::kMillisecond);

// Every stored sample of a filled channel read back run by run and summed.
void BM_Store_ReadRuns(benchmark::State& state) {
  auto measure = DescribedMeasure(1);
  FillOneChannel(*measure, kFilledChannelSamples);
  const CMeasureChannel& channel = *measure->Channels().front();
  std::int64_t samples = 0;
  for (auto _ : state) {
    CChannelReader reader(channel);
    std::uint64_t sum = 0;
    const SampleSlot* run = nullptr;
    while (const int n = reader.ReadRun(run)) {
      // A run holds at most 1024 12-bit values, so its sum fits 32 bits.
      std::uint32_t runSum = 0;
      for (int i = 0; i < n; ++i) runSum += run[i];
      sum += runSum;
      samples += n;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_Store_ReadRuns)->Unit(benchmark::kMillisecond);

// Heap bytes per stored sample of one long channel, block list included.
void BM_Store_Memory(benchmark::State& state) {
  double bytesPerSample = 0;
  std::int64_t samples = 0;
  for (auto _ : state) {
    const std::size_t before = HeapBytesInUse();
    auto measure = DescribedMeasure(1);
    FillOneChannel(*measure, kFilledChannelSamples);
    const std::size_t after = HeapBytesInUse();
    bytesPerSample = static_cast<double>(after - before) / kFilledChannelSamples;
    samples += kFilledChannelSamples;
  }
  state.SetItemsProcessed(samples);
  state.counters["bytes_per_sample"] = bytesPerSample;
}
BENCHMARK(BM_Store_Memory)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
