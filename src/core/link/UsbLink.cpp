#include "link/UsbLink.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "chart/ChannelCatalogue.h"
#include "chart/MeasureChannel.h"
#include "devices/DeviceCatalogue.h"
#include "doc/QuorvelDoc.h"
#include "link/LinkControlIds.h"
#include "protocol/MessageCatalogue.h"

namespace quorvel {
namespace {

constexpr std::chrono::milliseconds kPipeTimeout{100};
constexpr std::uint64_t kConnectWaitMs = 1000;
constexpr std::uint64_t kFrontEndSwitchDelayMs = 1000;
constexpr std::size_t kReadBufferBytes = 64;
constexpr std::uint16_t kAckValue = 0x8001;  // kind Ack, value 1
constexpr std::uint16_t kAckFlag = 0x0002;
// USB 2.0 GET_STATUS of the device: every device answers it, in any mode.
constexpr UsbSetupPacket kGetDeviceStatus{0x80, 0x00, 0, 0, 2};
constexpr std::chrono::milliseconds kPresenceCheckTimeout{20};

// The words of a message the dispatcher hands to the user-interface thread: the ring slot may be
// reused before that thread runs, so the words travel with the work.
struct MessageCopy {
  std::array<std::uint16_t, kMaxPayloadWords> payload{};
  int payloadWords = 0;
  unsigned value = 0;

  explicit MessageCopy(const MessageView& m) : payloadWords(m.payloadWords()), value(m.value()) {
    std::copy_n(m.payload(), payloadWords, payload.begin());
  }
  std::uint16_t Word(int i) const { return i < payloadWords ? payload[i] : 0xFFFF; }
};

// Receive steps dispatching on this thread (only one thread at a time runs them).
thread_local int tDispatching = 0;

}  // namespace

CUsbLink::CUsbLink(UsbBackend& backend, DocumentHost& host, UiExecutor& ui, SessionState& session,
                   Clock& clock)
    : backend_(backend), host_(host), ui_(ui), session_(session), clock_(clock) {
  ring_.Reset();
}

CUsbLink::~CUsbLink() {
  StopReader();
  CloseDevice();
}

std::string CUsbLink::LastOpenProblem() const {
  std::lock_guard lock(problemMutex_);
  return lastOpenProblem_;
}

bool CUsbLink::Open(UsbInterface which) {
  inPipe_ = outPipe_ = bulkInPipe_ = bulkOutPipe_ = 0;
  UsbOpenResult opened = backend_.Open(which);
  if (!opened.device) {
    // The first device found but not opened in this poll is the one the status names.
    const bool problem =
        opened.status == UsbResult::AccessDenied || opened.status == UsbResult::Busy;
    if (problem && pollProblem_.empty()) pollProblem_ = opened.detail;
    return false;
  }
  UsbDevice& device = *opened.device;
  deviceSpeed_ = device.DeviceSpeed();
  inMaxPacket_ = outMaxPacket_ = 1;
  for (const PipeInfo& pipe : device.Pipes()) {
    const auto maxPacket = static_cast<std::uint8_t>(pipe.maximumPacketSize & 0xFF);
    switch (pipe.type) {
      case PipeType::Bulk:
        (pipe.isIn() ? bulkInPipe_ : bulkOutPipe_) = pipe.pipeId;
        break;
      case PipeType::Interrupt:
        (pipe.isIn() ? inPipe_ : outPipe_) = pipe.pipeId;
        break;
      default:
        return false;  // the device handle is released with 'opened'
    }
    (pipe.isIn() ? inMaxPacket_ : outMaxPacket_) = maxPacket;
  }
  device_ = std::move(opened.device);
  sender_.Attach(device_.get(), outPipe_);
  return true;
}

void CUsbLink::CloseDevice() {
  sender_.Detach();
  device_.reset();
}

bool CUsbLink::Poll() {
  pollProblem_.clear();
  const bool opened = PollOnce();
  // The status says what this poll found, never what an earlier one did.
  {
    std::lock_guard lock(problemMutex_);
    lastOpenProblem_ = opened ? std::string() : pollProblem_;
  }
  return opened;
}

bool CUsbLink::PollOnce() {
  const std::uint8_t mode = SearchMode();
  if ((mode & search_mode::kApplication) && Open(UsbInterface::Application)) {
    StopReader();
    ring_.Reset();
    lost_.store(false, std::memory_order_release);
    lostReported_ = false;
    ++connection_;
    linkGeneration_.fetch_add(1, std::memory_order_acq_rel);
    state_.store(LinkState::Application, std::memory_order_release);
    sender_.Send(HeaderWord0(2, msg::kIdentification), HeaderWord1(MessageKind::Record, 0));
    if (!Identified()) {
      const std::uint64_t t0 = clock_.NowMs();
      while (!Identified() && !lost_.load(std::memory_order_acquire) &&
             clock_.NowMs() - t0 < kConnectWaitMs)
        ReceiveStep();
    }
    StartReader();
    return true;
  }
  if ((mode & search_mode::kBootloader) && Open(UsbInterface::Bootloader)) {
    StopReader();
    linkGeneration_.fetch_add(1, std::memory_order_acq_rel);
    identified_.store(false, std::memory_order_release);
    state_.store(LinkState::Bootloader, std::memory_order_release);
    if (observer_ != nullptr) observer_->BootloaderFound();
    return true;
  }
  return false;
}

void CUsbLink::Watch() {
  if (!device_ || manualStepping_) return;
  switch (State()) {
    case LinkState::Application:
      // A reader that ended on silence no longer notices an unplug: read again.
      if (reader_.endedOnSilence.load() && reader_.stopped()) StartReader();
      return;
    case LinkState::Bootloader: {
      // Nobody reads the DFU interface between updates: ask the device for its status.
      std::uint8_t status[2];
      const UsbTransfer t =
          device_->ControlTransfer(kGetDeviceStatus, status, kPresenceCheckTimeout);
      if (t.result == UsbResult::DeviceGone) ReleaseDevice(search_mode::kBoth);
      return;
    }
    case LinkState::NotConnected:
      return;
  }
}

void CUsbLink::ReleaseDevice(std::uint8_t nextSearchMode) {
  if (CQuorvelDoc* doc = CurrentDocument()) {
    doc->controlPanel = nullptr;
    BindDocument(nullptr);
    host_.CloseDocument(doc);
  }
  linkGeneration_.fetch_add(1, std::memory_order_acq_rel);
  identified_.store(false, std::memory_order_release);
  state_.store(LinkState::NotConnected, std::memory_order_release);
  searchMode_.store(nextSearchMode, std::memory_order_release);
  // The handles are freed only after the reader has left its last read: it is woken, and it never
  // waits for the user-interface thread, so the join is bounded by one receive step.
  StopReader();
  CloseDevice();
}

void CUsbLink::ReleaseForFrontEnd(BridgeReplyTarget* target) {
  if (CQuorvelDoc* doc = CurrentDocument()) {
    doc->controlPanel = nullptr;
    BindDocument(nullptr);
    host_.CloseDocument(doc);
  }
  linkGeneration_.fetch_add(1, std::memory_order_acq_rel);
  searchMode_.store(search_mode::kBootloader, std::memory_order_release);
  StopReader();
  clock_.SleepMs(kFrontEndSwitchDelayMs);
  SetReplyTarget(target);
  sender_.Send(HeaderWord0(2, msg::kBridge), HeaderWord1(MessageKind::Switch, 1));
}

void CUsbLink::ForgetDocument(CQuorvelDoc* doc) {
  if (doc != nullptr && CurrentDocument() == doc) BindDocument(nullptr);
}

bool CUsbLink::Reidentify() {
  // A front-end update owns the connection until it ends.
  if (State() != LinkState::Application || replyTarget_.load(std::memory_order_acquire) != nullptr)
    return false;
  if (CQuorvelDoc* doc = CurrentDocument()) {
    doc->controlPanel = nullptr;
    BindDocument(nullptr);
    host_.CloseDocument(doc);
  }
  identified_.store(false, std::memory_order_release);
  sender_.Send(HeaderWord0(2, msg::kIdentification), HeaderWord1(MessageKind::Record, 0));
  return true;
}

void CUsbLink::BindDocument(CQuorvelDoc* doc) {
  document_.store(doc, std::memory_order_seq_cst);
  documentGeneration_.fetch_add(1, std::memory_order_acq_rel);
  // The caller may destroy the old document next: wait until a receive step that may still hold it
  // has finished dispatching (one packet at most; the dispatcher never waits for this thread).
  if (tDispatching > 0) return;  // called from inside the dispatch itself (an inline executor)
  const std::uint64_t seq = dispatchSeq_.load(std::memory_order_seq_cst);
  if (seq % 2 == 1)
    while (dispatchSeq_.load(std::memory_order_seq_cst) == seq) std::this_thread::yield();
}

void CUsbLink::StartReader() {
  if (readerThread_.joinable()) readerThread_.join();
  if (manualStepping_) return;
  reader_.endedOnSilence.store(false);
  reader_.state.store(ReaderState::Running, std::memory_order_release);
  const std::uint64_t connection = connection_;
  readerThread_ = std::thread([this, connection] {
    ReaderThread(reader_, *this, clock_);
    if (lost_.load(std::memory_order_acquire))
      ui_.Run([this, connection] { OnDeviceLost(connection); });
  });
}

void CUsbLink::StopReader() {
  reader_.RequestStop();
  if (!readerThread_.joinable()) return;
  if (device_) device_->CancelPendingReads();
  readerThread_.join();
}

void CUsbLink::OnDeviceLost(std::uint64_t connection) {
  if (connection != connection_ || State() != LinkState::Application) return;
  if (CQuorvelDoc* doc = CurrentDocument()) {
    doc->connected.store(false, std::memory_order_release);
    host_.DocumentDisconnected(doc);
  }
  linkGeneration_.fetch_add(1, std::memory_order_acq_rel);
  identified_.store(false, std::memory_order_release);
  state_.store(LinkState::NotConnected, std::memory_order_release);
  searchMode_.store(search_mode::kBoth, std::memory_order_release);
  StopReader();
  CloseDevice();
  if (observer_ != nullptr) observer_->DeviceLost();
}

bool CUsbLink::ReceiveStep() {
  if (!device_) return false;
  std::uint8_t buffer[kReadBufferBytes];
  const std::size_t want = std::min<std::size_t>(inMaxPacket_, kReadBufferBytes);
  const UsbTransfer t = device_->ReadPipe(inPipe_, std::span(buffer, want), kPipeTimeout);
  if (t.result == UsbResult::DeviceGone) lost_.store(true, std::memory_order_release);
  const std::size_t got = t.ok() ? t.transferred : 0;
  if (got > 0) ring_.Store(buffer, got);
  // Odd while this step dispatches, so that a document is not destroyed under it (BindDocument).
  // Once per step rather than per message: a packet carries up to 16 samples.
  // Store-then-load on both sides (document_ then dispatchSeq_ in BindDocument, dispatchSeq_ then
  // document_ here): only seq_cst forbids both threads reading the other's old value.
  dispatchSeq_.fetch_add(1, std::memory_order_seq_cst);
  ++tDispatching;
  ring_.Frame([this](const std::uint16_t* message) { Dispatch(message); });
  --tDispatching;
  dispatchSeq_.fetch_add(1, std::memory_order_seq_cst);
  // A stream that can no longer be framed will never deliver again until the ring is reset.
  if (ring_.Halted()) lost_.store(true, std::memory_order_release);
  if (manualStepping_ && !lostReported_ && lost_.load(std::memory_order_acquire)) {
    // Without a reader thread nobody else notices: hand the loss to the owner's thread here.
    lostReported_ = true;
    const std::uint64_t connection = connection_;
    ui_.Run([this, connection] { OnDeviceLost(connection); });
  }
  return got > 0;
}

template <class Work>
void CUsbLink::OnUiThread(Work work) {
  const std::uint64_t generation = documentGeneration_.load(std::memory_order_acquire);
  ui_.Run([this, generation, work = std::move(work)]() mutable {
    // The document may have been closed (and another opened) before this runs.
    if (documentGeneration_.load(std::memory_order_acquire) != generation) return;
    if (CQuorvelDoc* doc = CurrentDocument()) work(*doc);
  });
}

bool CUsbLink::Dispatch(const std::uint16_t* words) {
  const MessageView m(words);
  const MessageId id = m.id();
  const MessageKind kind = m.kind();

  if (id == msg::kIdentification) {
    if (kind != MessageKind::Record && kind != MessageKind::Write) return false;
    MessageCopy copy(m);
    if (copy.value != 0) {
      if (CurrentDocument() == nullptr) return false;
      OnUiThread([copy](CQuorvelDoc& doc) {
        const int bytes = std::min<int>(2 * copy.payloadWords, sizeof doc.device.controllerId);
        std::memcpy(doc.device.controllerId.data(), copy.payload.data(), bytes);
        doc.UpdateControl(ctl::kControllerId);
      });
      return true;
    }
    // Queued work of a connection since let go (a firmware update released it) opens no window,
    // nor does an answer that arrives while a front-end update owns the connection.
    const std::uint64_t generation = linkGeneration_.load(std::memory_order_acquire);
    ui_.Run([this, copy, generation] {
      if (linkGeneration_.load(std::memory_order_acquire) != generation) return;
      if (replyTarget_.load(std::memory_order_acquire) != nullptr) return;
      Identify(copy.payload.data(), copy.payloadWords);
    });
    return true;
  }
  if (id == msg::kBridge) {
    BridgeReplyTarget* target = replyTarget_.load(std::memory_order_acquire);
    if (kind != MessageKind::Record || target == nullptr) return false;
    // Never more bytes than the message carries.
    target->OnBridgeReply(std::min(m.value(), 2u * static_cast<unsigned>(m.payloadWords())),
                          m.payload());
    return true;
  }

  CQuorvelDoc* doc = CurrentDocument();
  if (doc == nullptr) return false;

  if (kind == MessageKind::Sample) {
    doc->AddSample(static_cast<std::uint16_t>(words[0] & 0xFF00),
                   static_cast<std::uint16_t>(words[1] & 0x0FFF));
    return true;
  }

  switch (id) {
    case msg::kIgnored02:
      return true;
    case msg::kFrontEnd: {
      OnUiThread([copy = MessageCopy(m)](CQuorvelDoc& d) {
        d.frontEnd.deviceType = copy.Word(0);
        d.frontEnd.softwareVersion = copy.Word(1);
        d.frontEnd.hardwareVersion = copy.Word(2);
        d.frontEnd.serialNumber = static_cast<std::uint32_t>(copy.Word(3)) |
                                  (static_cast<std::uint32_t>(copy.Word(4)) << 16);
        d.UpdateControl(ctl::kFrontEndType);
        d.UpdateControl(ctl::kFrontEndVersions);
      });
      return true;
    }
    case msg::kClock: {
      OnUiThread([copy = MessageCopy(m)](CQuorvelDoc& d) {
        const int bytes = std::min<int>(2 * copy.payloadWords, sizeof d.clock);
        std::memcpy(d.clock.data(), copy.payload.data(), bytes);
        d.UpdateControl(ctl::kClockText);
      });
      return true;
    }
    case msg::kUpload: {
      UploadSink* sink = uploadSink_.load(std::memory_order_seq_cst);  // see SetUploadSink
      const bool has32 = m.payloadWords() >= 2;
      switch (kind) {
        case MessageKind::Value:
          if (sink && has32) sink->OnSizeReport(m.payload32());
          return true;
        case MessageKind::Record:
          if (sink && m.payloadWords() >= 4) sink->OnChannelDescription(m.payload());
          return true;
        case MessageKind::Transfer:
          // Never hand out more words than the message carries.
          if (sink)
            sink->OnBlock(std::min<unsigned>(m.value(), static_cast<unsigned>(m.payloadWords())),
                          m.payload());
          return true;
        case MessageKind::Action:
          if (sink && has32) sink->OnEraseProgress(m.payload32());
          return true;
        default:
          return false;
      }
    }
    case msg::kChannels:
      if (kind == MessageKind::Record) {
        if (m.payloadWords() < 4) return false;
        const std::uint16_t* d = m.payload();
        const CMeasureChannel* channel = doc->DescribeChannel(d);
        // A channel without a store would drop every sample the acknowledgement starts.
        if (d[2] != 0 && channel != nullptr && !channel->OutOfMemory())
          sender_.Send(static_cast<std::uint16_t>(d[0] | kAckFlag), kAckValue);
        return true;
      }
      if (kind == MessageKind::Value) {
        doc->announcedChannelCount.store(static_cast<std::uint16_t>(m.value()),
                                         std::memory_order_release);
        return true;
      }
      return false;
    default:
      break;
  }

  if (!doc->TakesId(id)) return false;
  const std::optional<Handler> handler = FindHandler(id, kind);
  if (!handler) return false;
  OnUiThread([h = *handler, copy = MessageCopy(m)](CQuorvelDoc& d) {
    d.Invoke(h, copy.payload.data(), copy.payloadWords, copy.value);
  });
  return true;
}

void CUsbLink::Identify(const std::uint16_t* payload, int payloadWords) {
  auto word = [&](int i) { return i < payloadWords ? payload[i] : std::uint16_t{0xFFFF}; };
  const std::uint16_t type = word(0);
  bool reused = false;
  if (!Identified()) {
    const DeviceRow* row = FindDeviceRow(type);
    if (row == nullptr || !row->hasWindow) {
      BindDocument(nullptr);  // front ends and unknown codes get no window
      return;
    }
    session_.panelDialogId = PanelDialogFor(type, session_.viewStyle, session_.panelDialogId);
    CQuorvelDoc* doc = nullptr;
    if (static_cast<int>(row->docTemplate) < host_.TemplateCount()) {
      doc = host_.FirstDocument(row->docTemplate);
      reused = doc != nullptr;
      if (doc == nullptr) {
        if (CQuorvelDoc* current = CurrentDocument()) {
          BindDocument(nullptr);
          host_.CloseDocument(current);
        }
        doc = host_.OpenDocument(row->docTemplate);
      }
    }
    BindDocument(doc);
  }
  CQuorvelDoc* doc = CurrentDocument();
  if (doc == nullptr) return;
  identified_.store(true, std::memory_order_release);
  doc->device.deviceType = type;
  doc->device.softwareVersion = word(1);
  doc->device.hardwareVersion = word(2);
  doc->device.serialNumber =
      static_cast<std::uint32_t>(word(3)) | (static_cast<std::uint32_t>(word(4)) << 16);
  doc->bandTable.store(ChannelBandTableFor(type), std::memory_order_release);
  doc->UpdateControl(ctl::kDeviceType);
  doc->UpdateControl(ctl::kSerialNumber);
  doc->UpdateControl(ctl::kSoftwareVersion);
  doc->UpdateControl(ctl::kHardwareVersion);
  if (reused && !doc->connected.load(std::memory_order_acquire)) {
    doc->connected.store(true, std::memory_order_release);
    host_.DocumentReconnected(doc);
  }
  host_.DocumentIdentified(doc);
}

}  // namespace quorvel
