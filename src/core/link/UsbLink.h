// The tool's single connection to a device: finds and opens it through the UsbBackend port, frames
// what it sends, runs the reader thread, and hands what it receives to its Dispatcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/Dispatcher.h"
#include "link/DocumentHost.h"
#include "link/MessageSender.h"
#include "link/ReaderThread.h"
#include "link/ReceiveRing.h"
#include "link/UiExecutor.h"
#include "link/UsbBackend.h"
#include "time/Clock.h"

namespace quorvel {

class CQuorvelDoc;

enum class LinkState : std::uint8_t { NotConnected = 0, Application = 1, Bootloader = 2 };

namespace search_mode {
inline constexpr std::uint8_t kApplication = 0x1;
inline constexpr std::uint8_t kBootloader = 0x2;
inline constexpr std::uint8_t kBoth = kApplication | kBootloader;
}  // namespace search_mode

// What the link tells the application beyond documents (all on the user-interface thread).
class LinkObserver {
 public:
  virtual ~LinkObserver() = default;
  // A device was opened in bootloader mode (the installation dialog opens unless one is open).
  virtual void BootloaderFound() {}
  // The device went away (unplugged or its stream can no longer be framed).
  virtual void DeviceLost() {}
};

// 'ui' must queue work from the reader thread to the user-interface thread (QueuedExecutor, the
// GUI's); an InlineExecutor serves only with manual stepping, where no reader thread runs.
class CUsbLink : private ReceiveStepper {
 public:
  CUsbLink(UsbBackend& backend, DocumentHost& host, UiExecutor& ui,
           Clock& clock = SteadyClock::Instance());
  ~CUsbLink() override;
  CUsbLink(const CUsbLink&) = delete;
  CUsbLink& operator=(const CUsbLink&) = delete;

  // One connection attempt as SearchMode directs; true when a device was opened in either mode.
  // Call only while State() is NotConnected. UI thread.
  bool Poll();
  // While connected and nobody else drives the device (no firmware dialog): notices a device that
  // went away although no reader is reading (the reader ended on silence, or bootloader mode), and
  // lets go of it so that the next poll finds it again; a silent reader is started again so that
  // data and unplug are seen. UI thread, returns within one short control transfer.
  void Watch();
  // Closes the current document and the device; the next poll looks for 'nextSearchMode'. UI
  // thread.
  void ReleaseDevice(std::uint8_t nextSearchMode);
  // The front-end update's variant: closes the document, keeps the device open, stops the reader,
  // waits 1000 ms, makes 'target' receive the bridge replies and sends id 0x03 Switch 1.
  void ReleaseForFrontEnd(BridgeReplyTarget* target);
  // The window of 'doc' was closed by the user: forget it. UI thread.
  void ForgetDocument(CQuorvelDoc* doc);
  // Connected in application mode: closes the current document, if any, and asks the device to
  // identify itself again, whose answer opens a new window as at connection (in the view style in
  // effect now). False when no device is connected in application mode. UI thread.
  bool Reidentify();

  // Serialised send on the interrupt OUT pipe; any thread. Failed writes are ignored by callers.
  UsbResult Send(const DeviceMessage& message) { return sender_.Send(message); }
  UsbResult Send(std::uint16_t word0, std::uint16_t word1,
                 std::span<const std::uint16_t> payload = {}) {
    return sender_.Send(word0, word1, payload);
  }

  // One receive step: one pipe read, storage in the ring, dispatch of every complete message.
  bool ReceiveStep() override;
  // Dispatch of one framed message (address of its word 0); false when it was dropped.
  bool Dispatch(const std::uint16_t* message) { return dispatcher_.Dispatch(message); }

  LinkState State() const { return state_.load(std::memory_order_acquire); }
  std::uint8_t SearchMode() const { return searchMode_.load(std::memory_order_acquire); }
  bool Identified() const { return dispatcher_.Identified(); }
  CQuorvelDoc* CurrentDocument() const { return dispatcher_.CurrentDocument(); }
  ReaderState ReaderStateNow() const { return reader_.state.load(std::memory_order_acquire); }
  // The device handle of the open interface (bootloader mode: for the DFU programmer), or null.
  UsbDevice* Device() const { return device_.get(); }
  std::uint8_t InPipe() const { return inPipe_; }
  std::uint8_t OutPipe() const { return outPipe_; }
  std::uint8_t InMaxPacket() const { return inMaxPacket_; }
  // Where the device opened last sits and its USB serial number string, as the backend named them
  // ("" when it could not); kept after the device is let go, for the record of a job that outlived
  // its connection. UI thread.
  const std::string& PortPath() const { return portPath_; }
  const std::string& UsbSerial() const { return usbSerial_; }
  // The sentence to show when the last poll found a device it was not allowed to open, else empty.
  std::string LastOpenProblem() const;

  void SetObserver(LinkObserver* observer) { observer_ = observer; }
  // The time source the link waits on; the firmware programmers wait on the same one.
  Clock& LinkClock() const { return clock_; }
  // Without a reader thread the owner runs ReceiveStep itself (deterministic tests, tools).
  void SetManualStepping(bool manual) { manualStepping_ = manual; }
  // The caller may destroy the previous sink on return: a receive step that may still hold it has
  // ended. Not from inside the sink's own calls.
  void SetUploadSink(UploadSink* sink) { dispatcher_.SetUploadSink(sink); }
  void SetReplyTarget(BridgeReplyTarget* target) { dispatcher_.SetReplyTarget(target); }
  // Runs receive steps on the calling thread (the front-end programmer, while the reader is
  // stopped).
  ReceiveRing& Ring() { return ring_; }

 private:
  bool PollOnce();
  bool Open(UsbInterface which);
  void CloseDevice();
  void StopReader();
  void StartReader();
  void OnDeviceLost(std::uint64_t connection);
  bool DeviceGone() const override { return lost_.load(std::memory_order_acquire); }

  UsbBackend& backend_;
  DocumentHost& host_;
  UiExecutor& ui_;
  Clock& clock_;
  LinkObserver* observer_ = nullptr;

  std::unique_ptr<UsbDevice> device_;
  std::uint8_t deviceSpeed_ = 0;
  std::uint8_t inPipe_ = 0, outPipe_ = 0, bulkInPipe_ = 0, bulkOutPipe_ = 0;
  std::uint8_t inMaxPacket_ = 1, outMaxPacket_ = 1;
  MessageSender sender_;
  Dispatcher dispatcher_{host_, ui_, sender_};

  std::atomic<LinkState> state_{LinkState::NotConnected};
  std::atomic<std::uint8_t> searchMode_{search_mode::kBoth};
  // The device was unplugged or its stream can no longer be framed: the reader ends at once.
  std::atomic<bool> lost_{false};
  std::uint64_t connection_ = 0;  // counts application-mode connections; UI thread
  bool manualStepping_ = false;
  bool lostReported_ = false;  // manual stepping: the loss was handed on

  ReceiveRing ring_;
  ReaderControl reader_;
  std::thread readerThread_;
  std::string portPath_, usbSerial_;  // UI thread
  std::string pollProblem_;           // UI thread, during a poll
  mutable std::mutex problemMutex_;   // guards lastOpenProblem_ (read by any thread)
  std::string lastOpenProblem_;
};

}  // namespace quorvel
