/*
 * Builds and queries an index over a measurement file held in memory, so that a view of its
 * samples need not read every record. The constructor walks the records once and cuts each
 * channel's samples into level-0 nodes with their lowest and highest value, then groups these into
 * coarser levels. ColumnRanges descends from the coarsest level and reads samples only where a
 * node is too wide for a column; NodeSamples fetches them from the kept samples, a small cache or
 * the file. Serialize and Deserialize handle the same fields in the same order.
 */
#include "viewer/MeasurementIndex.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>
#include <type_traits>

#include "measure/MeasurementExport.h"
#include "measure/MeasurementFile.h"

namespace quorvel {
namespace {

constexpr std::uint16_t kRawMask = 0x0FFF;
constexpr std::size_t kMaxLevels = 6;
// A level-0 node whose records spread over more than this many sample records' bytes per sample
// keeps its samples in memory.
constexpr std::uint64_t kFarApartBytesPerSample = 64 * 2 * mts::kSampleWords;
// From this size on the report is read on a second thread, a piece at a time.
constexpr std::size_t kParallelBytes = 4 << 20;
constexpr std::size_t kReportPiece = 4 << 20;

// Puts the low byte first whatever the machine's byte order and needs no alignment: 0x34 0x12
// gives 0x1234.
std::uint16_t Word(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The smallest and largest of 12-bit samples (they fit a signed 16-bit lane). Sixteen lanes at a
// time, so that the compiler turns the loop into vector min/max: a whole-sequence view reads every
// sample of the sequence on each redraw, and a scalar loop over them was most of the redraw.
std::pair<std::uint16_t, std::uint16_t> LowHigh(const std::uint16_t* v, std::size_t n) {
  // n must be at least 1, since v[0] fills the lanes before any comparison. That start value is
  // itself a sample, so it cannot widen the result.
  constexpr std::size_t kLanes = 16;
  std::array<std::int16_t, kLanes> low, high;
  low.fill(static_cast<std::int16_t>(v[0]));
  high.fill(static_cast<std::int16_t>(v[0]));
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t j = 0; j < kLanes; ++j) {
      const auto x = static_cast<std::int16_t>(v[i + j]);
      low[j] = x < low[j] ? x : low[j];
      high[j] = x > high[j] ? x : high[j];
    }
  }
  for (; i < n; ++i) {
    const auto x = static_cast<std::int16_t>(v[i]);
    low[0] = x < low[0] ? x : low[0];
    high[0] = x > high[0] ? x : high[0];
  }
  const auto [lo, hi] = std::pair(*std::min_element(low.begin(), low.end()),
                                  *std::max_element(high.begin(), high.end()));
  return {static_cast<std::uint16_t>(lo), static_cast<std::uint16_t>(hi)};
}

// The level-0 node a channel is filling. values holds its samples until closeNode decides whether
// to keep them, and only the first node.count are current: a new node writes over the old ones.
struct Builder {
  std::array<std::uint16_t, CMeasurementIndex::kBlockSamples> values{};
  ViewerNode node;
  std::uint64_t lastOffset = 0;
};

}  // namespace

// Walks the records in file order: channel records open channels, sequence records open segments,
// and the others, identification aside, add a sample to the channel their id belongs to. The walk
// ends early at a record with an impossible length or when progress returns false; what was read
// until then still becomes an index.
CMeasurementIndex::CMeasurementIndex(std::span<const std::uint8_t> file,
                                     const ReadProgress& progress)
    : file_(file) {
  const std::size_t size = file.size();
  // The report's reader walks the same bytes on a second core while the index is built (a large
  // file is read at the pace of one walk, not of both); a small file is walked by both in turn.
  ReportReader reader;
  std::size_t reportPos = 0;
  std::atomic<bool> stopReport{false};
  auto readReport = [&] {
    // Feed may take less than it is given; the rest is offered again at the start of the next
    // piece. The flag can be relaxed because it carries no data: the results are read after the
    // join.
    while (reportPos < size && !stopReport.load(std::memory_order_relaxed)) {
      const std::size_t until = std::min(size, reportPos + kReportPiece);
      const std::size_t took = reader.Feed(file.subspan(reportPos, until - reportPos));
      reportPos += took;
      if (reader.Stopped() || (took == 0 && until == size)) break;
    }
  };
  // Declared after the reader, the position and the flag, so an exception in the walk joins the
  // thread before those go out of scope.
  std::jthread second;
  if (size >= kParallelBytes) second = std::jthread(readReport);
  std::size_t nextProgress = kProgressBytes;

  std::array<std::int32_t, 256> channelBySampleId;
  channelBySampleId.fill(-1);
  // The same, but -1 for the ids of the file's own records: a 2-word record of such an id is never
  // a sample.
  std::array<std::int32_t, 256> sampleChannel;
  sampleChannel.fill(-1);
  // Runs parallel to channels_: builders[c] belongs to channels_[c], so the two must grow
  // together.
  std::vector<Builder> builders;
  double segmentStart = 0;
  bool haveOrigin = false;

  auto closeNode = [&](std::size_t c) {
    Builder& b = builders[c];
    if (b.node.count == 0) return;
    ViewerNode node = b.node;
    node.link = kNoneKept;
    // The distance between first and last record tells how much of the file NodeSamples would have
    // to walk. With 4-byte sample records the limit is 256 bytes a sample: a node of 100 samples
    // is kept once its records lie more than 25600 bytes apart.
    if (b.lastOffset - node.offset > kFarApartBytesPerSample * node.count) {
      node.link = static_cast<std::uint32_t>(kept_.size());
      kept_.insert(kept_.end(), b.values.begin(), b.values.begin() + node.count);
    }
    channels_[c].levels[0].push_back(node);
    b.node = {};
  };

  // A segment's count is settled when it is needed (a new sequence, the end), not per sample.
  auto settleSegment = [&](ViewerChannel& channel) {
    ViewerSegment& segment = channel.segments.back();
    segment.count = channel.samples - segment.first;
  };
  auto addSample = [&](std::size_t ci, std::uint16_t value, std::size_t at) {
    ViewerChannel& channel = channels_[ci];
    Builder& b = builders[ci];
    if (b.node.count == 0) {
      b.node.first = channel.samples;
      b.node.offset = at;
      b.node.segment = static_cast<std::uint32_t>(channel.segments.size() - 1);
      b.node.low = b.node.high = value;
    } else {
      b.node.low = std::min(b.node.low, value);
      b.node.high = std::max(b.node.high, value);
    }
    b.values[b.node.count++] = value;
    b.lastOffset = at;
    ++channel.samples;
    if (b.node.count == kBlockSamples) closeNode(ci);
  };

  const std::uint8_t* const begin = file.data();
  std::size_t pos = 0;
  while (size - pos >= 2) {
    // The common record: a 2-word sample of a described channel, up to the next progress report.
    {
      // Stopping at the next report keeps the progress test out of this loop. A sample that
      // straddles the limit goes through the general path below, with the same result.
      const std::size_t until = std::min(size, nextProgress);
      while (pos + 4 <= until && begin[pos] == mts::kSampleWords) {
        const std::int32_t c = sampleChannel[begin[pos + 1]];
        if (c < 0) break;
        addSample(static_cast<std::size_t>(c),
                  static_cast<std::uint16_t>(Word(begin + pos + 2) & kRawMask), pos);
        pos += 4;
      }
      if (size - pos < 2) break;
    }
    if (pos >= nextProgress) {
      nextProgress = pos + kProgressBytes;
      if (progress && !progress(pos)) {
        stopped_ = true;
        stopReport = true;
        break;
      }
    }
    const std::uint8_t* p = begin + pos;
    // The length counts 16-bit words, the first word included, so a length of 3 is a record of 6
    // bytes.
    const unsigned length = p[0];
    if (length < mts::kMinRecordWords || length > mts::kMaxRecordWords ||
        size - pos < 2 * std::size_t{length}) {
      stopOffset_ = pos;
      break;
    }
    const std::uint8_t id = p[1];
    if (id == mts::kChannelId) {
      if (length >= mts::kChannelWords) {
        const std::uint16_t channelId = Word(p + 4);
        // The low word comes first: words 0x0000 and 0x3F80 make the bits 0x3F800000, which is
        // 1.0.
        const float rate = std::bit_cast<float>(static_cast<std::uint32_t>(Word(p + 8)) |
                                                static_cast<std::uint32_t>(Word(p + 10)) << 16);
        // The low byte of a channel id must be zero and the high byte is the id of its sample
        // records: 0x3900 describes the channel for records of id 0x39. The first accepted
        // description counts and later ones are ignored. A refused rate leaves the id free for a
        // later description; until one is accepted its samples count as unassigned.
        if ((channelId & 0xFF) == 0 && channelBySampleId[channelId >> 8] < 0 &&
            ChannelRateRefused(rate)) {
          refusedRates_.push_back({channelId, rate});
        } else if ((channelId & 0xFF) == 0 && channelBySampleId[channelId >> 8] < 0) {
          channelBySampleId[channelId >> 8] = static_cast<std::int32_t>(channels_.size());
          const auto sampleId = static_cast<std::uint8_t>(channelId >> 8);
          if (sampleId != mts::kIdentificationId && sampleId != mts::kSequenceId &&
              sampleId != mts::kChannelId)
            sampleChannel[sampleId] = channelBySampleId[sampleId];
          ViewerChannel channel;
          channel.id = channelId;
          channel.fullScale = Word(p + 6);
          // Times below are computed by dividing by the rate, so zero, negative or non-finite
          // values must not get through.
          channel.rate = std::isfinite(rate) && rate > 0 ? rate : 1.0F;
          channel.unitType = Word(p + 12);
          channel.segments.push_back({segmentStart, 0, 0});
          channel.levels.emplace_back();
          channels_.push_back(std::move(channel));
          builders.emplace_back();
        }
      }
    } else if (id == mts::kSequenceId) {
      if (length >= mts::kSequenceWords) {
        ViewerSequence sequence;
        sequence.words = {Word(p + 2), Word(p + 4), Word(p + 6)};
        const std::int64_t seconds = SequenceUnixSeconds(sequence.words);
        if (!haveOrigin) {
          haveOrigin = true;
          originUnixSeconds_ = seconds;
        }
        // Times are seconds since the first sequence: sequences at 1000 and 1090 give starts of 0
        // and 90.
        segmentStart = static_cast<double>(seconds - originUnixSeconds_);
        sequence.start = segmentStart;
        sequences_.push_back(sequence);
        for (std::size_t c = 0; c < channels_.size(); ++c) {
          // The node must be closed before the segment changes, because its samples take their
          // time from a single segment.
          closeNode(c);
          ViewerChannel& channel = channels_[c];
          settleSegment(channel);
          // A channel without samples since the last sequence reuses its empty segment, so empty
          // ones do not pile up.
          if (channel.segments.back().count == 0) {
            channel.segments.back().start = segmentStart;
          } else {
            channel.segments.push_back({segmentStart, channel.samples, 0});
          }
        }
      }
    } else if (id != mts::kIdentificationId) {
      const std::int32_t c = channelBySampleId[id];
      if (c < 0) {
        ++unassigned_;
      } else {
        // One sample a record, however long the record is; NodeSamples reads the same word, and
        // the two must stay alike.
        addSample(static_cast<std::size_t>(c), static_cast<std::uint16_t>(Word(p + 2) & kRawMask),
                  pos);
      }
    }
    pos += 2 * std::size_t{length};
  }
  if (second.joinable()) {
    second.join();
  } else if (!stopped_) {
    readReport();
  }
  if (!stopped_) reader.Finish(size - reportPos);
  report_ = reader.Data();
  if (report_.error == ReportError::None && stopOffset_ == 0) stopOffset_ = pos;

  bool anyTime = false;
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    closeNode(c);
    ViewerChannel& channel = channels_[c];
    settleSegment(channel);
    std::erase_if(channel.segments, [](const ViewerSegment& s) { return s.count == 0; });
    // Nodes name their segment by index: renumber after dropping the empty ones.
    std::uint32_t segment = 0;
    for (ViewerNode& node : channel.levels[0]) {
      while (segment + 1 < channel.segments.size() &&
             node.first >= channel.segments[segment + 1].first)
        ++segment;
      node.segment = segment;
    }
    for (const ViewerSegment& s : channel.segments) {
      const double start = s.start;
      // The end lies one sample period after the last sample: 200 samples at 100 a second end 2
      // seconds after the start.
      const double end = s.start + static_cast<double>(s.count) / channel.rate;
      timeStart_ = anyTime ? std::min(timeStart_, start) : start;
      timeEnd_ = anyTime ? std::max(timeEnd_, end) : end;
      anyTime = true;
    }
    while (channel.levels.size() < kMaxLevels && channel.levels.back().size() > 1) {
      const std::vector<ViewerNode>& below = channel.levels.back();
      std::vector<ViewerNode> above;
      for (std::size_t i = 0; i < below.size();) {
        // The parent starts as a copy of its first child and so inherits first, offset and
        // segment. On these levels link is the index of the first child, and the next parent's
        // link marks where the children end. Four nodes in segments 0, 0, 0 and 1 give two parents
        // with links 0 and 3 if kFanOut is at least 3.
        ViewerNode parent = below[i];
        parent.link = static_cast<std::uint32_t>(i);
        std::size_t j = i + 1;
        for (; j < below.size() && j - i < kFanOut && below[j].segment == parent.segment; ++j) {
          parent.count += below[j].count;
          parent.low = std::min(parent.low, below[j].low);
          parent.high = std::max(parent.high, below[j].high);
        }
        above.push_back(parent);
        i = j;
      }
      if (above.size() == below.size()) break;  // one node a segment: no further grouping
      // This can move the vector that below refers to, so below must not be used after it.
      channel.levels.push_back(std::move(above));
    }
  }
}

const ViewerChannel* CMeasurementIndex::FindChannel(std::uint16_t id) const {
  for (const ViewerChannel& channel : channels_)
    if (channel.id == id) return &channel;
  return nullptr;
}

// Both references must be elements of this index, not copies, because their addresses become
// indexes for the cache key. The span may point into the cache and lasts only until its entry is
// dropped. The cache changes here without a lock, although the method is const, so calls must not
// overlap between threads.
std::span<const std::uint16_t> CMeasurementIndex::NodeSamples(const ViewerChannel& channel,
                                                              const ViewerNode& node) const {
  if (node.link != kNoneKept) return {kept_.data() + node.link, node.count};
  const auto channelIndex = static_cast<std::uint64_t>(&channel - channels_.data());
  const auto nodeIndex = static_cast<std::uint64_t>(&node - channel.levels[0].data());
  const std::uint64_t key = channelIndex << 40 | nodeIndex;
  if (auto hit = cacheIndex_.find(key); hit != cacheIndex_.end()) {
    // splice moves the list entry without copying it, so the iterator in cacheIndex_ and spans
    // handed out earlier stay valid.
    cache_.splice(cache_.begin(), cache_, hit->second);
    return cache_.front().second;
  }
  std::vector<std::uint16_t> values;
  values.reserve(node.count);
  const std::uint8_t sampleId = static_cast<std::uint8_t>(channel.id >> 8);
  // The index was built from these bytes: every record up to the stop offset is whole.
  std::size_t pos = node.offset;
  while (values.size() < node.count && pos + 4 <= stopOffset_) {
    const std::uint8_t* p = file_.data() + pos;
    // The bytes were whole when indexed; a file cut short since reads as zeros (see the viewer).
    if (p[0] < mts::kMinRecordWords) break;
    if (p[1] == sampleId) values.push_back(static_cast<std::uint16_t>(Word(p + 2) & kRawMask));
    pos += 2 * std::size_t{p[0]};
  }
  // Fills up with zeros when the walk ended early, so the caller still gets node.count values.
  values.resize(node.count);
  if (cache_.size() >= kCachedNodes) {
    cacheIndex_.erase(cache_.back().first);
    cache_.pop_back();
  }
  cache_.emplace_front(key, std::move(values));
  cacheIndex_[key] = cache_.begin();
  return cache_.front().second;
}

// Adds the node's lowest and highest value to the columns it touches, or goes one level down when
// that would be too coarse. Column 0 begins at from, and c0 and c1 are the columns of the first
// and last sample, possibly outside the view.
void CMeasurementIndex::Descend(const ViewerChannel& channel, std::size_t level, std::size_t index,
                                double from, double width, int columns, double samplesPerColumn,
                                std::vector<ColumnRange>& out) const {
  const ViewerNode& node = channel.levels[level][index];
  const ViewerSegment& segment = channel.segments[node.segment];
  const double first = SampleTime(channel, segment, node.first);
  const double last = SampleTime(channel, segment, node.first + node.count - 1);
  const double c0 = std::floor((first - from) / width);
  const double c1 = std::floor((last - from) / width);
  if (c1 < 0 || c0 >= columns) return;
  // A node with no more samples than a column holds touches at most two neighbouring columns, so
  // its range is added to both without a closer look. With 500 samples a column, a node of 256
  // stops here even across a column edge.
  if (c0 == c1 || node.count <= samplesPerColumn) {
    const int from0 = static_cast<int>(std::max(c0, 0.0));
    const int to1 = static_cast<int>(std::min(c1, columns - 1.0));
    for (int c = from0; c <= to1; ++c) out[static_cast<std::size_t>(c)].Add(node.low, node.high);
    return;
  }
  if (level > 0) {
    const std::vector<ViewerNode>& nodes = channel.levels[level];
    const std::size_t end =
        index + 1 < nodes.size() ? nodes[index + 1].link : channel.levels[level - 1].size();
    for (std::size_t child = node.link; child < end; ++child)
      Descend(channel, level - 1, child, from, width, columns, samplesPerColumn, out);
    return;
  }
  const std::span<const std::uint16_t> values = NodeSamples(channel, node);
  // The same sum as SampleTime, so a sample on a column edge falls where callers expect it.
  auto columnOf = [&](std::size_t k) {
    const double t = SampleTime(channel, segment, node.first + static_cast<std::int64_t>(k));
    return std::floor((t - from) / width);
  };
  const std::size_t n = values.size();
  std::size_t k = 0;
  while (k < n) {
    const double c = columnOf(k);
    if (c >= columns) break;
    // The samples of column c: estimated from the rate, then settled by the exact sum.
    const double edge = from + (c + 1) * width;
    // With first and from at 0, a width of 0.25 and a rate of 100, column 0 ends at 0.25 and the
    // estimate is 25: samples 0 to 24. The clamp keeps end above k, so the loop moves on and
    // LowHigh never gets an empty range.
    const double estimate = std::ceil((edge - first) * channel.rate);
    std::size_t end = static_cast<std::size_t>(
        std::clamp(estimate, static_cast<double>(k + 1), static_cast<double>(n)));
    while (end > k + 1 && columnOf(end - 1) > c) --end;
    while (end < n && columnOf(end) <= c) ++end;
    if (c >= 0) {
      const auto [low, high] = LowHigh(values.data() + k, end - k);
      out[static_cast<std::size_t>(c)].Add(low, high);
    }
    k = end;
  }
}

// out is reset before any return, so it has one range for each column even when nothing falls into
// the view. The test !(to > from) also refuses NaN.
void CMeasurementIndex::ColumnRanges(const ViewerChannel& channel, double from, double to,
                                     int columns, std::vector<ColumnRange>& out) const {
  out.assign(static_cast<std::size_t>(std::max(columns, 0)), ColumnRange{});
  if (columns <= 0 || !(to > from) || channel.levels.empty()) return;
  const double width = (to - from) / columns;
  const double samplesPerColumn = width * channel.rate;
  const std::size_t top = channel.levels.size() - 1;
  for (std::size_t i = 0; i < channel.levels[top].size(); ++i)
    Descend(channel, top, i, from, width, columns, samplesPerColumn, out);
}

// Both ends are included. The clamps let high fall below low for a segment outside the range,
// which then adds nothing. For 100 samples at 10 a second from 0, the range 0.25 to 0.55 gives low
// 3 and high 5, so 3 samples.
std::int64_t CMeasurementIndex::SamplesInRange(double from, double to) const {
  std::int64_t total = 0;
  for (const ViewerChannel& channel : channels_) {
    for (const ViewerSegment& s : channel.segments) {
      const double last = static_cast<double>(s.count - 1);
      const double low = std::clamp(std::ceil((from - s.start) * channel.rate), 0.0, last + 1);
      const double high = std::clamp(std::floor((to - s.start) * channel.rate), -1.0, last);
      if (high >= low) total += static_cast<std::int64_t>(high - low) + 1;
    }
  }
  return total;
}

// Picks the nearest sample in each segment and then the nearest of those; at equal distance the
// later segment wins. Nothing comes back when the nearest is farther away than tolerance.
std::optional<std::uint16_t> CMeasurementIndex::SampleAt(const ViewerChannel& channel, double t,
                                                         double tolerance) const {
  std::optional<std::int64_t> best;
  double bestDistance = tolerance;
  for (const ViewerSegment& s : channel.segments) {
    const double k =
        std::clamp(std::round((t - s.start) * channel.rate), 0.0, static_cast<double>(s.count - 1));
    const auto sample = s.first + static_cast<std::int64_t>(k);
    const double distance = std::abs(SampleTime(channel, s, sample) - t);
    if (distance <= bestDistance) {
      bestDistance = distance;
      best = sample;
    }
  }
  if (!best || channel.levels.empty()) return std::nullopt;
  const std::vector<ViewerNode>& nodes = channel.levels[0];
  // Finds the first node that starts after the sample; the one before it should hold it. With
  // nodes starting at 0, 100 and 200, sample 150 finds 200, steps back to 100 and reads value 50.
  auto it = std::upper_bound(nodes.begin(), nodes.end(), *best,
                             [](std::int64_t g, const ViewerNode& n) { return g < n.first; });
  if (it == nodes.begin()) return std::nullopt;
  --it;
  const auto values = NodeSamples(channel, *it);
  const auto k = static_cast<std::size_t>(*best - it->first);
  if (k >= values.size()) return std::nullopt;
  return values[k];
}

}  // namespace quorvel

namespace quorvel {
namespace {

// Bump when the layout of the bytes or the meaning of the index changes.
constexpr std::uint32_t kFormat = 1;
constexpr std::uint32_t kByteOrderMark = 0x01020304;  // an index of another byte order is refused

static_assert(sizeof(ViewerNode) == 32 && std::has_unique_object_representations_v<ViewerNode>,
              "nodes are written as they lie in memory");
static_assert(sizeof(ViewerSegment) == 24);

class Writer {
 public:
  template <class T>
  void Put(const T& v) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
  }
  template <class T>
  void PutArray(const std::vector<T>& v) {
    Put(static_cast<std::uint64_t>(v.size()));
    const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
    out.insert(out.end(), p, p + v.size() * sizeof(T));
  }
  std::vector<std::uint8_t> out;
};

// Reads what Writer wrote. A failure is remembered, and a failed Get leaves its target unchanged,
// so a caller can read several fields and test once at the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  template <class T>
  bool Get(T& v) {
    if (in_.size() - pos_ < sizeof v) {
      failed_ = true;
      return false;
    }
    std::memcpy(&v, in_.data() + pos_, sizeof v);
    pos_ += sizeof v;
    return true;
  }
  template <class T>
  bool GetArray(std::vector<T>& v, std::uint64_t limit) {
    std::uint64_t n = 0;
    // Dividing the bytes left avoids the overflow that n * sizeof(T) could have. The test comes
    // before resize, so a false count cannot ask for more memory than the data fills.
    if (!Get(n) || n > limit || (in_.size() - pos_) / sizeof(T) < n) {
      failed_ = true;
      return false;
    }
    v.resize(n);
    if (n != 0) std::memcpy(v.data(), in_.data() + pos_, n * sizeof(T));  // data() may be null
    pos_ += n * sizeof(T);
    return true;
  }
  bool Done() const { return !failed_ && pos_ == in_.size(); }
  bool Failed() const { return failed_; }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

constexpr std::uint64_t kMaxItems = 1ull << 40;

}  // namespace

// The order of the fields is the format: a change here needs the same change in Deserialize and a
// new kFormat. stopped_ is not written, so a stopped index would come back looking complete;
// StoreIndexCache refuses it beforehand.
std::vector<std::uint8_t> CMeasurementIndex::Serialize() const {
  Writer w;
  w.Put(kByteOrderMark);
  w.Put(kFormat);
  // The nodes depend on these two constants, so an index built with other values is refused on
  // reading.
  w.Put(kBlockSamples);
  w.Put(kFanOut);
  w.Put(static_cast<std::uint64_t>(file_.size()));
  w.Put(static_cast<std::uint8_t>(report_.error));
  w.Put(static_cast<std::uint64_t>(report_.incomplete.size()));
  w.out.insert(w.out.end(), report_.incomplete.begin(), report_.incomplete.end());
  w.Put(static_cast<std::uint8_t>(report_.hasIdentification));
  for (std::uint8_t b : report_.identification) w.Put(b);
  w.Put(report_.totalSamples);
  w.Put(report_.sequenceCount);
  w.Put(static_cast<std::uint64_t>(report_.channels.size()));
  for (const ReportChannel& c : report_.channels) {
    w.Put(c.id);
    w.Put(c.fullScale);
    w.Put(c.rate);
    w.Put(c.unitType);
    w.Put(c.samples);
  }
  w.Put(static_cast<std::uint64_t>(report_.sequences.size()));
  for (const ReportSequence& q : report_.sequences) {
    w.Put(q.word1);
    w.Put(q.word2);
    w.Put(q.word3);
  }
  w.Put(stopOffset_);
  w.Put(unassigned_);
  w.Put(static_cast<std::uint64_t>(refusedRates_.size()));
  for (const RefusedRate& r : refusedRates_) {
    w.Put(r.id);
    w.Put(r.rate);
  }
  w.Put(static_cast<std::uint64_t>(channels_.size()));
  for (const ViewerChannel& c : channels_) {
    w.Put(c.id);
    w.Put(c.fullScale);
    w.Put(c.rate);
    w.Put(c.unitType);
    w.Put(c.samples);
    w.PutArray(c.segments);
    w.Put(static_cast<std::uint64_t>(c.levels.size()));
    for (const auto& level : c.levels) w.PutArray(level);
  }
  w.Put(static_cast<std::uint64_t>(sequences_.size()));
  for (const ViewerSequence& q : sequences_) {
    w.Put(q.words.word1);
    w.Put(q.words.word2);
    w.Put(q.words.word3);
    w.Put(q.start);
  }
  w.Put(originUnixSeconds_);
  w.Put(timeStart_);
  w.Put(timeEnd_);
  w.PutArray(kept_);
  return std::move(w.out);
}

// Returns null for data that does not fit the file or this format. Many Get calls go untested
// because the reader remembers a failure, which r.Done() near the end turns into null. The bytes
// of file must stay readable while the index is used, as NodeSamples goes back to them.
std::unique_ptr<CMeasurementIndex> CMeasurementIndex::Deserialize(
    std::span<const std::uint8_t> file, std::span<const std::uint8_t> data) {
  Reader r(data);
  std::uint32_t mark = 0, format = 0, block = 0, fanOut = 0;
  std::uint64_t size = 0;
  if (!r.Get(mark) || mark != kByteOrderMark || !r.Get(format) || format != kFormat ||
      !r.Get(block) || block != kBlockSamples || !r.Get(fanOut) || fanOut != kFanOut ||
      !r.Get(size) || size != file.size())
    return nullptr;
  std::unique_ptr<CMeasurementIndex> index(new CMeasurementIndex);
  CMeasurementIndex& x = *index;
  x.file_ = file;
  ReportData& report = x.report_;
  std::uint8_t error = 0, flag = 0;
  std::uint64_t n = 0;
  r.Get(error);
  if (error > static_cast<std::uint8_t>(ReportError::BrokenFile)) return nullptr;
  report.error = static_cast<ReportError>(error);
  std::vector<char> text;
  if (!r.GetArray(text, kMaxItems)) return nullptr;
  report.incomplete.assign(text.begin(), text.end());
  r.Get(flag);
  report.hasIdentification = flag != 0;
  for (std::uint8_t& b : report.identification) r.Get(b);
  r.Get(report.totalSamples);
  r.Get(report.sequenceCount);
  if (!r.Get(n) || n > kMaxItems) return nullptr;
  for (std::uint64_t i = 0; i < n && !r.Failed(); ++i) {
    ReportChannel c;
    r.Get(c.id);
    r.Get(c.fullScale);
    r.Get(c.rate);
    r.Get(c.unitType);
    r.Get(c.samples);
    report.channels.push_back(c);
  }
  if (!r.Get(n) || n > kMaxItems) return nullptr;
  for (std::uint64_t i = 0; i < n && !r.Failed(); ++i) {
    ReportSequence q;
    r.Get(q.word1);
    r.Get(q.word2);
    r.Get(q.word3);
    report.sequences.push_back(q);
  }
  r.Get(x.stopOffset_);
  r.Get(x.unassigned_);
  if (!r.Get(n) || n > kMaxItems) return nullptr;
  for (std::uint64_t i = 0; i < n && !r.Failed(); ++i) {
    RefusedRate refused{};
    r.Get(refused.id);
    r.Get(refused.rate);
    x.refusedRates_.push_back(refused);
  }
  // A channel is found through one id byte, so there can be no more than 256.
  if (!r.Get(n) || n > 256) return nullptr;
  for (std::uint64_t i = 0; i < n && !r.Failed(); ++i) {
    ViewerChannel c;
    std::uint64_t levels = 0;
    r.Get(c.id);
    r.Get(c.fullScale);
    r.Get(c.rate);
    r.Get(c.unitType);
    r.Get(c.samples);
    if (!r.GetArray(c.segments, kMaxItems) || !r.Get(levels) || levels > kMaxLevels) return nullptr;
    c.levels.resize(levels);
    for (auto& level : c.levels)
      if (!r.GetArray(level, kMaxItems)) return nullptr;
    x.channels_.push_back(std::move(c));
  }
  if (!r.Get(n) || n > kMaxItems) return nullptr;
  for (std::uint64_t i = 0; i < n && !r.Failed(); ++i) {
    ViewerSequence q;
    r.Get(q.words.word1);
    r.Get(q.words.word2);
    r.Get(q.words.word3);
    r.Get(q.start);
    x.sequences_.push_back(q);
  }
  r.Get(x.originUnixSeconds_);
  r.Get(x.timeStart_);
  r.Get(x.timeEnd_);
  if (!r.GetArray(x.kept_, kMaxItems) || !r.Done()) return nullptr;
  // Bytes that read whole may still not be an index: every reference must stay inside.
  if (x.stopOffset_ > file.size() || !std::isfinite(x.timeStart_) || !std::isfinite(x.timeEnd_))
    return nullptr;
  for (const ViewerSequence& q : x.sequences_)
    if (!std::isfinite(q.start)) return nullptr;
  // Asks for what the queries rely on: rates that can be divided by, segments that have samples,
  // and indexes that Descend and NodeSamples use without a check of their own.
  for (const ViewerChannel& c : x.channels_) {
    if (!std::isfinite(c.rate) || !(c.rate > 0) || ChannelRateRefused(c.rate) || c.levels.empty())
      return nullptr;
    for (const ViewerSegment& s : c.segments)
      if (!std::isfinite(s.start) || s.first < 0 || s.count <= 0 || s.first > c.samples)
        return nullptr;
    for (std::size_t l = 0; l < c.levels.size(); ++l) {
      // link names a child on the upper levels and a place in kept_ on level 0, so the two are
      // tested differently.
      const std::size_t below = l == 0 ? 0 : c.levels[l - 1].size();
      for (const ViewerNode& node : c.levels[l]) {
        if (node.segment >= c.segments.size() || node.count == 0 || node.first < 0) return nullptr;
        if (l > 0 && node.link >= below) return nullptr;
        if (l == 0 && (node.offset >= file.size() || node.count > kBlockSamples ||
                       (node.link != kNoneKept &&
                        (node.link > x.kept_.size() || x.kept_.size() - node.link < node.count))))
          return nullptr;
      }
    }
  }
  return index;
}

}  // namespace quorvel
