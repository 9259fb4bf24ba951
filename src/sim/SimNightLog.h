// A simulated device's flash log: the log it holds, sends on an upload and empties on an erase,
// and a night of it as the upload leaves it (a measurement file with the family's
// identification, its logged channels and several recorded sequences of plausible signals, which
// the viewer's screenshots, tests and benchmarks open).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/DeviceMessage.h"
#include "sim/SimDevice.h"

namespace quorvel {

// The log a device keeps in flash: measurement-file records back to back, which an upload copies
// verbatim after describing the logged channels. It survives a power cycle; only an erase empties
// it. The device passes the time in (simulated milliseconds) and queues what this hands back.
class SimFlashLog {
 public:
  // The factory log: options.flashSequences sequences of the logged channels.
  SimFlashLog(std::span<const SimChannel> channels, std::span<const std::uint16_t> loggedIds,
              const SimOptions& options);

  std::uint32_t BytesUsed() const { return static_cast<std::uint32_t>(2 * words_.size()); }
  // From a start until the end block or a stop.
  bool Uploading() const { return uploading_; }

  // Starts an upload (nothing while an erase runs) and hands back the channel descriptions that
  // go out before the first block.
  std::span<const DeviceMessage> StartUpload(const SimFaults& faults);
  void StopUpload() { uploading_ = false; }
  // The next block within roomWords payload words, or the end marker; false when nothing goes
  // out now (no room, or the end block is lost on the wire).
  bool NextBlock(int roomWords, const SimFaults& faults, DeviceMessage& out);

  // The log is gone at once; the progress follows sector by sector (SectorDue, EraseSector).
  // Nothing while an erase runs. True when the log was empty: the erase is over at once.
  bool Erase(std::uint64_t nowMs);
  bool SectorDue(std::uint64_t nowMs) const { return erasing_ && nowMs >= eraseNextMs_; }
  // Whether a sector's progress has been reported since the erase began.
  bool ReportedSector() const { return erasedOnce_; }
  // The bytes of the sector erased now; the next one is due a sector's time later.
  std::uint32_t EraseSector();
  // A device that skipped time does not owe the sectors of the gap.
  void SkippedTo(std::uint64_t nowMs) { eraseNextMs_ = std::max(eraseNextMs_, nowMs); }

  // Switched off: an upload or erase in progress ends (the log stays as it is).
  void PowerOff();

 private:
  std::vector<std::uint16_t> words_;
  std::vector<DeviceMessage> descriptions_;  // one Record of the upload id per logged channel
  bool uploading_ = false;
  std::size_t uploadPos_ = 0;
  std::optional<std::size_t> brokenWord_;  // the log word sent with a bad length byte
  bool erasedOnce_ = false;
  bool erasing_ = false;
  std::uint32_t eraseLeft_ = 0;
  std::uint64_t eraseNextMs_ = 0;
};

struct NightLogOptions {
  SimFamily family = SimFamily::VOQ;
  float rate = 10.0F;  // samples per second of every channel
  int sequences = 4;
  int sequenceSeconds = 90 * 60;
  int gapSeconds = 30 * 60;  // between the end of a sequence and the next start
  // GMT start of the first sequence, seconds since 1970 (1 March 2026, 22:00).
  std::int64_t startUnixSeconds = 1772402400;
  bool allChannels = false;  // every channel of the family rather than the logged ones
  // One sample at full scale in the first channel, 37 % into the second sequence.
  bool spike = true;
  // When set, as many sequences as it takes to reach at least this many bytes.
  std::uint64_t targetBytes = 0;
};

// Hands the file to 'sink' in pieces of some 256 KiB.
void WriteNightLog(const NightLogOptions& options,
                   const std::function<void(std::span<const std::uint8_t>)>& sink);
std::vector<std::uint8_t> MakeNightLog(const NightLogOptions& options);
// False when the file cannot be written.
bool WriteNightLogFile(const std::string& path, const NightLogOptions& options);

// Where the spike lies: the channel's id, its sample index and its time from the first sequence.
struct NightLogSpike {
  std::uint16_t channelId = 0;
  std::int64_t sample = 0;
  double seconds = 0;
};
NightLogSpike NightLogSpikeOf(const NightLogOptions& options);

}  // namespace quorvel
