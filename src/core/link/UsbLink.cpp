#include "link/UsbLink.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "doc/QuorvelDoc.h"
#include "protocol/MessageIds.h"

namespace quorvel {
namespace {

constexpr std::chrono::milliseconds kPipeTimeout{100};
constexpr std::uint64_t kConnectWaitMs = 1000;
constexpr std::uint64_t kFrontEndSwitchDelayMs = 1000;
constexpr std::size_t kReadBufferBytes = 64;
// USB 2.0 GET_STATUS of the device: every device answers it, in any mode.
constexpr UsbSetupPacket kGetDeviceStatus{0x80, 0x00, 0, 0, 2};
constexpr std::chrono::milliseconds kPresenceCheckTimeout{20};

}  // namespace

CUsbLink::CUsbLink(UsbBackend& backend, DocumentHost& host, UiExecutor& ui, Clock& clock)
    : backend_(backend), host_(host), ui_(ui), clock_(clock) {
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
  portPath_ = std::move(opened.portPath);
  usbSerial_ = std::move(opened.usbSerial);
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
    dispatcher_.ConnectionChanged();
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
    dispatcher_.ConnectionChanged();
    dispatcher_.ForgetIdentification();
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
  dispatcher_.CloseDocument();
  dispatcher_.ConnectionChanged();
  dispatcher_.ForgetIdentification();
  state_.store(LinkState::NotConnected, std::memory_order_release);
  searchMode_.store(nextSearchMode, std::memory_order_release);
  // The handles are freed only after the reader has left its last read: it is woken, and it never
  // waits for the user-interface thread, so the join is bounded by one receive step.
  StopReader();
  CloseDevice();
}

void CUsbLink::ReleaseForFrontEnd(BridgeReplyTarget* target) {
  dispatcher_.CloseDocument();
  dispatcher_.ConnectionChanged();
  searchMode_.store(search_mode::kBootloader, std::memory_order_release);
  StopReader();
  clock_.SleepMs(kFrontEndSwitchDelayMs);
  SetReplyTarget(target);
  sender_.Send(HeaderWord0(2, msg::kBridge), HeaderWord1(MessageKind::Switch, 1));
}

void CUsbLink::ForgetDocument(CQuorvelDoc* doc) {
  if (doc != nullptr && CurrentDocument() == doc) dispatcher_.BindDocument(nullptr);
}

bool CUsbLink::Reidentify() {
  // A front-end update owns the connection until it ends.
  if (State() != LinkState::Application || dispatcher_.ReplyTarget() != nullptr) return false;
  dispatcher_.CloseDocument();
  dispatcher_.ForgetIdentification();
  sender_.Send(HeaderWord0(2, msg::kIdentification), HeaderWord1(MessageKind::Record, 0));
  return true;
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
  dispatcher_.ConnectionChanged();
  dispatcher_.ForgetIdentification();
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
  dispatcher_.Slot().Step([this] {
    ring_.Frame([this](const std::uint16_t* message) { dispatcher_.Dispatch(message); });
  });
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

}  // namespace quorvel
