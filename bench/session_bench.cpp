// A long VOQ session (23 channels, 2 543 samples/s in all) fed through CMeasure::AddSample as the
// receive thread feeds it, with the session journal a device window starts, then saved and
// closed. Scaled: the argument is the simulated session length in minutes (1, 60 and 480), so
// the figures show the slope towards 72 hours. The whole 72 hours (about 660 million samples; one
// to two minutes of run time on 2 cores, some 4 GB in the temporary folder for the journal and the
// saved file, 1.3 GB resident in their pages) runs when asked for:
//   QUORVEL_SESSION_MINUTES=4320 quorvel-bench --benchmark_filter='BM_Store_Session72h/4320'
//   bytes_per_sample     anonymous resident memory the store added, per stored sample
//   append_ns            fill time per sample, timed one simulated second (2 543 appends) at a
//                        time: two clock reads around a 2 ns append would time the clock
//   slowest_second_us    the longest simulated second of appends, wall clock (includes being
//                        preempted on a busy machine: see seconds_over_10ms and
//                        involuntary_switches)
//   slowest_block_open_cpu_us  the most CPU time (user and kernel, page faults and segment
//                        mapping included) an append that opens a block took; only those do more
//                        than a store
//   save_Msamples_per_s  SaveMeasurementFile's throughput over the whole store
//   close_ms             destroying the document (what closing its window waits for), wall
//                        clock; close_cpu_ms the CPU time of it
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chart/MeasureChannel.h"
#include "doc/Measure.h"
#include "journal/SessionJournal.h"
#include "measure/MeasurementFile.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

struct SimChannel {
  std::uint16_t rate;
  int count;
};
// 1 000 + 2 x 500 + 5 x 100 + 13 x 3 + 2 x 2 = 2 543 samples/s over 23 channels.
constexpr SimChannel kVoqRates[] = {{1000, 1}, {500, 2}, {100, 5}, {3, 13}, {2, 2}};

// Kilobytes of anonymous (or file-backed) resident memory, from /proc/self/status.
double ThreadCpuMicroseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

long InvoluntarySwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nivcsw;
}

std::int64_t ResidentKb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  std::int64_t kb = 0;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, length) == 0) kb = std::strtoll(line + length, nullptr, 10);
  }
  std::fclose(f);
  return kb;
}

fs::path MakeTempFolder(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data());
}

void RunSession(benchmark::State& state, bool journaled) {
  const std::int64_t seconds = state.range(0) * 60;
  for (auto _ : state) {
    const fs::path journalFolder = MakeTempFolder("quorvel-bench-journal");
    const fs::path saveFolder = MakeTempFolder("quorvel-bench-save");
    auto measure = std::make_unique<CMeasure>();
    if (journaled) {
      std::string error;
      JournalOptions options{journalFolder};
      options.capBytes = std::uint64_t{64} << 30;
      auto journal = CSessionJournal::Start(*measure, options, error);
      if (journal == nullptr) {
        state.SkipWithError(error.c_str());
        return;
      }
      measure->SetSegmentSource(journal);
    }
    struct Fed {
      std::uint16_t id;
      std::uint16_t rate;
      const CMeasureChannel* channel;
    };
    std::vector<Fed> channels;
    int messageId = 0x20;
    for (const SimChannel& group : kVoqRates) {
      for (int i = 0; i < group.count; ++i, ++messageId) {
        const auto id = static_cast<std::uint16_t>(messageId << 8);
        const std::uint16_t description[4] = {id, 3300, group.rate, 1};
        const CMeasureChannel* channel = measure->DescribeChannel(description);
        channels.push_back({id, group.rate, channel});
      }
    }
    const std::int64_t anonBefore = ResidentKb("RssAnon:");

    using clock = std::chrono::steady_clock;
    clock::duration slowest{};
    double slowestBlockOpenCpu = 0;
    std::int64_t overTenMs = 0;
    std::int64_t samples = 0;
    const long switchesBefore = InvoluntarySwitches();
    const auto fillStart = clock::now();
    for (std::int64_t s = 0; s < seconds; ++s) {
      const auto before = clock::now();
      for (const Fed& fed : channels) {
        // Only appends that open a block do more than a store; those few are timed on their own
        // (CPU time) and the rest run back to back.
        const int toBlock = static_cast<int>(
            (SamplesPerBlock - fed.channel->SampleCount() % SamplesPerBlock) % SamplesPerBlock);
        for (int k = 0; k < fed.rate; ++k) {
          const auto raw = static_cast<std::uint16_t>((samples + k) & kRawSampleMask);
          if (k >= toBlock && (k - toBlock) % SamplesPerBlock == 0) {
            const double cpuBefore = ThreadCpuMicroseconds();
            measure->AddSample(fed.id, raw);
            slowestBlockOpenCpu =
                std::max(slowestBlockOpenCpu, ThreadCpuMicroseconds() - cpuBefore);
          } else {
            measure->AddSample(fed.id, raw);
          }
        }
        samples += fed.rate;
      }
      const auto took = clock::now() - before;
      if (took > slowest) slowest = took;
      overTenMs += took > std::chrono::milliseconds(10);
    }
    const long switches = InvoluntarySwitches() - switchesBefore;
    const double fillSeconds = std::chrono::duration<double>(clock::now() - fillStart).count();
    const std::int64_t anonAfter = ResidentKb("RssAnon:");
    const std::int64_t fileResident = ResidentKb("RssFile:");

    const auto saveStart = clock::now();
    const SaveOutcome saved = SaveMeasurementFile(*measure, saveFolder.string(), 1);
    const double saveSeconds = std::chrono::duration<double>(clock::now() - saveStart).count();
    if (!saved.error.empty() || saved.samples != samples) state.SkipWithError("save failed");

    const auto closeStart = clock::now();
    const double closeCpuStart = ThreadCpuMicroseconds();
    measure.reset();
    const double closeCpuMs = (ThreadCpuMicroseconds() - closeCpuStart) / 1e3;
    const double closeMs =
        std::chrono::duration<double, std::milli>(clock::now() - closeStart).count();
    const auto releaseStart = clock::now();
    WaitForBackgroundReleases();
    const double releaseMs =
        std::chrono::duration<double, std::milli>(clock::now() - releaseStart).count();

    std::error_code ec;
    fs::remove_all(journalFolder, ec);
    fs::remove_all(saveFolder, ec);

    state.counters["samples"] = static_cast<double>(samples);
    state.counters["bytes_per_sample"] =
        static_cast<double>(anonAfter - anonBefore) * 1024.0 / static_cast<double>(samples);
    state.counters["store_anon_MB"] = static_cast<double>(anonAfter - anonBefore) / 1024.0;
    state.counters["file_resident_MB"] = static_cast<double>(fileResident) / 1024.0;
    state.counters["append_ns"] = fillSeconds * 1e9 / static_cast<double>(samples);
    state.counters["slowest_second_us"] =
        std::chrono::duration<double, std::micro>(slowest).count();
    state.counters["slowest_block_open_cpu_us"] = slowestBlockOpenCpu;
    state.counters["seconds_over_10ms"] = static_cast<double>(overTenMs);
    state.counters["involuntary_switches"] = static_cast<double>(switches);
    state.counters["save_Msamples_per_s"] = static_cast<double>(samples) / saveSeconds / 1e6;
    state.counters["save_MB_per_s"] =
        static_cast<double>(samples) * 2 * mts::kSampleWords / saveSeconds / 1e6;
    state.counters["close_ms"] = closeMs;
    state.counters["close_cpu_ms"] = closeCpuMs;
    state.counters["background_release_ms"] = releaseMs;
  }
}

// 1, 60 and 480 minutes, and the length QUORVEL_SESSION_MINUTES names (4 320 for 72 hours): a
// filter only selects lengths that are registered, so the variable registers its own.
void SessionLengths(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(60)->Arg(480);
  const char* asked = std::getenv("QUORVEL_SESSION_MINUTES");
  if (asked == nullptr) return;
  char* end = nullptr;
  const long minutes = std::strtol(asked, &end, 10);
  if (end != asked && *end == '\0' && minutes > 0 && minutes != 1 && minutes != 60 &&
      minutes != 480)
    b->Arg(minutes);
}

void BM_Store_Session72h(benchmark::State& state) {
  RunSession(state, true);
}
BENCHMARK(BM_Store_Session72h)->Apply(SessionLengths)->Iterations(1)->Unit(benchmark::kSecond);

// The same session without a journal: every segment on the heap, as when the journal is full.
void BM_Store_Session72hInMemory(benchmark::State& state) {
  RunSession(state, false);
}
BENCHMARK(BM_Store_Session72hInMemory)
    ->Apply(SessionLengths)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvel
