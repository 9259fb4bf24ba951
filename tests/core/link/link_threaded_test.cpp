// The reader thread dispatches a mixed stream while the user-interface side reads the documents
// and walks the channel list, as the GUI does. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>

#include "chart/MeasureChannel.h"
#include "doc/PalvaMotionDoc.h"
#include "link/UsbLink.h"
#include "support/FakeDocumentHost.h"
#include "support/ScriptedUsb.h"

namespace quorvel {
namespace {

// Keeps the 2 * length() bytes that belong to the message, so messages can be joined into a stream
// with nothing between them.
std::vector<std::uint8_t> Bytes(const DeviceMessage& m) {
  auto b = m.bytes();
  return {b.begin(), b.begin() + 2 * m.length()};
}

TEST(LinkThreaded, ReaderDispatchesWhileTheUiReadsDocumentsAndChannels) {
  testing::ScriptedUsbBackend backend;
  testing::FakeDocumentHost host;
  QueuedExecutor ui;
  CUsbLink link(backend, host, ui);

  auto device = std::make_shared<testing::ScriptedUsbDevice>();
  device->SetBlockingReads(true);
  const std::uint16_t ident[] = {device_type::kPalvaMotion, 0x0102, 0x0100, 1, 0};
  // Queued before Poll, so that the identification is there to be read when Poll opens the device
  // and the document is created.
  device->QueueMessage(DeviceMessage(msg::kIdentification, MessageKind::Record, 0, ident));
  backend.Place(UsbInterface::Application, device);
  ASSERT_TRUE(link.Poll());
  ASSERT_NE(link.CurrentDocument(), nullptr);
  auto& doc = dynamic_cast<CPalvaMotionDoc&>(*link.CurrentDocument());
  testing::RecordingPanel panel;
  doc.controlPanel = &panel;

  // The stream: descriptions of 8 channels, then samples mixed with records and values, packed
  // into 64-byte packets so messages split across packets.
  constexpr int kChannels = 8;
  constexpr int kSamplesPerChannel = 20000;
  std::vector<std::uint8_t> stream;
  auto add = [&](const DeviceMessage& m) {
    auto b = Bytes(m);
    stream.insert(stream.end(), b.begin(), b.end());
  };
  add(DeviceMessage(msg::kChannels, MessageKind::Value, kChannels));
  for (int c = 0; c < kChannels; ++c) {
    // Channel c takes its samples under id 0x20 + c, which the description carries in its high
    // byte.
    const std::uint16_t d[] = {static_cast<std::uint16_t>((0x20 + c) << 8), 3300, 1000, 1};
    add(DeviceMessage(msg::kChannels, MessageKind::Record, 0, d));
  }
  for (int i = 0; i < kSamplesPerChannel; ++i) {
    // The value field has 12 bits, so the counter wraps: sample 4096 is sent as 0. The reading
    // side applies the same mask.
    for (int c = 0; c < kChannels; ++c)
      add(DeviceMessage(static_cast<MessageId>(0x20 + c), MessageKind::Sample, i & 0xFFF));
    if (i % 100 == 0) {
      add(DeviceMessage(0x2C, MessageKind::Value, i % 101));
      const std::uint16_t motor[] = {1, 2, 3, 4, 5, static_cast<std::uint16_t>(i)};
      add(DeviceMessage(0x2C, MessageKind::Record, 0, motor));
    }
  }
  for (std::size_t at = 0; at < stream.size(); at += 64)
    device->QueueBytes({stream.begin() + at, stream.begin() + std::min(stream.size(), at + 64)});

  std::int64_t total = 0;
  // Samples read so far per channel, which is also the next expected counter value; a lost,
  // doubled or reordered sample breaks the comparison below.
  std::vector<std::int64_t> readBack(kChannels, 0);
  std::vector<std::unique_ptr<CChannelReader>> readers;
  // Ends once all 8 * 20000 = 160000 samples have been read back; total is rebuilt from the
  // per-channel counts on each pass.
  while (total < std::int64_t(kChannels) * kSamplesPerChannel) {
    ui.Drain();
    // Volatile keeps the otherwise unused read from being optimised away, so ThreadSanitizer can
    // see it next to the reader thread's writes.
    volatile std::uint16_t power = doc.motorPower;  // UI-thread reads of the records
    (void)power;
    const auto channels = doc.Channels();
    // Channels appear while the stream is being dispatched, so a reader is added as each one shows
    // up and kept, since it holds the position reached in its channel.
    while (readers.size() < channels.size())
      readers.push_back(std::make_unique<CChannelReader>(*channels[readers.size()]));
    total = 0;
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const SampleSlot* run = nullptr;
      // A channel's samples may come in several runs, so this repeats until ReadRun returns 0,
      // meaning there is nothing more for now.
      while (int n = readers[c]->ReadRun(run)) {
        for (int k = 0; k < n; ++k) ASSERT_EQ(run[k], std::uint32_t((readBack[c] + k) & 0xFFF));
        readBack[c] += n;
      }
      total += readBack[c];
    }
    std::this_thread::yield();
  }
  link.ReleaseDevice(search_mode::kApplication);
  ui.Drain();
  EXPECT_EQ(total, std::int64_t(kChannels) * kSamplesPerChannel);
}

TEST(LinkThreaded, ClosingTheWindowWhileSamplesStreamNeverTouchesTheFreedDocument) {
  testing::ScriptedUsbBackend backend;
  testing::FakeDocumentHost host;
  QueuedExecutor ui;
  CUsbLink link(backend, host, ui);
  auto device = std::make_shared<testing::ScriptedUsbDevice>();
  device->SetBlockingReads(true);
  const std::uint16_t ident[] = {device_type::kVOQ, 0x0100, 0x0100, 1, 0};
  device->QueueMessage(DeviceMessage(msg::kIdentification, MessageKind::Record, 0, ident));
  const std::uint16_t d[] = {0x2900, 8000, 1000, 3};
  device->QueueMessage(DeviceMessage(msg::kChannels, MessageKind::Record, 0, d));
  // 4000 packets of 16 four-byte samples are 64000 samples in 64-byte packets, far more than the
  // 1000 waited for below, so the stream can still be running when the document is closed.
  for (int p = 0; p < 4000; ++p) {
    std::vector<std::uint8_t> packet;
    for (int i = 0; i < 16; ++i) {
      auto b = DeviceMessage(0x29, MessageKind::Sample, i).bytes();
      packet.insert(packet.end(), b.begin(), b.begin() + 4);
    }
    device->QueueBytes(std::move(packet));
  }
  backend.Place(UsbInterface::Application, device);
  ASSERT_TRUE(link.Poll());
  CQuorvelDoc* doc = link.CurrentDocument();
  ASSERT_NE(doc, nullptr);
  // The count is tested first because Channels()[0] needs a channel to exist, and that happens
  // only after the description has been dispatched.
  while (doc->ChannelCount() == 0 || doc->Channels()[0]->SampleCount() < 1000) {
    ui.Drain();
    std::this_thread::yield();
  }
  // What the window does when the user closes it: the link forgets, then the document goes.
  link.ForgetDocument(doc);
  // From here doc points to a destroyed object and must not be used; the link still holds the
  // device and may go on receiving samples for it until the release below.
  host.CloseDocument(doc);
  EXPECT_EQ(host.openCount(), 0u);
  link.ReleaseDevice(search_mode::kApplication);
  ui.Drain();
}

}  // namespace
}  // namespace quorvel
