// Simulated devices of every family: plain C++ models of the firmware's message protocol on the
// interrupt pipes, with no USB library in them. SimBackend puts them behind the UsbBackend port; a
// usbfs adapter can put the same models behind a real libusb.
//
// Time moves only through the Clock the model was made with (or AdvanceTo), so a ManualClock makes
// every run deterministic. A model is not thread-safe: its owner serialises the calls.
//
// What every family does: answers the identification, controller id and (VOQ, VOQLight) front-end
// requests; keeps every record, value and switch of its family with the factory values, reports
// each back after a change (a record after Write, a Value/Switch after Value/Switch, the record
// when the item lives in a record the host only takes whole); answers a status Query with the
// 32-bit status word; describes its channels on request (count first), re-sends descriptions that
// are not acknowledged, and hands out the samples measured since the last fetch on each
// id 0x35 Transfer; keeps a flash log (size, upload, stop, erase with progress).
// The real-time clock starts unset and then reports all six bytes 0 (the year byte 0 is what the
// panels test); a Write sets it and from then on it ticks, also across PowerCycle (battery).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/DeviceMessage.h"
#include "sim/SimDfu.h"
#include "sim/SimUartBridge.h"
#include "time/Clock.h"

namespace quorvel {

enum class SimFamily : std::uint8_t { PalvaMotion, BiocideSensor, VOQ, VOQLight, VOQAtmos };

// The family of a --simulate key (its device type's key in the catalogue: "pm", "voq", ...);
// nothing for any other text.
std::optional<SimFamily> ParseSimFamily(std::string_view key);
const char* SimFamilyKey(SimFamily family);

// Unit codes of a channel description.
namespace sim_unit {
inline constexpr std::uint16_t kMilliVolt = 1;
inline constexpr std::uint16_t kAmpere = 2;
inline constexpr std::uint16_t kMilliAmpere = 3;
inline constexpr std::uint16_t kMicroAmpere = 4;
inline constexpr std::uint16_t kCelsius = 5;
inline constexpr std::uint16_t kPercent = 6;
inline constexpr std::uint16_t kPpm = 7;
inline constexpr std::uint16_t kMillibar = 8;
inline constexpr std::uint16_t kMilliLitre = 9;
}  // namespace sim_unit

// One measurement channel as the device describes it: id word (message id << 8), the value raw
// 4095 stands for, samples per second, unit code.
struct SimChannel {
  std::uint16_t id = 0;
  std::uint16_t fullScale = 0;
  std::uint16_t rate = 0;
  std::uint16_t unit = 0;
};

// Fault knobs; tests change them at any time between calls.
struct SimFaults {
  // The device detaches when the clock reaches this moment.
  std::optional<std::uint64_t> unplugAtMs;
  // Every n-th IN packet is lost on the wire (0: none).
  unsigned dropEveryNthInPacket = 0;
  // The device handles each command this long after it arrived (a slow firmware).
  std::uint64_t answerDelayMs = 0;
  // Asked to restart into its bootloader (id 0x03 Switch 0), the device leaves the bus for good.
  bool bootloaderNeverAppears = false;

  // Upload. The device streams its log as a byte log does: every block is filled up to its room
  // and cut wherever that falls, through records. With this set each block holds whole records
  // only (a record longer than a block still spans blocks).
  bool uploadWholeRecords = false;
  // The log's record with this index (0: the first) goes out with the length byte 0x41, as a
  // flipped bit in the flash leaves it.
  std::optional<std::size_t> uploadBrokenRecord;
  // The end-of-upload block (value 0) is lost on the wire.
  bool uploadLosesEndBlock = false;
  // The device detaches once it has reported its first erased sector.
  bool unplugDuringErase = false;
};

// How large the flash log is at the factory (it survives PowerCycle; only an erase empties it).
struct SimOptions {
  int flashSequences = 3;
  int flashSamplesPerChannel = 200;
  // When not 0: each sequence starts with an event record of this many words (4 to 64), longer
  // than a block, so an upload has to carry it across blocks.
  int flashEventRecordWords = 0;
  // Samples the device holds while the host has not fetched them (sim_timing::kMaxBufferedSamples
  // unless a test wants a device that runs out sooner).
  std::size_t bufferedSamples = 0;
};

// Counted at the source: every sample measured is handed out, lost or still held, so
//   sum(samplesMeasured) == sum(samplesSent) + samplesOverrun + samplesInDroppedPackets
//                           + SimDevice::SamplesHeld().
struct SimStats {
  std::uint64_t packetsSent = 0;     // IN packets handed out
  std::uint64_t packetsDropped = 0;  // IN packets lost by the drop knob
  // Samples discarded because the host did not fetch them in time (the buffer was full, the
  // device was not asked for seconds) or the device was switched off with them.
  std::uint64_t samplesOverrun = 0;
  std::uint64_t samplesInDroppedPackets = 0;  // samples in the packets the drop knob lost
  std::uint64_t commandsHandled = 0;          // OUT messages acted on
  std::uint64_t outBytesDiscarded = 0;        // OUT bytes that did not frame as a message
  // Samples measured, by message id (channel >> 8).
  std::array<std::uint64_t, 256> samplesMeasured{};
  // Samples handed out in IN packets (dropped packets not counted), by message id (channel >> 8).
  std::array<std::uint64_t, 256> samplesSent{};
};

// Time constants of the model's behaviour, shared with its tests.
namespace sim_timing {
inline constexpr std::uint64_t kPacketIntervalMs = 1;      // one interrupt IN packet per frame
inline constexpr std::uint64_t kDescriptionRetryMs = 500;  // re-send an unacknowledged description
inline constexpr int kMaxDescriptionSends = 5;             // first send plus four retries
inline constexpr std::uint64_t kPartialMessageTimeoutMs =
    100;  // a half-received message is dropped
inline constexpr std::uint32_t kEraseSectorBytes = 4096;
inline constexpr std::uint64_t kEraseSectorMs = 5;
// Samples measured and not yet handed out: about 3 s of VOQ (2 543 samples/s). A host that fetches
// more slowly than the device measures fills it, and the oldest samples are lost (samplesOverrun).
inline constexpr std::size_t kMaxBufferedSamples = 8192;
// Of those, the ones released by a fetch (id 0x35 Transfer) wait in an outgoing buffer of four
// full IN packets (16 samples each, one packet per 1 ms frame); it is refilled as packets go out.
inline constexpr std::size_t kMaxOutgoingSamples = 4 * 16;
inline constexpr std::uint64_t kMaxCatchUpMs = 5000;  // longer gaps skip their samples
}  // namespace sim_timing

struct FamilyDef;
class SimFlashLog;

class SimDevice {
 public:
  virtual ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // --- the device's side of the USB port ---
  // Bytes the host wrote to the interrupt OUT pipe; messages may be split over transfers in any
  // way.
  void InterruptOut(std::span<const std::uint8_t> transfer);
  // The next interrupt IN packet (at most packet.size() and 64 bytes, whole messages only); 0 when
  // nothing is ready now. At most one packet per millisecond of the clock.
  std::size_t InterruptIn(std::span<std::uint8_t> packet);
  // Runs the device up to 'nowMs' (InterruptIn/Out do this with the clock's time first).
  void AdvanceTo(std::uint64_t nowMs);
  bool Attached() const { return attached_; }
  // Off and on again: settings come back as last saved (factory values before any Save), outputs
  // are off, the clock keeps running if it was set (battery), the flash log stays. Re-attaches.
  void PowerCycle();
  std::uint16_t DeviceType() const;

  // --- bootloader mode ---
  // Id 0x03 Switch 0 restarts the main controller into its DfuSe bootloader: the device
  // re-enumerates with the DFU interface only (UsbDescriptors::Bootloader). Its leave request
  // starts the firmware in flash again, which then reports the version its image carries
  // (sim::FirmwareVersionTag); an erased flash keeps the device in its bootloader.
  bool InBootloader() const { return bootloader_; }
  void EnterBootloader();
  // A control request to the bootloader's DFU interface; nothing outside bootloader mode.
  std::optional<sim::ControlReply> BootloaderControl(const UsbSetupPacket& setup,
                                                     std::span<std::uint8_t> data);
  sim::SimDfuBootloader& Bootloader() { return dfu_; }
  std::uint16_t SoftwareVersion() const { return softwareVersion_; }

  // --- fault knobs and inspection for tests ---
  SimFaults& Faults() { return faults_; }
  // Detaches now (as if the cable was pulled); PowerCycle attaches again.
  void Unplug();
  // These bytes go out as one IN packet of their own, before anything queued later.
  void InjectGarbage(std::span<const std::uint8_t> bytes);
  // Counts attach events; a USB handle opened under an older generation is gone.
  std::uint32_t AttachGeneration() const { return generation_; }
  SimFamily Family() const;
  std::span<const SimChannel> Channels() const;
  std::uint32_t StatusWord() const { return ComputeStatus(); }
  // A word of a stored record as the device holds it now.
  std::uint16_t StoredRecordWord(MessageId id, int word) const { return RecordWord(id, word); }
  // Current physical value of a channel in its unit (0 for an id the family lacks).
  double SignalValue(std::uint16_t channelId) const { return Signal(channelId); }
  const SimStats& Stats() const { return stats_; }
  // Samples measured and not yet handed out (measured, released or in the outgoing buffer).
  std::size_t SamplesHeld() const { return sampleBuffer_.size() + sampleOut_.size(); }
  std::uint32_t FlashBytesUsed() const;
  // Whether the flash log is being sent (from a start until its end or a stop).
  bool Uploading() const;
  Clock& clock() const { return clock_; }
  // The bridge to the front end's bootloader (families with a front end), else null.
  SimUartBridge* Bridge() { return bridge_.get(); }

 protected:
  SimDevice(const FamilyDef& def, Clock& clock, const SimOptions& options);

  // --- what each family adds ---
  // Moves the physics on by dt seconds (the outputs as they stand).
  virtual void Step(double dtSeconds) = 0;
  // The physical value of a channel now, in the channel's unit.
  virtual double Signal(std::uint16_t channelId) const = 0;
  // Status flags from outputs, signals and the stored mode bits.
  virtual std::uint32_t ComputeStatus() const = 0;
  // Forget physics state (power-on).
  virtual void ResetPhysics() = 0;

  // --- stored items, for the families ---
  // A Value or Switch item, wherever it lives (a standalone value or a word of a record).
  std::uint16_t Item(MessageId id, MessageKind kind) const;
  std::uint16_t RecordWord(MessageId id, int word) const;
  std::uint32_t ModeBits() const { return modeBits_; }
  // Seconds since power-on.
  double UpTimeSeconds() const { return static_cast<double>(simMs_ - originMs_) / 1000.0; }

 private:
  struct OutItem {
    std::array<std::uint8_t, 2 * kMaxMessageWords> bytes{};
    std::uint8_t size = 0;
    bool raw = false;  // garbage: goes out alone
  };
  struct PendingCommand {
    DeviceMessage message;
    std::uint64_t handleAtMs = 0;
  };
  struct ChannelState {
    std::uint64_t emitted = 0;
    bool described = false;
    bool acked = false;
    int sends = 0;
    std::uint64_t lastSentMs = 0;
  };
  struct Settings {
    std::vector<std::vector<std::uint16_t>> records;  // parallel to the family's record table
    std::vector<std::uint16_t> scalars;               // parallel to its scalar table
    std::uint32_t modeBits = 0;
  };

  void PowerOn();
  void Catch(std::uint64_t nowMs);
  void TickOneMs();
  void Handle(const DeviceMessage& m);
  void HandleRecordRequest(MessageId id, unsigned value);
  void HandleWrite(const DeviceMessage& m);
  // The device keeps its settings over a power cycle from here on (what Save of kSaveSettingsId
  // asks for).
  void SaveSettings();
  void HandleValue(const DeviceMessage& m);
  void HandleSwitch(MessageId id, unsigned value);
  void HandleQuery(MessageId id);
  void HandleUpload(const DeviceMessage& m);
  void HandleBridgeSwitch(unsigned value);
  // An id 0x03 frame for the front end (Write or Record, up to kMaxBridgeWords words).
  void HandleBridgeFrame(std::span<const std::uint8_t> frame);
  void ReleaseBridgeReplies();
  void ReportItem(MessageId id, MessageKind kind);
  void ReportRecord(MessageId id);
  void ReportClock();
  void ReportStatus();
  void DescribeChannels();
  void SendDescription(std::size_t index);
  void Queue(const DeviceMessage& m);
  // Moves released samples into the outgoing buffer as far as it has room.
  void FillOutgoing();

  int RecordIndex(MessageId id) const;
  int ScalarIndex(MessageId id, MessageKind kind) const;
  std::uint16_t* ItemSlot(MessageId id, MessageKind kind);

  const FamilyDef& def_;
  Clock& clock_;
  SimFaults faults_;
  SimStats stats_;

  bool attached_ = true;
  std::uint32_t generation_ = 1;
  bool bootloader_ = false;
  sim::SimDfuBootloader dfu_;
  std::uint16_t softwareVersion_ = 0;
  std::uint64_t originMs_ = 0;  // power-on moment
  std::uint64_t simMs_ = 0;     // the device has run up to here
  std::optional<std::uint64_t> lastPacketMs_;
  std::uint64_t packetCount_ = 0;

  Settings settings_;
  Settings saved_;
  std::uint32_t modeBits_ = 0;

  // Real-time clock: unset until written; once set it counts seconds from (setSeconds at setMs).
  bool rtcSet_ = false;
  std::int64_t rtcSetSeconds_ = 0;  // seconds since 2000-01-01 00:00:00 UTC
  std::uint64_t rtcSetMs_ = 0;

  // OUT side: the byte stream not yet framed.
  std::vector<std::uint8_t> rx_;
  std::uint64_t rxLastMs_ = 0;
  std::deque<PendingCommand> inbox_;

  // IN side.
  std::deque<OutItem> replies_;
  // Measured, not yet in the outgoing buffer; the first releasedSamples_ were asked for.
  std::deque<std::array<std::uint16_t, 2>> sampleBuffer_;
  std::size_t releasedSamples_ = 0;
  std::size_t maxBufferedSamples_ = 0;
  // Fetched, on their way out: at most sim_timing::kMaxOutgoingSamples.
  std::deque<std::array<std::uint16_t, 2>> sampleOut_;
  std::vector<ChannelState> channels_;
  std::uint32_t noise_ = 0x2545F491u;

  std::unique_ptr<SimFlashLog> flash_;

  std::unique_ptr<SimUartBridge> bridge_;
};

std::unique_ptr<SimDevice> MakeSimDevice(SimFamily family, Clock& clock,
                                         const SimOptions& options = {});

}  // namespace quorvel
