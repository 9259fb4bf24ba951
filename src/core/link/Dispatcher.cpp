#include "link/Dispatcher.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "chart/ChannelCatalogue.h"
#include "chart/MeasureChannel.h"
#include "devices/DeviceCatalogue.h"
#include "doc/QuorvelDoc.h"
#include "link/LinkControlIds.h"
#include "protocol/MessageCatalogue.h"

namespace quorvel {
namespace {

constexpr std::uint16_t kAckValue = 0x8001;  // kind Ack, value 1
constexpr std::uint16_t kAckFlag = 0x0002;

// The words of a message handed to the user-interface thread: the ring slot may be reused before
// that thread runs, so the words travel with the work.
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

void DocumentSlot::Bind(CQuorvelDoc* doc) {
  doc_.store(doc, std::memory_order_seq_cst);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  WaitForStep();
}

void DocumentSlot::WaitForStep() const {
  if (tDispatching > 0) return;  // called from inside the step itself (an inline executor)
  const std::uint64_t seq = stepSeq_.load(std::memory_order_seq_cst);
  if (seq % 2 == 1)
    while (stepSeq_.load(std::memory_order_seq_cst) == seq) std::this_thread::yield();
}

// Once per step rather than per message: a packet carries up to 16 samples.
void DocumentSlot::EnterStep() {
  stepSeq_.fetch_add(1, std::memory_order_seq_cst);
  ++tDispatching;
}

void DocumentSlot::LeaveStep() {
  --tDispatching;
  stepSeq_.fetch_add(1, std::memory_order_seq_cst);
}

constexpr Dispatcher::Route Dispatcher::kRoutes[] = {
    {msg::kIdentification, Thread::UserInterface, false, &Dispatcher::OnIdentification},
    {msg::kBridge, Thread::Dispatching, false, &Dispatcher::OnBridge},
    {msg::kIgnored02, Thread::Dispatching, true, &Dispatcher::OnIgnored},
    {msg::kFrontEnd, Thread::UserInterface, true, &Dispatcher::OnFrontEnd},
    {msg::kClock, Thread::UserInterface, true, &Dispatcher::OnClock},
    // An upload goes on when its device window closes: its sink, not the document, takes it.
    {msg::kUpload, Thread::Dispatching, false, &Dispatcher::OnUpload},
    {msg::kChannels, Thread::Dispatching, true, &Dispatcher::OnChannels},
};

std::span<const Dispatcher::Route> Dispatcher::Routes() {
  return kRoutes;
}

const Dispatcher::Route* Dispatcher::FindRoute(MessageId id) {
  // Indexed by id, one byte a slot (0: none, else the row's index + 1): the sample path pays one
  // load from a table that stays in the cache.
  static constexpr std::array<std::uint8_t, 256> kById = [] {
    std::array<std::uint8_t, 256> byId{};
    for (std::size_t i = 0; i < std::size(kRoutes); ++i)
      byId[kRoutes[i].id] = static_cast<std::uint8_t>(i + 1);
    return byId;
  }();
  const std::uint8_t slot = kById[id];
  return slot == 0 ? nullptr : &kRoutes[slot - 1];
}

void Dispatcher::CloseDocument() {
  if (CQuorvelDoc* doc = CurrentDocument()) {
    doc->controlPanel = nullptr;
    BindDocument(nullptr);
    host_.CloseDocument(doc);
  }
}

bool Dispatcher::Dispatch(const std::uint16_t* words) {
  const MessageView m(words);
  const MessageId id = m.id();
  const Route* route = FindRoute(id);
  if (route != nullptr && !route->needsDocument) return (this->*route->handle)(m, nullptr);

  CQuorvelDoc* doc = CurrentDocument();
  if (doc == nullptr) return false;
  const MessageKind kind = m.kind();
  if (kind == MessageKind::Sample) {
    doc->AddSample(static_cast<std::uint16_t>(words[0] & 0xFF00),
                   static_cast<std::uint16_t>(words[1] & 0x0FFF));
    return true;
  }
  if (route != nullptr) return (this->*route->handle)(m, doc);

  if (!doc->TakesId(id)) return false;
  const std::optional<Handler> handler = FindHandler(id, kind);
  if (!handler) return false;
  slot_.Later(ui_, [h = *handler, copy = MessageCopy(m)](CQuorvelDoc& d) {
    d.Invoke(h, copy.payload.data(), copy.payloadWords, copy.value);
  });
  return true;
}

bool Dispatcher::OnIdentification(const MessageView& m, CQuorvelDoc*) {
  const MessageKind kind = m.kind();
  if (kind != MessageKind::Record && kind != MessageKind::Write) return false;
  MessageCopy copy(m);
  if (copy.value != 0) {
    if (CurrentDocument() == nullptr) return false;
    slot_.Later(ui_, [copy](CQuorvelDoc& doc) {
      const int bytes = std::min<int>(2 * copy.payloadWords, sizeof doc.device.controllerId);
      std::memcpy(doc.device.controllerId.data(), copy.payload.data(), bytes);
      doc.UpdateControl(ctl::kControllerId);
    });
    return true;
  }
  // Queued work of a connection since let go (a firmware update released it) opens no window, nor
  // does an answer that arrives while a front-end update owns the connection.
  const std::uint64_t connection = connection_.load(std::memory_order_acquire);
  ui_.Run([this, copy, connection] {
    if (connection_.load(std::memory_order_acquire) != connection) return;
    if (ReplyTarget() != nullptr) return;
    Identify(copy.payload.data(), copy.payloadWords);
  });
  return true;
}

bool Dispatcher::OnBridge(const MessageView& m, CQuorvelDoc*) {
  BridgeReplyTarget* target = ReplyTarget();
  if (m.kind() != MessageKind::Record || target == nullptr) return false;
  // Never more bytes than the message carries.
  target->OnBridgeReply(std::min(m.value(), 2u * static_cast<unsigned>(m.payloadWords())),
                        m.payload());
  return true;
}

bool Dispatcher::OnIgnored(const MessageView&, CQuorvelDoc*) {
  return true;
}

bool Dispatcher::OnFrontEnd(const MessageView& m, CQuorvelDoc*) {
  slot_.Later(ui_, [copy = MessageCopy(m)](CQuorvelDoc& d) {
    d.frontEnd.deviceType = copy.Word(0);
    d.frontEnd.softwareVersion = copy.Word(1);
    d.frontEnd.hardwareVersion = copy.Word(2);
    d.frontEnd.serialNumber =
        static_cast<std::uint32_t>(copy.Word(3)) | (static_cast<std::uint32_t>(copy.Word(4)) << 16);
    d.UpdateControl(ctl::kFrontEndType);
    d.UpdateControl(ctl::kFrontEndVersions);
  });
  return true;
}

bool Dispatcher::OnClock(const MessageView& m, CQuorvelDoc*) {
  slot_.Later(ui_, [copy = MessageCopy(m)](CQuorvelDoc& d) {
    const int bytes = std::min<int>(2 * copy.payloadWords, sizeof d.clock);
    std::memcpy(d.clock.data(), copy.payload.data(), bytes);
    d.UpdateControl(ctl::kClockText);
  });
  return true;
}

bool Dispatcher::OnUpload(const MessageView& m, CQuorvelDoc*) {
  UploadSink* sink = uploadSink_.load(std::memory_order_seq_cst);  // see SetUploadSink
  const bool has32 = m.payloadWords() >= 2;
  switch (m.kind()) {
    case MessageKind::Sample:
      // Id 0x06 samples are a channel's, as every id's: into the store of a bound document.
      if (CQuorvelDoc* doc = CurrentDocument()) {
        doc->AddSample(static_cast<std::uint16_t>(m.words()[0] & 0xFF00),
                       static_cast<std::uint16_t>(m.words()[1] & 0x0FFF));
        return true;
      }
      return false;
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

bool Dispatcher::OnChannels(const MessageView& m, CQuorvelDoc* doc) {
  if (m.kind() == MessageKind::Record) {
    if (m.payloadWords() < 4) return false;
    const std::uint16_t* d = m.payload();
    const CMeasureChannel* channel = doc->DescribeChannel(d);
    // A channel without a store would drop every sample the acknowledgement starts.
    if (d[2] != 0 && channel != nullptr && !channel->OutOfMemory())
      sender_.Send(static_cast<std::uint16_t>(d[0] | kAckFlag), kAckValue);
    return true;
  }
  if (m.kind() == MessageKind::Value) {
    doc->announcedChannelCount.store(static_cast<std::uint16_t>(m.value()),
                                     std::memory_order_release);
    return true;
  }
  return false;
}

void Dispatcher::Identify(const std::uint16_t* payload, int payloadWords) {
  auto word = [&](int i) { return i < payloadWords ? payload[i] : std::uint16_t{0xFFFF}; };
  const std::uint16_t type = word(0);
  bool reused = false;
  if (!Identified()) {
    const DeviceRow* row = FindDeviceRow(type);
    if (row == nullptr || !row->hasWindow) {
      BindDocument(nullptr);  // front ends and unknown codes get no window
      return;
    }
    host_.DeviceTypeIdentified(type);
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
