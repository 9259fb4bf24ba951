/*
 * Measures how many sample messages per second CUsbLink::Dispatch handles, with no USB device
 * involved. Stub classes stand in for the backend and the document host, and the messages are
 * handed to the link directly as words. An identification record and the channel records go in
 * first, outside the timed loop, so the loop covers sample messages alone.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "chart/MeasureChannel.h"
#include "doc/VOQDoc.h"
#include "link/UsbLink.h"

namespace quorvel {
namespace {

class OneDocumentHost : public DocumentHost {
 public:
  // Null until OpenDocument has run and again after CloseDocument.
  CQuorvelDoc* FirstDocument(DocTemplate) override { return doc_.get(); }
  CQuorvelDoc* OpenDocument(DocTemplate) override {
    doc_ = std::make_unique<CVOQDoc>();
    return doc_.get();
  }
  void CloseDocument(CQuorvelDoc*) override { doc_.reset(); }

 private:
  std::unique_ptr<CVOQDoc> doc_;
};

class NoDevice : public UsbBackend {
 public:
  UsbOpenResult Open(UsbInterface) override { return {}; }
};

// Framed sample messages of 22 described channels dispatched into the store.
void BM_Dispatch_Samples(benchmark::State& state) {
  NoDevice backend;
  OneDocumentHost host;
  InlineExecutor ui;
  CUsbLink link(backend, host, ui);
  const std::uint16_t ident[] = {device_type::kVOQ, 0x0100, 0x0100, 1, 0};
  link.Dispatch(DeviceMessage(msg::kIdentification, MessageKind::Record, 0, ident).words().data());
  constexpr int kChannels = 22;
  for (int c = 0; c < kChannels; ++c) {
    // The message id sits in the high byte: channel 0 is 0x2000, channel 21 is 0x3500.
    const std::uint16_t d[] = {static_cast<std::uint16_t>((0x20 + c) << 8), 3300, 0, 1};
    link.Dispatch(DeviceMessage(msg::kChannels, MessageKind::Record, 0, d).words().data());
  }
  // 64 Ki messages, the way they lie in the receive ring: two words each.
  std::vector<std::uint16_t> words;
  for (int i = 0; i < 65536; ++i) {
    words.push_back(HeaderWord0(2, static_cast<MessageId>(0x20 + i % kChannels)));
    // The value climbs from 0 to 4095 and wraps, staying within 12 bits.
    words.push_back(HeaderWord1(MessageKind::Sample, i & 0xFFF));
  }
  std::int64_t messages = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < words.size(); at += 2) link.Dispatch(words.data() + at);
    messages += static_cast<std::int64_t>(words.size() / 2);
  }
  state.SetItemsProcessed(messages);
}
BENCHMARK(BM_Dispatch_Samples);

}  // namespace
}  // namespace quorvel
