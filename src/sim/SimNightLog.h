// A night of a simulated device's flash log as the upload leaves it: a measurement file with the
// family's identification, its logged channels and several recorded sequences of plausible
// signals. The viewer's screenshots, tests and benchmarks open such files.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/SimDevice.h"

namespace quorvel {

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
