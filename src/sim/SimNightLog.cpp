/*
 * Two sources of log data share the record layout here, 16-bit words whose first word carries the
 * record's length in its low byte. SimFlashLog builds a small log in memory at construction, then
 * cuts it into upload blocks or reports it away sector by sector. An upload runs as StartUpload,
 * then NextBlock until the end marker; erase and upload exclude each other. WriteNightLog instead
 * generates a long measurement file on the fly and passes it through a buffering writer to a sink,
 * which collects it in memory or writes it to disk.
 */
#include "sim/SimNightLog.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include "measure/MeasurementFile.h"
#include "platform/Platform.h"
#include "protocol/MessageCatalogue.h"
#include "sim/SimTables.h"

namespace quorvel {
namespace {

constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr int kYearBase = 2000;
// Both WriteNightLog and NightLogSpikeOf turn this share into a sample index with the same
// truncating expression; change one without the other and the reported spike misses the written
// one.
constexpr double kSpikeShare = 0.37;
// Signal clamps at 4000, so an ordinary sample cannot reach this value and the spike stays unique.
constexpr std::uint16_t kRawTop = 4095;

// The factory log. The logged channels are not records of the log: an upload describes them
// first, with the rate in 1/256 Hz.
constexpr int kSequenceRecordWords = 4;
constexpr int kSampleRecordWords = 2;
constexpr std::uint16_t kLogRate = 1 * 256;  // 1 Hz
constexpr int kLogYear = 2026, kLogMonth = 3, kLogDay = 1, kLogHour = 8;
constexpr MessageId kLogEventId = 0x0E;  // a record id the report counts as a sample, no channel
constexpr std::uint16_t kBrokenLengthByte = 0x41;

// The first argument lands in the low byte: year 26 and month 3 give 0x031A.
std::uint16_t Bytes(unsigned low, unsigned high) {
  return static_cast<std::uint16_t>((low & 0xFF) | ((high & 0xFF) << 8));
}

// Holds the sink by reference, so the sink must outlive the writer. There is no flush on
// destruction: the caller has to call Flush for the last partial piece.
struct Writer {
  const std::function<void(std::span<const std::uint8_t>)>& sink;
  std::vector<std::uint8_t> buffer;
  void Put(std::uint16_t w) {
    buffer.push_back(static_cast<std::uint8_t>(w & 0xFF));
    buffer.push_back(static_cast<std::uint8_t>(w >> 8));
    if (buffer.size() >= kChunkBytes) Flush();
  }
  // The sink's view points into the buffer, which is cleared and refilled afterwards, so a sink
  // that keeps the bytes must copy them.
  void Flush() {
    if (!buffer.empty()) sink(buffer);
    buffer.clear();
  }
};

std::vector<SimChannel> LoggedChannels(const NightLogOptions& options) {
  const FamilyDef& def = FamilyDefinition(options.family);
  std::vector<SimChannel> channels;
  if (options.allChannels) return {def.channels.begin(), def.channels.end()};
  // The result follows the order of the logged ids, not of the channel table; its first entry is
  // the channel that gets the spike. An id without a table entry is dropped.
  for (std::uint16_t id : def.loggedChannels)
    for (const SimChannel& c : def.channels)
      if (c.id == id) channels.push_back(c);
  return channels;
}

// A slow drift, a wave and the pump's cycles (on 3 minutes in 10), with a little noise.
std::uint16_t Signal(std::size_t channel, double t, std::uint32_t& noise) {
  // The caller's state advances by one step per call with unsigned wraparound, so the output
  // depends on the order of the calls.
  noise = noise * 1664525U + 1013904223U;
  // The top byte, 0 to 255, maps to -20 to +20 counts.
  const double jitter = static_cast<double>(noise >> 24) / 255.0 * 40.0 - 20.0;
  const double drift = 300.0 * std::sin(2 * std::numbers::pi * t / (6 * 3600.0));
  const double wave =
      250.0 * std::sin(2 * std::numbers::pi * t / (60.0 * static_cast<double>(channel + 1)));
  // The 97 s shift per channel staggers the cycles: channel 0 pumps from 0 to 180 s, channel 1
  // until 83 s and again from 503 s.
  const bool pumping = std::fmod(t + 97.0 * static_cast<double>(channel), 600.0) < 180.0;
  // The extremes are 1100 - 300 - 250 - 20 = 530 and 2150 + 300 + 250 + 700 + 20 = 3420, so the
  // clamp below only matters if these amplitudes grow.
  const double level = 1100.0 + 350.0 * static_cast<double>(channel % 4) + drift + wave +
                       (pumping ? 700.0 : 0.0) + jitter;
  return static_cast<std::uint16_t>(std::lround(std::clamp(level, 0.0, 4000.0)));
}

int SequenceCount(const NightLogOptions& options, std::size_t channels) {
  if (options.targetBytes == 0) return options.sequences;
  // 8 bytes of sequence record plus 4 per sample. Five channels at 10 Hz for 5400 s make 1,080,008
  // bytes, so a target of 10,000,000 takes 10 sequences. The records ahead of the first sequence
  // are not counted and only add to the size.
  const double perSequence =
      8.0 + 4.0 * static_cast<double>(channels) * std::ceil(options.sequenceSeconds * options.rate);
  return std::max(
      1, static_cast<int>(std::ceil(static_cast<double>(options.targetBytes) / perSequence)));
}

}  // namespace

SimFlashLog::SimFlashLog(std::span<const SimChannel> channels,
                         std::span<const std::uint16_t> loggedIds, const SimOptions& options) {
  std::vector<const SimChannel*> logged;
  for (std::uint16_t id : loggedIds)
    for (const SimChannel& c : channels)
      if (c.id == id) logged.push_back(&c);

  for (const SimChannel* c : logged) {
    const std::array<std::uint16_t, 4> d{c->id, c->fullScale, kLogRate, c->unit};
    descriptions_.emplace_back(msg::kUpload, MessageKind::Record, 0, d);
  }
  for (int s = 0; s < options.flashSequences; ++s) {
    // Sequence record: year and month in word 1, day and hour, minute and second after it.
    words_.insert(
        words_.end(),
        {HeaderWord0(kSequenceRecordWords, msg::kUpload), Bytes(kLogYear - kYearBase, kLogMonth),
         Bytes(static_cast<unsigned>(kLogDay + s), kLogHour),
         Bytes(static_cast<unsigned>(7 * s % 60), static_cast<unsigned>(s % 60))});
    // The length includes the header word, so 2 is the shortest event record; smaller settings
    // write none.
    if (options.flashEventRecordWords >= 2) {
      const auto length = static_cast<std::uint16_t>(std::min(options.flashEventRecordWords, 64));
      words_.push_back(HeaderWord0(length, kLogEventId));
      for (std::uint16_t w = 1; w < length; ++w)
        words_.push_back(static_cast<std::uint16_t>(0x0E00 | w));  // no word reads as 0xFFFF
    }
    for (int k = 0; k < options.flashSamplesPerChannel; ++k) {
      for (std::size_t i = 0; i < logged.size(); ++i) {
        constexpr double kMid = 2048, kSwing = 1500, kPeriod = 50;
        // Channel and sequence shift the phase by one radian each, so neighbouring curves differ.
        // Raw values stay within 548 to 3548.
        const double phase = 2 * std::numbers::pi * k / kPeriod + static_cast<double>(i + s);
        const auto raw = static_cast<unsigned>(std::lround(kMid + kSwing * std::sin(phase)));
        words_.insert(words_.end(), {static_cast<std::uint16_t>(logged[i]->id | kSampleRecordWords),
                                     HeaderWord1(MessageKind::Sample, raw)});
      }
    }
  }
}

std::span<const DeviceMessage> SimFlashLog::StartUpload(const SimFaults& faults) {
  if (erasing_) return {};
  uploading_ = true;
  uploadPos_ = 0;
  brokenWord_.reset();
  if (faults.uploadBrokenRecord) {
    // Walks the log by each record's length byte, counting records from 0. With sequence records
    // of 4 words and samples of 2, record 2 starts at word 6. The minimum step of 1 keeps a zero
    // length from stalling the walk, and an index past the end breaks nothing.
    std::size_t at = 0;
    for (std::size_t k = 0; at < words_.size() && k < *faults.uploadBrokenRecord; ++k)
      at += std::max<std::size_t>(words_[at] & 0xFFu, 1);
    if (at < words_.size()) brokenWord_ = at;
  }
  // This views the member vector, which Erase clears, so use it before an erase starts.
  return descriptions_;
}

bool SimFlashLog::NextBlock(int roomWords, const SimFaults& faults, DeviceMessage& out) {
  // Tested before the room, so the end marker goes out even with no room left. When it is lost,
  // the upload still ends here although the result is false.
  if (uploadPos_ >= words_.size()) {
    out = DeviceMessage(msg::kUpload, MessageKind::Transfer, 0);  // the end of the upload
    uploading_ = false;
    return !faults.uploadLosesEndBlock;
  }
  const int budget = std::min(roomWords, kMaxPayloadWords);
  const std::size_t left = words_.size() - uploadPos_;
  int words = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(budget), left));
  if (faults.uploadWholeRecords) {
    // Whole records while they fit; a record longer than a block goes out in pieces all the same.
    int whole = 0;
    while (uploadPos_ + static_cast<std::size_t>(whole) < words_.size()) {
      const int length = std::max(words_[uploadPos_ + static_cast<std::size_t>(whole)] & 0xFF, 1);
      if (whole + length > budget) break;
      whole += length;
    }
    // With room for 7 words and records of 4, 2 and 2, the block takes 6. If even the first record
    // does not fit, the count stays 0 and the plain cut from above applies.
    if (whole != 0) words = whole;
  }
  if (words <= 0) return false;
  std::array<std::uint16_t, kMaxPayloadWords> block{};
  std::copy_n(words_.begin() + static_cast<std::ptrdiff_t>(uploadPos_), words, block.begin());
  if (brokenWord_ && *brokenWord_ >= uploadPos_ &&
      *brokenWord_ < uploadPos_ + static_cast<std::size_t>(words)) {
    // Only the outgoing copy is altered; the stored log keeps its length byte, so record
    // boundaries in words_ stay intact for the cuts and later uploads.
    std::uint16_t& w = block[*brokenWord_ - uploadPos_];
    w = static_cast<std::uint16_t>((w & 0xFF00) | kBrokenLengthByte);
  }
  out =
      DeviceMessage(msg::kUpload, MessageKind::Transfer, static_cast<unsigned>(words),
                    std::span<const std::uint16_t>(block.data(), static_cast<std::size_t>(words)));
  uploadPos_ += static_cast<std::size_t>(words);
  return true;
}

bool SimFlashLog::Erase(std::uint64_t nowMs) {
  if (erasing_) return false;
  // The size must be taken before the words are cleared, since it sets how much progress is
  // reported.
  eraseLeft_ = BytesUsed();
  words_.clear();
  descriptions_.clear();
  uploading_ = false;
  erasedOnce_ = false;
  // The first sector is due immediately.
  eraseNextMs_ = nowMs;
  erasing_ = eraseLeft_ != 0;
  return !erasing_;
}

std::uint32_t SimFlashLog::EraseSector() {
  const std::uint32_t chunk = std::min(eraseLeft_, sim_timing::kEraseSectorBytes);
  erasedOnce_ = true;
  eraseLeft_ -= chunk;
  // Counts from the previous due time rather than from now, so a late call does not stretch the
  // whole erase.
  eraseNextMs_ += sim_timing::kEraseSectorMs;
  if (eraseLeft_ == 0) erasing_ = false;
  return chunk;
}

// An interrupted erase does not bring the log back: Erase had already cleared the words.
void SimFlashLog::PowerOff() {
  uploading_ = false;
  erasing_ = false;
  eraseLeft_ = 0;
}

NightLogSpike NightLogSpikeOf(const NightLogOptions& options) {
  const auto perSequence =
      static_cast<std::int64_t>(std::ceil(options.sequenceSeconds * options.rate));
  // With the defaults, 54000 samples per sequence give k = 19980, hence sample 73980 at 5400 +
  // 1800 + 1998 = 9198 s.
  const auto k = static_cast<std::int64_t>(static_cast<double>(perSequence) * kSpikeShare);
  const std::vector<SimChannel> channels = LoggedChannels(options);
  return {channels.empty() ? std::uint16_t{0} : channels.front().id, perSequence + k,
          options.sequenceSeconds + options.gapSeconds + static_cast<double>(k) / options.rate};
}

void WriteNightLog(const NightLogOptions& options,
                   const std::function<void(std::span<const std::uint8_t>)>& sink) {
  const FamilyDef& def = FamilyDefinition(options.family);
  const std::vector<SimChannel> channels = LoggedChannels(options);
  Writer out{sink, {}};
  out.buffer.reserve(kChunkBytes + 256);

  DeviceInfo info;
  info.deviceType = def.ident.type;
  info.softwareVersion = def.ident.software;
  info.hardwareVersion = def.ident.hardware;
  info.serialNumber = def.ident.serial;
  info.controllerId = def.controllerId;
  for (std::uint16_t w : IdentificationRecord(info)) out.Put(w);
  for (const SimChannel& c : channels)
    for (std::uint16_t w : ChannelRecord(c.id, c.fullScale, options.rate, c.unit)) out.Put(w);

  const auto perSequence =
      static_cast<std::int64_t>(std::ceil(options.sequenceSeconds * options.rate));
  const int sequences = SequenceCount(options, channels.size());
  // The fixed seed makes equal options yield identical bytes.
  std::uint32_t noise = 12345;
  for (int s = 0; s < sequences; ++s) {
    const std::int64_t start =
        options.startUnixSeconds +
        static_cast<std::int64_t>(s) * (options.sequenceSeconds + options.gapSeconds);
    using namespace std::chrono;
    const sys_seconds when{seconds{start}};
    const auto day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss clock{when - day};
    const auto year = static_cast<unsigned>(static_cast<int>(date.year()) - kYearBase);
    out.Put(static_cast<std::uint16_t>(mts::kSequenceId << 8 | mts::kSequenceWords));
    out.Put(static_cast<std::uint16_t>(year | static_cast<unsigned>(date.month()) << 8));
    out.Put(static_cast<std::uint16_t>(static_cast<unsigned>(date.day()) |
                                       static_cast<unsigned>(clock.hours().count()) << 8));
    out.Put(static_cast<std::uint16_t>(clock.minutes().count() | clock.seconds().count() << 8));
    // Signal time includes the gaps, so drift and pump cycles carry on between sequences instead
    // of restarting.
    const double offset = static_cast<double>(start - options.startUnixSeconds);
    for (std::int64_t k = 0; k < perSequence; ++k) {
      const double t = offset + static_cast<double>(k) / options.rate;
      for (std::size_t i = 0; i < channels.size(); ++i) {
        // Computed even where the spike replaces it, so the noise of the other samples is the same
        // with or without a spike.
        std::uint16_t raw = Signal(i, t, noise);
        if (options.spike && s == 1 && i == 0 &&
            k == static_cast<std::int64_t>(static_cast<double>(perSequence) * kSpikeShare))
          raw = kRawTop;
        out.Put(static_cast<std::uint16_t>(channels[i].id | mts::kSampleWords));
        out.Put(raw);
      }
    }
  }
  out.Flush();
}

std::vector<std::uint8_t> MakeNightLog(const NightLogOptions& options) {
  std::vector<std::uint8_t> bytes;
  WriteNightLog(options, [&](std::span<const std::uint8_t> piece) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  });
  return bytes;
}

bool WriteNightLogFile(const std::string& path, const NightLogOptions& options) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenFile(path, "wb"),
                                                       &std::fclose);
  if (!file) return false;
  bool ok = true;
  WriteNightLog(options, [&](std::span<const std::uint8_t> piece) {
    // After a failed write the remaining pieces are still generated but no longer written.
    ok = ok && std::fwrite(piece.data(), 1, piece.size(), file.get()) == piece.size();
  });
  // Buffered data may fail only on closing, so the result of fclose counts too. Releasing the
  // pointer first prevents a second close, and fclose stands before ok so that the file is closed
  // after a failed write as well.
  return std::fclose(file.release()) == 0 && ok;
}

}  // namespace quorvel
