// What the measurement viewer knows about a measurement file: its identification, channels and
// sequences, and per channel a min/max pyramid over its samples. The samples themselves stay in the
// file's bytes (memory-mapped by the caller); the index is built in one pass and holds about 16
// bytes per 512 samples, so a file of any size opens without being read into memory.
//
// Time: sample k of a channel after a sequence record lies k / rate seconds after the sequence's
// start, counted from the first sequence of the file (0 before any), as the CSV export counts.
//
// Not thread-safe: use it from one thread at a time (the decode cache changes on const calls).
// Building a large one reads the report on a second thread of its own, joined before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "measure/UploadReport.h"

namespace quorvel {

// A stretch of a channel's samples recorded without a break: from one sequence record (or the
// start of the file) to the next.
struct ViewerSegment {
  double start = 0;        // seconds of the sequence's start, from the file's time origin
  std::int64_t first = 0;  // channel sample index of the segment's first sample
  std::int64_t count = 0;
};

// One node of a channel's pyramid: the samples first .. first + count - 1, all in one segment.
struct ViewerNode {
  std::int64_t first = 0;
  std::uint64_t offset = 0;  // level 0: file offset of the first sample record
  std::uint32_t count = 0;
  std::uint32_t segment = 0;
  // Level 0: index into the kept samples, or kNoneKept; higher levels: first child index.
  std::uint32_t link = 0;
  std::uint16_t low = 0;
  std::uint16_t high = 0;
};

struct ViewerChannel {
  std::uint16_t id = 0;
  std::uint16_t fullScale = 0;
  float rate = 1;  // samples per second; a rate the file gives as 0 or invalid counts as 1
  std::uint16_t unitType = 0;
  std::int64_t samples = 0;
  std::vector<ViewerSegment> segments;
  std::vector<std::vector<ViewerNode>> levels;  // level 0: kBlockSamples samples a node
};

struct ViewerSequence {
  ReportSequence words;
  double start = 0;  // seconds from the file's time origin
};

// The smallest and largest raw sample a pixel column covers.
struct ColumnRange {
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  bool any = false;
  void Add(std::uint16_t lo, std::uint16_t hi) {
    if (!any) {
      low = lo;
      high = hi;
      any = true;
      return;
    }
    if (lo < low) low = lo;
    if (hi > high) high = hi;
  }
  friend bool operator==(const ColumnRange&, const ColumnRange&) = default;
};

class CMeasurementIndex {
 public:
  static constexpr std::uint32_t kBlockSamples = 512;
  static constexpr std::uint32_t kFanOut = 16;
  static constexpr std::uint32_t kNoneKept = 0xFFFFFFFF;

  // Told now and then (every kProgressBytes) how many bytes have been read; false stops the
  // reading, and the index holds what was read until then.
  using ReadProgress = std::function<bool(std::uint64_t bytesRead)>;
  static constexpr std::uint64_t kProgressBytes = 32ull << 20;

  // Reads 'file' once. The bytes must stay valid and unchanged while the index is used.
  explicit CMeasurementIndex(std::span<const std::uint8_t> file, const ReadProgress& progress = {});

  // The index as bytes, to be kept beside its file (see IndexCache.h), and back: nothing when
  // 'data' is not such bytes of an index of a file of this size. The bytes say nothing about
  // whether the file is still the one indexed: the cache checks that.
  std::vector<std::uint8_t> Serialize() const;
  static std::unique_ptr<CMeasurementIndex> Deserialize(std::span<const std::uint8_t> file,
                                                        std::span<const std::uint8_t> data);
  // The reading was stopped by the progress callback.
  bool Stopped() const { return stopped_; }

  std::span<const std::uint8_t> File() const { return file_; }
  // Identification, channel and sequence lists, totals and the error, as the report has them.
  const ReportData& Report() const { return report_; }
  // Where reading stopped at a broken record or file (the byte offset of that record).
  std::uint64_t StopOffset() const { return stopOffset_; }
  // Sample records of no channel described before them (a refused channel's among them).
  std::int64_t Unassigned() const { return unassigned_; }
  // Channels left out for a rate outside kMinChannelRate..kMaxChannelRate: id and rate.
  struct RefusedRate {
    std::uint16_t id;
    float rate;
  };
  const std::vector<RefusedRate>& RefusedRates() const { return refusedRates_; }

  const std::vector<ViewerChannel>& Channels() const { return channels_; }
  const ViewerChannel* FindChannel(std::uint16_t id) const;
  const std::vector<ViewerSequence>& Sequences() const { return sequences_; }
  // Seconds of the first sequence since 1970 (0 when the file has none).
  std::int64_t OriginUnixSeconds() const { return originUnixSeconds_; }
  // The time the samples cover; both 0 when there are none.
  double TimeStart() const { return timeStart_; }
  double TimeEnd() const { return timeEnd_; }

  // Min and max of the samples of 'channel' in each of 'columns' columns of equal width from
  // 'from' to 'to' seconds. A sample at time t falls into column floor((t - from) / width). Blocks
  // of no more samples than a column holds may be put whole into each column they touch (at most
  // one column off); finer views read the samples themselves.
  void ColumnRanges(const ViewerChannel& channel, double from, double to, int columns,
                    std::vector<ColumnRange>& out) const;

  // The raw value of the sample of 'channel' nearest to 't' within 'tolerance' seconds.
  std::optional<std::uint16_t> SampleAt(const ViewerChannel& channel, double t,
                                        double tolerance) const;

  // How many samples of all channels lie from 'from' to 'to' seconds (both included).
  std::int64_t SamplesInRange(double from, double to) const;

  // Time of a channel's sample.
  static double SampleTime(const ViewerChannel& channel, const ViewerSegment& segment,
                           std::int64_t sample) {
    return segment.start + static_cast<double>(sample - segment.first) / channel.rate;
  }

 private:
  // The raw samples of a level-0 node (decoded from the file once, then cached).
  std::span<const std::uint16_t> NodeSamples(const ViewerChannel& channel,
                                             const ViewerNode& node) const;
  void Descend(const ViewerChannel& channel, std::size_t level, std::size_t index, double from,
               double width, int columns, double samplesPerColumn,
               std::vector<ColumnRange>& out) const;

  CMeasurementIndex() = default;

  std::span<const std::uint8_t> file_;
  ReportData report_;
  std::uint64_t stopOffset_ = 0;
  std::int64_t unassigned_ = 0;
  std::vector<RefusedRate> refusedRates_;
  bool stopped_ = false;
  std::vector<ViewerChannel> channels_;
  std::vector<ViewerSequence> sequences_;
  std::int64_t originUnixSeconds_ = 0;
  double timeStart_ = 0;
  double timeEnd_ = 0;
  // Samples of level-0 nodes whose records lie far apart in the file (a slow channel among fast
  // ones), kept so that reading them never walks a long stretch of the file.
  std::vector<std::uint16_t> kept_;

  // Decoded nodes, most recently used first; bounded so a long pan does not grow it.
  static constexpr std::size_t kCachedNodes = 4096;
  mutable std::list<std::pair<std::uint64_t, std::vector<std::uint16_t>>> cache_;
  mutable std::unordered_map<std::uint64_t, decltype(cache_)::iterator> cacheIndex_;
};

}  // namespace quorvel
