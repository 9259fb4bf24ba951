// Routes each framed message of the connected device: the identification opens or reuses the
// window the device catalogue names, the ids every family shares go where the routing table says,
// samples go into the channel store, and the family's own ids to the document's handlers from the
// message catalogue.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <utility>

#include "link/DocumentHost.h"
#include "link/MessageSender.h"
#include "link/UiExecutor.h"
#include "protocol/DeviceMessage.h"

namespace quorvel {

class CQuorvelDoc;

// Receives the id 0x03 replies of the front end's UART bootloader while a front-end update runs.
class BridgeReplyTarget {
 public:
  virtual ~BridgeReplyTarget() = default;
  // 'bytes' stays readable only until the next receive step of the calling thread.
  virtual void OnBridgeReply(unsigned byteCount, const std::uint16_t* bytes) = 0;
};

// Receives the id 0x06 messages of a flash-log upload (on the dispatching thread).
class UploadSink {
 public:
  virtual ~UploadSink() = default;
  virtual void OnSizeReport(std::uint32_t bytes) = 0;
  virtual void OnChannelDescription(const std::uint16_t* payload) = 0;
  virtual void OnBlock(unsigned payloadWords, const std::uint16_t* payload) = 0;
  virtual void OnEraseProgress(std::uint32_t increment) = 0;
};

// How a document (and the upload sink) outlives every thread's use of it. Documents belong to the
// user-interface thread, which binds and unbinds them here and destroys one only after unbinding.
// The dispatching thread reads the bound pointer only inside a receive step (Step): Bind and
// WaitForStep return once a step that may still hold the old pointer has ended, one packet at
// most, and the dispatching thread never waits for the user-interface thread. Both sides store
// then load (the binder the pointer then the step counter, the step the counter then the pointer),
// which only seq_cst keeps from each reading the other's old value. Work handed to the
// user-interface thread is not inside a step: it carries the binding's generation and is dropped
// when a bind happened meanwhile (Later).
class DocumentSlot {
 public:
  CQuorvelDoc* Get() const { return doc_.load(std::memory_order_seq_cst); }
  void Bind(CQuorvelDoc* doc);
  // Returns once a receive step running at the call has ended; at once from inside a step.
  void WaitForStep() const;
  // Runs 'frame' as one receive step.
  template <class Frame>
  void Step(Frame&& frame) {
    EnterStep();
    std::forward<Frame>(frame)();
    LeaveStep();
  }
  // Runs work(document) on the user-interface thread, unless the binding changed meanwhile.
  template <class Work>
  void Later(UiExecutor& ui, Work work) {
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    ui.Run([this, generation, work = std::move(work)]() mutable {
      if (generation_.load(std::memory_order_acquire) != generation) return;
      if (CQuorvelDoc* doc = Get()) work(*doc);
    });
  }

 private:
  void EnterStep();
  void LeaveStep();

  std::atomic<CQuorvelDoc*> doc_{nullptr};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> stepSeq_{0};  // odd while a receive step dispatches
};

class Dispatcher {
 public:
  // Where a route's handler touches the document or its target.
  enum class Thread : std::uint8_t { Dispatching, UserInterface };
  // One id handled outside the message catalogue. 'needsDocument': dropped while no document is
  // bound, and a Sample of the id goes into the store instead.
  struct Route {
    MessageId id;
    Thread thread;
    bool needsDocument;
    bool (Dispatcher::*handle)(const MessageView&, CQuorvelDoc*);
  };
  static std::span<const Route> Routes();

  Dispatcher(DocumentHost& host, UiExecutor& ui, MessageSender& sender)
      : host_(host), ui_(ui), sender_(sender) {}
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Dispatch of one framed message (address of its word 0); false when it was dropped.
  bool Dispatch(const std::uint16_t* message);
  DocumentSlot& Slot() { return slot_; }

  CQuorvelDoc* CurrentDocument() const { return slot_.Get(); }
  void BindDocument(CQuorvelDoc* doc) { slot_.Bind(doc); }
  // Unbinds the current document, if any, and has the host close it. UI thread.
  void CloseDocument();
  bool Identified() const { return identified_.load(std::memory_order_acquire); }
  void ForgetIdentification() { identified_.store(false, std::memory_order_release); }
  // A connection opened or was let go: identification answers of the older one open no window.
  void ConnectionChanged() { connection_.fetch_add(1, std::memory_order_acq_rel); }

  // The caller may destroy the previous sink on return: a receive step that may still hold it has
  // ended.
  void SetUploadSink(UploadSink* sink) {
    uploadSink_.store(sink, std::memory_order_seq_cst);
    slot_.WaitForStep();
  }
  void SetReplyTarget(BridgeReplyTarget* target) {
    replyTarget_.store(target, std::memory_order_release);
  }
  BridgeReplyTarget* ReplyTarget() const { return replyTarget_.load(std::memory_order_acquire); }

 private:
  static const Route kRoutes[];
  static const Route* FindRoute(MessageId id);
  bool OnIdentification(const MessageView& m, CQuorvelDoc* doc);
  bool OnBridge(const MessageView& m, CQuorvelDoc* doc);
  bool OnIgnored(const MessageView& m, CQuorvelDoc* doc);
  bool OnFrontEnd(const MessageView& m, CQuorvelDoc* doc);
  bool OnClock(const MessageView& m, CQuorvelDoc* doc);
  bool OnUpload(const MessageView& m, CQuorvelDoc* doc);
  bool OnChannels(const MessageView& m, CQuorvelDoc* doc);
  // UI thread: opens, reuses or closes the window the catalogue names for the type.
  void Identify(const std::uint16_t* payload, int payloadWords);

  DocumentHost& host_;
  UiExecutor& ui_;
  MessageSender& sender_;
  DocumentSlot slot_;
  std::atomic<BridgeReplyTarget*> replyTarget_{nullptr};
  std::atomic<UploadSink*> uploadSink_{nullptr};
  std::atomic<bool> identified_{false};
  std::atomic<std::uint64_t> connection_{0};
};

}  // namespace quorvel
