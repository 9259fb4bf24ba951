#include "sim/SimNightLog.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include "measure/MeasurementFile.h"
#include "platform/Platform.h"
#include "sim/SimTables.h"

namespace quorvel {
namespace {

constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr int kYearBase = 2000;
constexpr double kSpikeShare = 0.37;
constexpr std::uint16_t kRawTop = 4095;

struct Writer {
  const std::function<void(std::span<const std::uint8_t>)>& sink;
  std::vector<std::uint8_t> buffer;
  void Put(std::uint16_t w) {
    buffer.push_back(static_cast<std::uint8_t>(w & 0xFF));
    buffer.push_back(static_cast<std::uint8_t>(w >> 8));
    if (buffer.size() >= kChunkBytes) Flush();
  }
  void Flush() {
    if (!buffer.empty()) sink(buffer);
    buffer.clear();
  }
};

std::vector<SimChannel> LoggedChannels(const NightLogOptions& options) {
  const FamilyDef& def = FamilyDefinition(options.family);
  std::vector<SimChannel> channels;
  if (options.allChannels) return {def.channels.begin(), def.channels.end()};
  for (std::uint16_t id : def.loggedChannels)
    for (const SimChannel& c : def.channels)
      if (c.id == id) channels.push_back(c);
  return channels;
}

// A slow drift, a wave and the pump's cycles (on 3 minutes in 10), with a little noise.
std::uint16_t Signal(std::size_t channel, double t, std::uint32_t& noise) {
  noise = noise * 1664525U + 1013904223U;
  const double jitter = static_cast<double>(noise >> 24) / 255.0 * 40.0 - 20.0;
  const double drift = 300.0 * std::sin(2 * std::numbers::pi * t / (6 * 3600.0));
  const double wave =
      250.0 * std::sin(2 * std::numbers::pi * t / (60.0 * static_cast<double>(channel + 1)));
  const bool pumping = std::fmod(t + 97.0 * static_cast<double>(channel), 600.0) < 180.0;
  const double level = 1100.0 + 350.0 * static_cast<double>(channel % 4) + drift + wave +
                       (pumping ? 700.0 : 0.0) + jitter;
  return static_cast<std::uint16_t>(std::lround(std::clamp(level, 0.0, 4000.0)));
}

int SequenceCount(const NightLogOptions& options, std::size_t channels) {
  if (options.targetBytes == 0) return options.sequences;
  const double perSequence =
      8.0 + 4.0 * static_cast<double>(channels) * std::ceil(options.sequenceSeconds * options.rate);
  return std::max(
      1, static_cast<int>(std::ceil(static_cast<double>(options.targetBytes) / perSequence)));
}

}  // namespace

NightLogSpike NightLogSpikeOf(const NightLogOptions& options) {
  const auto perSequence =
      static_cast<std::int64_t>(std::ceil(options.sequenceSeconds * options.rate));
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
    const double offset = static_cast<double>(start - options.startUnixSeconds);
    for (std::int64_t k = 0; k < perSequence; ++k) {
      const double t = offset + static_cast<double>(k) / options.rate;
      for (std::size_t i = 0; i < channels.size(); ++i) {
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
    ok = ok && std::fwrite(piece.data(), 1, piece.size(), file.get()) == piece.size();
  });
  return std::fclose(file.release()) == 0 && ok;
}

}  // namespace quorvel
