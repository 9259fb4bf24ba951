/*
 * Plays the firmware of a device: commands go in as packets, replies, log blocks and samples come
 * out. There is no thread; each transfer calls AdvanceTo, which steps the simulated time
 * millisecond by millisecond up to the clock, and these steps drive physics, sampling, flash
 * erasure and the bridge. InterruptOut frames bytes into messages, the inbox holds them for the
 * answer delay, and Handle changes the stored items and queues replies for InterruptIn to pack.
 * settings_ is the live state, saved_ what a power-on restores. Nothing here locks, so callers
 * must serialise their calls.
 */
#include "sim/SimDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/DeviceCatalogue.h"
#include "protocol/MessageCatalogue.h"
#include "sim/SimNightLog.h"
#include "sim/SimTables.h"

namespace quorvel {

namespace {

// Save of this id stores every setting for the next power-on, not only the clock's: the message
// has no id of its own.
constexpr MessageId kSaveSettingsId = msg::kClock;

constexpr std::size_t kMaxPacketBytes = 64;
constexpr std::size_t kMaxQueuedReplies = 4096;  // a host that never reads loses later replies
constexpr unsigned kRawFullScale = 4095;
constexpr int kNoiseCounts = 2;  // samples wander by up to this many raw counts
constexpr std::size_t kIdentWords = 5;
constexpr std::size_t kClockWords = 3;
constexpr int kClockEpochYear = 2000;
constexpr std::uint64_t kNsPerMs = 1'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end: January and February
  // belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For 2000-01-01 the year is 1999, era 4, year of era 399 and day of year 306; the day of era is
  // 146037 and the result 10957. For months after February the -3 wraps in unsigned arithmetic and
  // still gives the right sum.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  int year;
  unsigned month, day;
};

// The inverse of DaysFromCivil: 10957 gives era 4, day of era 146037, year of era 399, day of year
// 306 and so 2000-01-01.
constexpr Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The leap days are taken out first, so that dividing by 365 cannot run into the next year near
  // a year's end.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int>(yoe + era * 400) + (m <= 2), m, d};
}

constexpr std::int64_t kEpoch2000Days = DaysFromCivil(kClockEpochYear, 1, 1);
constexpr std::int64_t kSecondsPerDay = 86400;

// The month must be 1 to 12, since it indexes the table; HandleWrite tests that before it calls.
constexpr unsigned DaysInMonth(int year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::uint16_t Lo(std::uint32_t v) {
  return static_cast<std::uint16_t>(v & 0xFFFF);
}
std::uint16_t Hi(std::uint32_t v) {
  return static_cast<std::uint16_t>(v >> 16);
}
// The low byte goes first on the wire, so Bytes(24, 3) is 0x0318 and is sent as 24, then 3.
std::uint16_t Bytes(unsigned low, unsigned high) {
  return static_cast<std::uint16_t>((low & 0xFF) | ((high & 0xFF) << 8));
}

}  // namespace

const char* SimFamilyKey(SimFamily family) {
  // The lookup goes by the device type number the family reports, not by the enumerator; a type
  // without a row yields "?".
  const DeviceRow* row = FindDeviceRow(FamilyDefinition(family).ident.type);
  // The catalogue writes its keys as literals, so the text ends where the key does.
  return row != nullptr && !row->key.empty() ? row->key.data() : "?";
}

std::unique_ptr<SimDevice> MakeSimDevice(SimFamily family, Clock& clock,
                                         const SimOptions& options) {
  return MakeFamilyDevice(FamilyDefinition(family), clock, options);
}

// Builds the device as delivered and switches it on. A bufferedSamples option of 0 selects the
// default limit.
SimDevice::SimDevice(const FamilyDef& def, Clock& clock, const SimOptions& options)
    : def_(def),
      clock_(clock),
      softwareVersion_(def.ident.software),
      maxBufferedSamples_(options.bufferedSamples != 0 ? options.bufferedSamples
                                                       : sim_timing::kMaxBufferedSamples) {
  // The factory firmware in flash: an initial stack pointer and reset vector, and its version tag.
  auto& flash = dfu_.FlashForTest();
  // The erased-flash tests in PowerCycle and BootloaderControl look at the first four bytes, so
  // these must not all be 0xFF or the device would stay in its bootloader.
  const std::uint8_t vectors[] = {0x00, 0x50, 0x00, 0x20, 0xC1, 0x01, 0x00, 0x08};
  std::copy(std::begin(vectors), std::end(vectors), flash.begin());
  // The version is stored high byte first, 0x0105 as 0x01 then 0x05, where the Arm Cortex-M
  // vectors above are low byte first.
  const std::uint8_t tag[] = {
      'Q', 'V', 'F', 'W', std::uint8_t(softwareVersion_ >> 8), std::uint8_t(softwareVersion_)};
  std::copy(std::begin(tag), std::end(tag), flash.begin() + 0x1C0);
  settings_.records.reserve(def_.records.size());
  for (const RecordDef& r : def_.records)
    settings_.records.emplace_back(r.factory.begin(), r.factory.begin() + r.words);
  for (const ScalarDef& s : def_.scalars) settings_.scalars.push_back(s.factory);
  // PowerOn copies saved_ over settings_, so the factory values must be in saved_ before it runs.
  saved_ = settings_;
  channels_.resize(def_.channels.size());
  // Stays null for a family without a front end; each use of the bridge tests for that.
  if (def_.frontEnd) bridge_ = std::make_unique<SimUartBridge>();
  flash_ = std::make_unique<SimFlashLog>(def_.channels, def_.loggedChannels, options);
  PowerOn();
}

SimDevice::~SimDevice() = default;

std::uint16_t SimDevice::DeviceType() const {
  return def_.ident.type;
}
std::uint32_t SimDevice::FlashBytesUsed() const {
  return flash_->BytesUsed();
}
bool SimDevice::Uploading() const {
  return flash_->Uploading();
}
SimFamily SimDevice::Family() const {
  return def_.family;
}
std::span<const SimChannel> SimDevice::Channels() const {
  return def_.channels;
}

// Starts the application afresh, for the constructor, a power cycle and the end of the bootloader
// alike. The new generation invalidates handles opened earlier. bootloader_ is left as it is, so
// callers set it first.
void SimDevice::PowerOn() {
  attached_ = true;
  ++generation_;
  // Time never runs backwards for the device, even if AdvanceTo ran ahead of the clock.
  originMs_ = simMs_ = std::max(simMs_, clock_.NowMs());
  lastPacketMs_.reset();
  packetCount_ = 0;

  // Changes that were not saved end here.
  settings_ = saved_;
  modeBits_ = saved_.modeBits;
  // Outputs are not settings: they come back off whatever was saved.
  for (std::size_t i = 0; i < def_.scalars.size(); ++i) {
    const ScalarDef& s = def_.scalars[i];
    if (s.setting) continue;
    // The whole record has just come back from saved_; only the word of the output is overwritten,
    // so the brightness next to a sensor's switch keeps its saved value.
    if (s.inRecord != 0) {
      settings_.records[RecordIndex(s.inRecord)][s.word] = s.factory;
    } else {
      settings_.scalars[i] = s.factory;
    }
  }

  rx_.clear();
  inbox_.clear();
  replies_.clear();
  // Switched off with samples not handed out: they are lost.
  stats_.samplesOverrun += SamplesHeld();
  sampleBuffer_.clear();
  releasedSamples_ = 0;
  sampleOut_.clear();
  // The emitted counts are measured from originMs_, which has just moved. An old count would hold
  // samples back until the new due count had passed it.
  std::fill(channels_.begin(), channels_.end(), ChannelState{});
  flash_->PowerOff();
  if (bridge_) bridge_->Close();
}

void SimDevice::PowerCycle() {
  // Without a firmware in flash the device powers up in its bootloader.
  const auto& flash = dfu_.Flash();
  bootloader_ =
      std::all_of(flash.begin(), flash.begin() + 4, [](std::uint8_t b) { return b == 0xFF; });
  if (bootloader_) dfu_.Reset();
  PowerOn();
  // This could not move into PowerOn, because the constructor calls that too, at a time when a
  // virtual call does not yet reach the family's class.
  ResetPhysics();
}

// Leaves the application without a power cycle. Unhandled commands and unread replies are dropped,
// and the new generation makes the host open the bootloader interface. Samples still held stay
// until the next PowerOn counts them as lost.
void SimDevice::EnterBootloader() {
  inbox_.clear();
  replies_.clear();
  rx_.clear();
  if (faults_.bootloaderNeverAppears) {
    Unplug();
    return;
  }
  bootloader_ = true;
  ++generation_;
  dfu_.Reset();
}

std::optional<sim::ControlReply> SimDevice::BootloaderControl(const UsbSetupPacket& setup,
                                                              std::span<std::uint8_t> data) {
  if (!attached_ || !bootloader_) return std::nullopt;
  AdvanceTo(clock_.NowMs());
  // A flash operation under way holds the request until it is done, as ST's stacks do.
  if (dfu_.BusyUntilMs() > simMs_) {
    // SimBackend calls this with its lock held, so the other handles wait for the flash operation
    // as well.
    clock_.SleepMs(dfu_.BusyUntilMs() - simMs_);
    AdvanceTo(clock_.NowMs());
    if (!attached_ || !bootloader_) return std::nullopt;
  }
  dfu_.SetNow(simMs_);
  // Standard requests (the descriptors, the layout string among them) are the USB face's.
  if ((setup.bmRequestType & 0x60) == 0) {
    static const sim::UsbDescriptors descriptors =
        sim::UsbDescriptors::Bootloader(sim::MsOsStyle::MsOs20);
    if (auto answer = descriptors.Answer(setup, data)) return answer;
  }
  const sim::ControlReply reply = dfu_.Control(setup, data);
  // Acted on after the reply has been made, so the request that starts the firmware still gets its
  // answer although its handle is invalid from then on.
  switch (dfu_.TakeEvent()) {
    case sim::SimDfuBootloader::Event::Unplug:
      Unplug();
      break;
    case sim::SimDfuBootloader::Event::Leave: {
      const auto& flash = dfu_.Flash();
      if (std::all_of(flash.begin(), flash.begin() + 4, [](std::uint8_t b) { return b == 0xFF; })) {
        // No firmware to start: the bootloader comes back.
        ++generation_;
        dfu_.Reset();
        break;
      }
      // An image without a version tag leaves the version reported so far.
      if (auto version = sim::FirmwareVersionTag(flash)) softwareVersion_ = *version;
      bootloader_ = false;
      PowerOn();
      break;
    }
    case sim::SimDfuBootloader::Event::None:
      break;
  }
  return reply;
}

// Clearing the scheduled time makes that knob work once; otherwise a device powered up again would
// be pulled at the next advance. Buffers are left for PowerOn to clear.
void SimDevice::Unplug() {
  attached_ = false;
  ++generation_;
  faults_.unplugAtMs.reset();
}

// At most 64 bytes are kept and the rest is ignored. The raw mark makes InterruptIn send them as a
// packet of their own, in turn with the queued replies.
void SimDevice::InjectGarbage(std::span<const std::uint8_t> bytes) {
  OutItem item;
  item.raw = true;
  item.size = static_cast<std::uint8_t>(std::min(bytes.size(), kMaxPacketBytes));
  std::copy_n(bytes.begin(), item.size, item.bytes.begin());
  replies_.push_back(item);
}

// --- time ---

void SimDevice::AdvanceTo(std::uint64_t nowMs) {
  // Time passes here without ticks, so no samples arise. PowerOn sets a new origin, so none are
  // made up later either.
  if (!attached_ || bootloader_) {
    simMs_ = std::max(simMs_, nowMs);
    return;
  }
  // With an unplug set for 500 and a call at 800, the device runs normally up to 500, leaves the
  // bus, and its time then jumps to 800. Commands still in the inbox are not handled.
  if (faults_.unplugAtMs && nowMs >= *faults_.unplugAtMs) {
    Catch(*faults_.unplugAtMs);
    Unplug();
    simMs_ = std::max(simMs_, nowMs);
    return;
  }
  Catch(nowMs);
  // Runs after the ticks, so a message due at 103 but noticed at 110 is answered with the state of
  // 110. Only the front is examined: a later message cannot overtake an earlier one, even when the
  // delay knob was lowered in between.
  while (!inbox_.empty() && inbox_.front().handleAtMs <= simMs_) {
    // Copied before it is removed, because Handle may clear the whole inbox on the way to the
    // bootloader.
    const DeviceMessage m = inbox_.front().message;
    inbox_.pop_front();
    Handle(m);
  }
}

void SimDevice::Catch(std::uint64_t nowMs) {
  if (nowMs <= simMs_) return;
  // Only the last kMaxCatchUpMs are then ticked one by one, which bounds the work of a single
  // call. The skipped samples count as measured and as overrun, so the totals still add up.
  if (nowMs - simMs_ > sim_timing::kMaxCatchUpMs) {
    // Nobody looked for a long time: skip ahead instead of measuring every millisecond of it.
    simMs_ = nowMs - sim_timing::kMaxCatchUpMs;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      // At 100 samples a second and 2500 ms since the origin, 250 are due; with 40 emitted, 210
      // are skipped and the count moves to 250.
      const std::uint64_t due = (simMs_ - originMs_) * def_.channels[i].rate / 1000;
      // The min keeps this unsigned difference at 0 when the channel has nothing outstanding.
      const std::uint64_t skipped = due - std::min(due, channels_[i].emitted);
      stats_.samplesMeasured[def_.channels[i].id >> 8] += skipped;
      stats_.samplesOverrun += skipped;
      channels_[i].emitted = std::max(channels_[i].emitted, due);
    }
    flash_->SkippedTo(simMs_);
  }
  while (simMs_ < nowMs) TickOneMs();
}

// One millisecond of device life: physics first, then the samples that fall due, then repeated
// descriptions, one flash sector if due, and the bridge's replies.
void SimDevice::TickOneMs() {
  ++simMs_;
  constexpr double kTickSeconds = 0.001;
  Step(kTickSeconds);

  const std::uint64_t elapsed = simMs_ - originMs_;
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    const SimChannel& c = def_.channels[i];
    // Counting from the origin instead of adding up intervals avoids drift: a rate of 3 emits at
    // 334, 667 and 1000 ms. Rates above 1000 give several samples in one tick, hence the loop.
    const std::uint64_t due = elapsed * c.rate / 1000;
    while (channels_[i].emitted < due) {
      ++channels_[i].emitted;
      // A xorshift generator: the same starting state gives the same noise again, and a state of 0
      // would stay 0. The remainder by 5, less 2, lies in -2 to 2.
      noise_ ^= noise_ << 13;
      noise_ ^= noise_ >> 17;
      noise_ ^= noise_ << 5;
      const int noise = static_cast<int>(noise_ % (2 * kNoiseCounts + 1)) - kNoiseCounts;
      // Half of full scale gives 2047.5, rounded to 2048, and 2046 to 2050 with noise. A full
      // scale of 0 yields 0 instead of a division by zero.
      const double scaled = c.fullScale > 0 ? Signal(c.id) / c.fullScale * kRawFullScale : 0.0;
      const long raw =
          std::clamp(std::lround(scaled) + noise, 0L, static_cast<long>(kRawFullScale));
      // The message length goes into the low byte, so a channel id must keep that byte zero; its
      // high byte is the message id.
      sampleBuffer_.push_back({static_cast<std::uint16_t>(c.id | kMinMessageWords),
                               HeaderWord1(MessageKind::Sample, static_cast<unsigned>(raw))});
      ++stats_.samplesMeasured[c.id >> 8];
      // The oldest sample gives way to the newest. Released samples are the front part of the
      // buffer, so their count has to shrink along with it.
      if (SamplesHeld() > maxBufferedSamples_) {
        sampleBuffer_.pop_front();
        if (releasedSamples_ > 0) --releasedSamples_;
        ++stats_.samplesOverrun;
      }
    }
    ChannelState& s = channels_[i];
    // A description is repeated until the host acknowledges it or the number of sends is used up,
    // since the packet carrying it may have been lost.
    if (s.described && !s.acked && s.sends < sim_timing::kMaxDescriptionSends &&
        simMs_ - s.lastSentMs >= sim_timing::kDescriptionRetryMs)
      SendDescription(i);
  }

  if (flash_->SectorDue(simMs_)) {
    // The device leaves before this sector is erased, and the host gets no message about it.
    if (faults_.unplugDuringErase && flash_->ReportedSector()) {
      Unplug();
      return;
    }
    Queue(DeviceMessage::WithValue32(msg::kUpload, MessageKind::Action, flash_->EraseSector()));
  }
  ReleaseBridgeReplies();
}

// --- OUT ---

void SimDevice::InterruptOut(std::span<const std::uint8_t> transfer) {
  AdvanceTo(clock_.NowMs());
  if (!attached_ || bootloader_) return;
  // A message may be split over transfers, but a remainder that is too old would otherwise swallow
  // the start of the next command.
  if (!rx_.empty() && simMs_ - rxLastMs_ >= sim_timing::kPartialMessageTimeoutMs) {
    // The rest of that message never came; start afresh so the next header frames.
    stats_.outBytesDiscarded += rx_.size();
    rx_.clear();
  }
  rx_.insert(rx_.end(), transfer.begin(), transfer.end());
  rxLastMs_ = simMs_;

  constexpr std::size_t kHeaderBytes = 4;
  while (rx_.size() >= kHeaderBytes) {
    // Byte 0 is the length in 16-bit words including the header, byte 1 the id, and the upper half
    // of byte 3 the kind.
    const int length = rx_[0];
    // Bytes for the front end travel in longer frames than any other message.
    const MessageId id = rx_[1];
    const auto kind = static_cast<MessageKind>(rx_[3] >> 4);
    const bool bridgeFrame =
        id == msg::kBridge && (kind == MessageKind::Write || kind == MessageKind::Record);
    const int maxLength = bridgeFrame ? sim_uart::kMaxBridgeWords : kMaxMessageWords;
    // The lower bound also protects the loop: a length of 0 would consume no bytes and never end.
    if (length < kMinMessageWords || length > maxLength) {
      // Not a header: drop what is buffered and resynchronise on the next transfer.
      stats_.outBytesDiscarded += rx_.size();
      rx_.clear();
      break;
    }
    const std::size_t bytes = 2 * static_cast<std::size_t>(length);
    // A length of 3 needs 6 bytes; with only 4 there, they wait in rx_ for the next transfer.
    if (rx_.size() < bytes) break;
    // Bridge frames are handled at once, past the inbox and its delay, and so can overtake
    // commands still waiting there.
    if (bridgeFrame) {
      HandleBridgeFrame(std::span<const std::uint8_t>(rx_.data(), bytes));
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(bytes));
      continue;
    }
    std::array<std::uint16_t, kMaxMessageWords> words{};
    BytesToWords(rx_.data(), static_cast<std::size_t>(length), words.data());
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(bytes));
    DeviceMessage m;
    DeviceMessage::FromWords({words.data(), static_cast<std::size_t>(length)}, m);
    inbox_.push_back({m, simMs_ + faults_.answerDelayMs});
  }
  // With no answer delay, the messages just framed are handled within this same transfer.
  while (!inbox_.empty() && inbox_.front().handleAtMs <= simMs_) {
    const DeviceMessage m = inbox_.front().message;
    inbox_.pop_front();
    Handle(m);
  }
}

void SimDevice::SaveSettings() {
  saved_ = settings_;
  // The live mode bits are kept outside settings_, so copying settings_ alone would save an old
  // value.
  saved_.modeBits = modeBits_;
}

void SimDevice::Handle(const DeviceMessage& m) {
  ++stats_.commandsHandled;
  const MessageId id = m.id();
  switch (m.kind()) {
    case MessageKind::Record:
      HandleRecordRequest(id, m.value());
      break;
    case MessageKind::Write:
      HandleWrite(m);
      break;
    case MessageKind::Save:
      if (id == kSaveSettingsId) SaveSettings();
      break;
    case MessageKind::Query:
      HandleQuery(id);
      break;
    case MessageKind::Value:
      HandleValue(m);
      break;
    // Two ids give a switch another meaning: on the upload id it starts or stops the log transfer,
    // and on the bridge id 0 sends the device into its bootloader while other values concern the
    // front end.
    case MessageKind::Switch:
      if (id == msg::kUpload) {
        HandleUpload(m);
      } else if (id == msg::kBridge && m.value() == 0) {
        EnterBootloader();
      } else if (id == msg::kBridge) {
        HandleBridgeSwitch(m.value());
      } else {
        HandleSwitch(id, m.value());
      }
      break;
    case MessageKind::Transfer:
      if (id == msg::kChannels) {
        // Releases what is held at this moment; samples measured later wait for the next Transfer.
        releasedSamples_ = sampleBuffer_.size();
        FillOutgoing();
      }
      break;
    // The id is the upper byte of the channel id. Channels not yet described are passed over, so a
    // stray acknowledgement cannot suppress a later description.
    case MessageKind::Ack:
      for (std::size_t i = 0; i < channels_.size(); ++i)
        if ((def_.channels[i].id >> 8) == id && channels_[i].described) channels_[i].acked = true;
      break;
    case MessageKind::Action:
      if (id == msg::kUpload) HandleUpload(m);
      // Zero calibrations (ids 0x39, 0x72) run in the sensor and change nothing reported.
      break;
    case MessageKind::Sample:
    default:
      break;
  }
}

void SimDevice::HandleRecordRequest(MessageId id, unsigned value) {
  switch (id) {
    case msg::kIdentification: {
      if (value == 0) {
        const IdentDef& d = def_.ident;
        const std::uint16_t p[kIdentWords] = {d.type, softwareVersion_, d.hardware, Lo(d.serial),
                                              Hi(d.serial)};
        Queue(DeviceMessage(id, MessageKind::Record, 0, p));
      } else {
        // Any value other than 0 asks for the controller id: twelve bytes in six words, low byte
        // first, with the requested value repeated in the reply.
        std::array<std::uint16_t, 6> p{};
        for (std::size_t i = 0; i < p.size(); ++i)
          p[i] = Bytes(def_.controllerId[2 * i], def_.controllerId[2 * i + 1]);
        Queue(DeviceMessage(id, MessageKind::Record, value, p));
      }
      return;
    }
    case msg::kFrontEnd:
      if (def_.frontEnd) {
        const IdentDef& d = *def_.frontEnd;
        // A front end programmed here reports the version its firmware carries.
        std::uint16_t software = d.software;
        // While the front end is in its bootloader, or its flash carries no version tag, the
        // version from the family table is reported.
        if (bridge_ && !bridge_->FrontEnd().InBootloader())
          software = sim::FirmwareVersionTag(bridge_->FrontEnd().Flash()).value_or(d.software);
        const std::uint16_t p[kIdentWords] = {d.type, software, d.hardware, Lo(d.serial),
                                              Hi(d.serial)};
        Queue(DeviceMessage(id, MessageKind::Record, 0, p));
      }
      return;
    case msg::kClock:
      ReportClock();
      return;
    case msg::kChannels:
      DescribeChannels();
      return;
    default:
      if (RecordIndex(id) >= 0) ReportRecord(id);
      return;
  }
}

void SimDevice::HandleWrite(const DeviceMessage& m) {
  const MessageId id = m.id();
  const auto payload = m.payload();
  if (id == msg::kClock) {
    if (payload.size() < kClockWords) return;
    // The year travels as one byte counted from 2000: 24 means 2024, and 2255 is the last year
    // possible.
    const int year = kClockEpochYear + (payload[0] & 0xFF);
    const unsigned month = payload[0] >> 8, day = payload[1] & 0xFFu, hour = payload[1] >> 8;
    const unsigned minute = payload[2] & 0xFFu, second = payload[2] >> 8;
    constexpr unsigned kHours = 24, kMinutes = 60, kSeconds = 60, kMonths = 12;
    // The order matters: the month is checked before DaysInMonth uses it as an index.
    const bool valid = month >= 1 && month <= kMonths && day >= 1 &&
                       day <= DaysInMonth(year, month) && hour < kHours && minute < kMinutes &&
                       second < kSeconds;
    if (valid) {
      // A clock that cannot be a date is refused; the report shows the time kept so far.
      rtcSet_ = true;
      rtcSetMs_ = simMs_;
      // Kept as seconds since 2000-01-01: 2000-01-02 00:01:00 is 86400 + 60 = 86460.
      rtcSetSeconds_ = (DaysFromCivil(year, month, day) - kEpoch2000Days) * kSecondsPerDay +
                       hour * 3600 + minute * 60 + second;
    }
    ReportClock();
    return;
  }
  const int r = RecordIndex(id);
  if (r < 0) return;  // identification and unknown ids cannot be written
  auto& rec = settings_.records[static_cast<std::size_t>(r)];
  // A short payload changes only the leading words, and surplus words are ignored. Words that hold
  // an output's switch are written too, so a record write can turn an output on.
  std::copy_n(payload.begin(), std::min(payload.size(), rec.size()), rec.begin());
  ReportRecord(id);
}

void SimDevice::HandleValue(const DeviceMessage& m) {
  const MessageId id = m.id();
  if (id == msg::kStatus) {
    if (m.length() < 4) return;  // the status word travels only as a 32-bit payload
    // Bits outside the family's mask are dropped, and the status report that follows shows the
    // host what was accepted.
    modeBits_ = m.view().payload32() & def_.modeMask;
    ReportStatus();
    return;
  }
  if (id == msg::kUpload) return;
  const unsigned value = m.value();
  // A family that sets motorId must define both a Value and a Switch item for it, as both slots
  // are written here. A value of 300 stores power 300 and state 1; a following 0 leaves the 300
  // and sets state 0.
  if (id == def_.motorId && def_.motorId != 0) {
    // The panels switch the motor by its power: a power turns it on, 0 turns it off and keeps the
    // last power for the next start.
    std::uint16_t* power = ItemSlot(id, MessageKind::Value);
    std::uint16_t* state = ItemSlot(id, MessageKind::Switch);
    if (value == 0) {
      *state = 0;
    } else {
      *power = static_cast<std::uint16_t>(value);
      *state = 1;
    }
    ReportItem(id, MessageKind::Value);
    ReportItem(id, MessageKind::Switch);
    return;
  }
  std::uint16_t* slot = ItemSlot(id, MessageKind::Value);
  if (!slot) return;
  *slot = static_cast<std::uint16_t>(value);
  // The stored value is sent back as confirmation; an id without such an item gets no reply.
  ReportItem(id, MessageKind::Value);
}

void SimDevice::HandleSwitch(MessageId id, unsigned value) {
  std::uint16_t* slot = ItemSlot(id, MessageKind::Switch);
  if (!slot) return;
  *slot = static_cast<std::uint16_t>(value);
  ReportItem(id, MessageKind::Switch);
}

void SimDevice::HandleQuery(MessageId id) {
  if (id == msg::kStatus) {
    ReportStatus();
  } else if (id == msg::kUpload) {
    Queue(DeviceMessage::WithValue32(msg::kUpload, MessageKind::Value, FlashBytesUsed()));
  } else if (id == msg::kClock) {
    ReportClock();
  } else {
    // One id can have both a value and a switch, as the sensors do, and a query then reports both.
    if (ScalarIndex(id, MessageKind::Value) >= 0) ReportItem(id, MessageKind::Value);
    if (ScalarIndex(id, MessageKind::Switch) >= 0) ReportItem(id, MessageKind::Switch);
  }
}

void SimDevice::HandleUpload(const DeviceMessage& m) {
  if (m.kind() == MessageKind::Action) {
    // The reply with 0 confirms that the erasure has begun; the sectors are reported later, one at
    // a time, from TickOneMs.
    if (flash_->Erase(simMs_))
      Queue(DeviceMessage::WithValue32(msg::kUpload, MessageKind::Action, 0));
    return;
  }
  constexpr unsigned kStart = 0, kStop = 1;
  if (m.value() == kStart) {
    // Only the opening messages are queued here. InterruptIn fetches the data blocks one by one as
    // packets have room.
    for (const DeviceMessage& d : flash_->StartUpload(faults_)) Queue(d);
  } else if (m.value() == kStop) {
    flash_->StopUpload();
  }
}

// --- the front end's bridge ---

void SimDevice::HandleBridgeSwitch(unsigned value) {
  constexpr unsigned kOpenBridge = 1;
  if (value == kOpenBridge && bridge_) bridge_->Open(simMs_ * kNsPerMs);
}

void SimDevice::HandleBridgeFrame(std::span<const std::uint8_t> frame) {
  ++stats_.commandsHandled;
  if (!bridge_) return;
  // The second header word holds the kind in its top four bits and a 12-bit value below; the
  // payload starts at byte 4.
  const auto word1 = static_cast<std::uint16_t>(frame[2] | frame[3] << 8);
  bridge_->Frame(static_cast<MessageKind>(word1 >> 12), word1 & 0x0FFFu, frame.subspan(4),
                 simMs_ * kNsPerMs);
  // Replies that are already due go out now instead of waiting for the next tick.
  ReleaseBridgeReplies();
}

void SimDevice::ReleaseBridgeReplies() {
  if (bridge_) bridge_->Release(simMs_ * kNsPerMs, [this](const DeviceMessage& m) { Queue(m); });
}

// --- reports ---

void SimDevice::ReportItem(MessageId id, MessageKind kind) {
  const int s = ScalarIndex(id, kind);
  if (s < 0) return;
  const ScalarDef& def = def_.scalars[static_cast<std::size_t>(s)];
  // An item kept inside a record is reported as that record when the host takes no report of
  // the item itself (the valve powers of ids 0x2D, 0x2E, 0x45, 0x47, 0x49, 0x51).
  if (def.inRecord != 0 && !FindHandler(id, kind)) {
    ReportRecord(def.inRecord);
    return;
  }
  Queue(DeviceMessage(id, kind, Item(id, kind)));
}

void SimDevice::ReportRecord(MessageId id) {
  const int r = RecordIndex(id);
  if (r < 0) return;
  Queue(DeviceMessage(id, MessageKind::Record, 0, settings_.records[static_cast<std::size_t>(r)]));
}

void SimDevice::ReportClock() {
  std::array<std::uint16_t, kClockWords> p{};  // unset: all six bytes 0, year byte 0 included
  if (rtcSet_) {
    // The clock runs on simulated time from the moment it was set. PowerOn does not touch it, so
    // it keeps running through a power cycle.
    const std::int64_t t = rtcSetSeconds_ + static_cast<std::int64_t>((simMs_ - rtcSetMs_) / 1000);
    const std::int64_t days = t / kSecondsPerDay;
    const std::int64_t secs = t % kSecondsPerDay;
    const Civil c = CivilFromDays(days + kEpoch2000Days);
    // For t = 86460, one day and 60 seconds, the three words are 0x0100, 0x0002 and 0x0001: year 0
    // and month 1, day 2 and hour 0, minute 1 and second 0.
    p[0] = Bytes(static_cast<unsigned>(c.year - kClockEpochYear), c.month);
    p[1] = Bytes(c.day, static_cast<unsigned>(secs / 3600));
    p[2] = Bytes(static_cast<unsigned>(secs / 60 % 60), static_cast<unsigned>(secs % 60));
  }
  Queue(DeviceMessage(msg::kClock, MessageKind::Record, 0, p));
}

void SimDevice::ReportStatus() {
  Queue(DeviceMessage::WithValue32(msg::kStatus, MessageKind::Value, ComputeStatus()));
}

void SimDevice::DescribeChannels() {
  Queue(DeviceMessage(msg::kChannels, MessageKind::Value,
                      static_cast<unsigned>(def_.channels.size())));
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    // Only the emitted count survives; the send and acknowledge state starts over. Resetting the
    // count as well would make the next tick emit every sample since power-on again.
    channels_[i] = ChannelState{channels_[i].emitted};
    SendDescription(i);
  }
}

// Serves both the first description and the repeats; the send count and time noted here are what
// TickOneMs uses to decide on another.
void SimDevice::SendDescription(std::size_t index) {
  const SimChannel& c = def_.channels[index];
  const std::uint16_t p[4] = {c.id, c.fullScale, c.rate, c.unit};
  Queue(DeviceMessage(msg::kChannels, MessageKind::Record, 0, p));
  ChannelState& s = channels_[index];
  s.described = true;
  ++s.sends;
  s.lastSentMs = simMs_;
}

// Moves released samples, oldest first, to the outgoing queue up to its limit. InterruptIn calls
// it again after taking a packet's worth, so the remainder follows without another Transfer.
void SimDevice::FillOutgoing() {
  while (releasedSamples_ > 0 && sampleOut_.size() < sim_timing::kMaxOutgoingSamples) {
    sampleOut_.push_back(sampleBuffer_.front());
    sampleBuffer_.pop_front();
    --releasedSamples_;
  }
}

void SimDevice::Queue(const DeviceMessage& m) {
  if (replies_.size() >= kMaxQueuedReplies) return;
  OutItem item;
  item.bytes = m.bytes();
  item.size = static_cast<std::uint8_t>(2 * m.length());
  replies_.push_back(item);
}

// --- IN ---

std::size_t SimDevice::InterruptIn(std::span<std::uint8_t> packet) {
  // Packs one packet in a fixed order: waiting replies, then a log block, then samples. A result
  // of 0 means there is nothing for the host now, and ReadPipe tries again.
  AdvanceTo(clock_.NowMs());
  if (!attached_ || bootloader_) return 0;
  // Keeps packets apart by the interrupt interval. After a power-on no time is recorded, so the
  // first packet may go at once.
  if (lastPacketMs_ && simMs_ < *lastPacketMs_ + sim_timing::kPacketIntervalMs) return 0;
  const std::size_t limit = std::min(packet.size(), kMaxPacketBytes);
  std::size_t n = 0;
  // Remembers which channels the packet's samples belong to, at most 16 of four bytes each,
  // because they are counted as sent only once the packet is known not to be dropped.
  std::array<std::uint8_t, kMaxPacketBytes / 4> sampleIds{};
  std::size_t samples = 0;

  if (!replies_.empty() && replies_.front().raw) {
    const OutItem& g = replies_.front();
    n = std::min<std::size_t>(g.size, limit);
    std::copy_n(g.bytes.begin(), n, packet.begin());
    replies_.pop_front();
  } else {
    // Messages are not split across packets. The first one that does not fit ends the loop, so the
    // order is kept, and garbage waits for its own packet.
    while (!replies_.empty() && !replies_.front().raw && n + replies_.front().size <= limit) {
      std::copy_n(replies_.front().bytes.begin(), replies_.front().size, packet.begin() + n);
      n += replies_.front().size;
      replies_.pop_front();
    }
    if (flash_->Uploading() && replies_.empty()) {
      // Payload words left after the block's header: with 10 of 64 bytes used, 27 words remain,
      // less the header's share.
      const int room = static_cast<int>((limit - n) / 2) - kMinMessageWords;
      DeviceMessage block;
      if (room >= 0 && flash_->NextBlock(room, faults_, block)) {
        const auto bytes = block.bytes();
        std::copy_n(bytes.begin(), 2 * block.length(), packet.begin() + n);
        n += 2 * static_cast<std::size_t>(block.length());
      }
    }
    constexpr std::size_t kSampleBytes = 4;
    while (!sampleOut_.empty() && n + kSampleBytes <= limit) {
      WordsToBytes(sampleOut_.front(), packet.data() + n);
      sampleIds[samples++] = static_cast<std::uint8_t>(sampleOut_.front()[0] >> 8);
      n += kSampleBytes;
      sampleOut_.pop_front();
    }
  }
  FillOutgoing();
  // An empty attempt uses up neither the interval nor a packet number.
  if (n == 0) return 0;
  lastPacketMs_ = simMs_;
  ++packetCount_;
  // The contents have already left their queues, so they are lost, and the interval is spent as
  // for a sent packet. With the knob at 3, packets 3, 6 and 9 vanish.
  if (faults_.dropEveryNthInPacket != 0 && packetCount_ % faults_.dropEveryNthInPacket == 0) {
    ++stats_.packetsDropped;
    stats_.samplesInDroppedPackets += samples;
    return 0;
  }
  ++stats_.packetsSent;
  for (std::size_t i = 0; i < samples; ++i) ++stats_.samplesSent[sampleIds[i]];
  return n;
}

// --- stored items ---

int SimDevice::RecordIndex(MessageId id) const {
  for (std::size_t i = 0; i < def_.records.size(); ++i)
    if (def_.records[i].id == id) return static_cast<int>(i);
  return -1;
}

// The kind is part of the key, since a value and a switch may share an id.
int SimDevice::ScalarIndex(MessageId id, MessageKind kind) const {
  for (std::size_t i = 0; i < def_.scalars.size(); ++i)
    if (def_.scalars[i].id == id && def_.scalars[i].kind == kind) return static_cast<int>(i);
  return -1;
}

// Finds where an item really lives: in a word of its record if it names one, otherwise in the
// scalar list. The table must name an existing record and a word inside it. Use the pointer at
// once, since PowerOn replaces the settings it points into.
std::uint16_t* SimDevice::ItemSlot(MessageId id, MessageKind kind) {
  const int s = ScalarIndex(id, kind);
  if (s < 0) return nullptr;
  const ScalarDef& def = def_.scalars[static_cast<std::size_t>(s)];
  if (def.inRecord != 0) {
    auto& rec = settings_.records[static_cast<std::size_t>(RecordIndex(def.inRecord))];
    return &rec[def.word];
  }
  return &settings_.scalars[static_cast<std::size_t>(s)];
}

std::uint16_t SimDevice::Item(MessageId id, MessageKind kind) const {
  // The cast reuses the lookup for a const object; ItemSlot itself changes nothing, and the slot
  // is only read here.
  const std::uint16_t* slot = const_cast<SimDevice*>(this)->ItemSlot(id, kind);
  return slot ? *slot : 0;
}

std::uint16_t SimDevice::RecordWord(MessageId id, int word) const {
  const int r = RecordIndex(id);
  if (r < 0) return 0;
  const auto& rec = settings_.records[static_cast<std::size_t>(r)];
  // A word outside the record reads as 0, as does an unknown record, so a family's physics sees a
  // missing switch as off.
  return word >= 0 && static_cast<std::size_t>(word) < rec.size()
             ? rec[static_cast<std::size_t>(word)]
             : 0;
}

}  // namespace quorvel
