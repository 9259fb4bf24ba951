// Sample store throughput: appending through the document as the receive thread does, reading
// back by runs as the chart and the file writer do, and the memory a stored sample costs.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <array>
#include <cstdint>
#include <memory>

#include "chart/MeasureChannel.h"
#include "doc/Measure.h"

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

// Keeps the heap the allocator got back from a closed document, as a long-running tool does,
// while it lives; on this machine handing pages back and faulting them in again costs far more
// than the append itself (see BM_Store_AddSampleFreshPages).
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
// so memory stays bounded.
void AddSampleRounds(benchmark::State& state) {
  std::array<std::uint16_t, kChannels> ids{};
  for (int c = 0; c < kChannels; ++c) ids[c] = ChannelId(c);
  std::int64_t samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto measure = DescribedMeasure(kChannels);
    state.ResumeTiming();
    for (std::int64_t i = 0; i < kSamplesPerChannelPerRound; ++i) {
      const auto raw = static_cast<std::uint16_t>(i & kRawSampleMask);
      for (std::uint16_t id : ids) measure->AddSample(id, raw);
    }
    samples += kSamplesPerChannelPerRound * kChannels;
    state.PauseTiming();
    measure.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(samples);
}

void BM_Store_AddSample(benchmark::State& state) {
  KeepFreedHeap keep;
  AddSampleRounds(state);
}
BENCHMARK(BM_Store_AddSample)->Unit(benchmark::kMillisecond);

// The same with every block on pages the kernel has to fault in and zero first.
void BM_Store_AddSampleFreshPages(benchmark::State& state) {
  AddSampleRounds(state);
}
BENCHMARK(BM_Store_AddSampleFreshPages)->Unit(benchmark::kMillisecond);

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
