#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "chart/MeasureChannel.h"
#include "doc/PalvaMotionDoc.h"
#include "doc/VOQDoc.h"
#include "link/UsbLink.h"
#include "support/FakeDocumentHost.h"
#include "support/ScriptedUsb.h"

namespace quorvel {
namespace {

using testing::FakeDocumentHost;
using testing::RecordingPanel;
using testing::ScriptedUsbBackend;
using testing::ScriptedUsbDevice;

DeviceMessage Identification(std::uint16_t type, std::uint32_t serial = 4711,
                             MessageKind kind = MessageKind::Record) {
  const std::uint16_t payload[] = {type, 0x0105, 0x0200,
                                   static_cast<std::uint16_t>(serial & 0xFFFF),
                                   static_cast<std::uint16_t>(serial >> 16)};
  return DeviceMessage(msg::kIdentification, kind, 0, payload);
}

// The link's reader thread hands its user-interface work to the queue that the test's thread
// drains, as the application's event loop does.
struct LinkFixture : ::testing::Test {
  ScriptedUsbBackend backend;
  FakeDocumentHost host;
  QueuedExecutor ui;
  ManualClock clock{1'000'000};
  CUsbLink link{backend, host, ui, clock};

  bool Deliver(const DeviceMessage& m) { return link.Dispatch(m.words().data()); }

  // Drains the user-interface queue until 'done' holds or about two seconds passed.
  template <class Pred>
  bool WaitFor(Pred done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      ui.Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ui.Drain();
    return done();
  }

  // A device in application mode that answers the ConnectRequest with its identification.
  std::shared_ptr<ScriptedUsbDevice> PlaceDevice(std::uint16_t type,
                                                 UsbInterface which = UsbInterface::Application) {
    auto device = std::make_shared<ScriptedUsbDevice>();
    device->SetClock(&clock);
    device->OnWrite([type](ScriptedUsbDevice& d, std::span<const std::uint8_t> bytes) {
      if (bytes.size() == 4 && bytes[0] == 0x02 && bytes[1] == 0x01 && bytes[2] == 0x00 &&
          bytes[3] == 0x10)
        d.QueueMessage(Identification(type));
    });
    if (which == UsbInterface::Bootloader) device->SetPipes({});
    backend.Place(which, device);
    return device;
  }
};

// --- dispatch routing over the whole catalogue --------------------------------------------------

// Records which handler each message reached.
class SpyDoc : public CQuorvelDoc {
 public:
  std::vector<std::string> calls;

 protected:
  bool Bound(Handler h, const std::uint16_t*, int, unsigned) override {
    calls.push_back(HandlerName(h));
    return true;
  }
};

class SpyHost : public FakeDocumentHost {
 public:
  CQuorvelDoc* FirstDocument(DocTemplate) override { return doc.get(); }
  CQuorvelDoc* OpenDocument(DocTemplate) override {
    doc = std::make_unique<SpyDoc>();
    return doc.get();
  }
  void CloseDocument(CQuorvelDoc*) override { doc.reset(); }
  std::unique_ptr<SpyDoc> doc;
};

// The handler each id and kind must reach, written out independently of the code's table.
const std::map<std::pair<int, MessageKind>, std::string>& ExpectedHandlers() {
  using K = MessageKind;
  static const std::map<std::pair<int, MessageKind>, std::string> table = {
      {{0x2C, K::Record}, "OnRecord2C"}, {{0x2C, K::Value}, "OnValue2C"},
      {{0x2C, K::Switch}, "OnSwitch2C"}, {{0x2D, K::Record}, "OnRecord2D"},
      {{0x2D, K::Switch}, "OnSwitch2D"}, {{0x2E, K::Record}, "OnRecord2E"},
      {{0x2E, K::Switch}, "OnSwitch2E"}, {{0x2F, K::Value}, "OnValue2F"},
      {{0x2F, K::Switch}, "OnSwitch2F"}, {{0x30, K::Value}, "OnValue30"},
      {{0x30, K::Switch}, "OnSwitch30"}, {{0x36, K::Record}, "OnRecord36"},
      {{0x37, K::Value}, "OnValue37"},   {{0x39, K::Record}, "OnRecord39"},
      {{0x39, K::Value}, "OnValue39"},   {{0x39, K::Switch}, "OnSwitch39"},
      {{0x45, K::Record}, "OnRecord45"}, {{0x45, K::Switch}, "OnSwitch45"},
      {{0x47, K::Record}, "OnRecord47"}, {{0x47, K::Switch}, "OnSwitch47"},
      {{0x49, K::Record}, "OnRecord49"}, {{0x49, K::Switch}, "OnSwitch49"},
      {{0x51, K::Record}, "OnRecord51"}, {{0x51, K::Switch}, "OnSwitch51"},
      {{0x53, K::Record}, "OnRecord53"}, {{0x55, K::Record}, "OnRecord55"},
      {{0x57, K::Record}, "OnRecord57"}, {{0x59, K::Record}, "OnRecord59"},
      {{0x61, K::Record}, "OnRecord61"}, {{0x63, K::Record}, "OnRecord63"},
      {{0x65, K::Record}, "OnRecord65"}, {{0x65, K::Switch}, "OnSwitch65"},
      {{0x66, K::Record}, "OnRecord66"}, {{0x66, K::Value}, "OnValue2C"},
      {{0x66, K::Switch}, "OnSwitch2C"}, {{0x67, K::Record}, "OnRecord67"},
      {{0x70, K::Record}, "OnRecord70"}, {{0x72, K::Record}, "OnRecord72"},
      {{0x72, K::Value}, "OnValue72"},   {{0x72, K::Switch}, "OnSwitch72"},
  };
  return table;
}

TEST(LinkDispatch, EveryIdAndKindReachesItsHandlerOrStoreOrIsDropped) {
  ScriptedUsbBackend backend;
  SpyHost host;
  InlineExecutor ui;
  CUsbLink link(backend, host, ui);
  link.Dispatch(Identification(device_type::kVOQ).words().data());
  ASSERT_NE(host.doc, nullptr);
  SpyDoc& doc = *host.doc;
  const std::uint16_t description[] = {0x0400, 100, 0, 1};  // channel 0x04, not acknowledged
  link.Dispatch(DeviceMessage(msg::kChannels, MessageKind::Record, 0, description).words().data());
  CMeasureChannel* channel4 = doc.Channels().at(0);

  const std::uint16_t payload[] = {1, 2, 3, 4, 5, 6};
  for (int id = 0; id < 256; ++id) {
    if (id == msg::kIdentification) continue;  // identification is covered below
    for (int k = 0; k <= 0xF; ++k) {
      const auto kind = static_cast<MessageKind>(k);
      doc.calls.clear();
      const std::size_t stored = channel4->SampleCount();
      const bool taken =
          link.Dispatch(DeviceMessage(static_cast<MessageId>(id), kind, 7, payload).words().data());
      SCOPED_TRACE(::testing::Message() << "id 0x" << std::hex << id << " kind " << k);
      if (id == msg::kBridge) {
        EXPECT_FALSE(taken);  // no front-end update is running
      } else if (kind == MessageKind::Sample) {
        EXPECT_TRUE(taken);
        EXPECT_EQ(channel4->SampleCount(), stored + (id == 0x04 ? 1 : 0));
      } else if (auto it = ExpectedHandlers().find({id, kind}); it != ExpectedHandlers().end()) {
        EXPECT_TRUE(taken);
        EXPECT_EQ(doc.calls, std::vector<std::string>{it->second});
      } else {
        EXPECT_TRUE(doc.calls.empty());
        const bool special =
            id == 0x02 || id == 0x04 || id == 0x05 ||
            (id == 0x06 && (kind == MessageKind::Value || kind == MessageKind::Record ||
                            kind == MessageKind::Transfer || kind == MessageKind::Action)) ||
            (id == 0x35 && (kind == MessageKind::Record || kind == MessageKind::Value));
        EXPECT_EQ(taken, special);
      }
    }
  }
}

TEST_F(LinkFixture, Id01OnlyRecordAndWriteIdentify) {
  for (auto kind :
       {MessageKind::Sample, MessageKind::Value, MessageKind::Switch, MessageKind::Query})
    EXPECT_FALSE(Deliver(Identification(device_type::kPalvaMotion, 1, kind)));
  EXPECT_TRUE(host.opened.empty());
  EXPECT_TRUE(Deliver(Identification(device_type::kPalvaMotion, 1, MessageKind::Write)));
  EXPECT_EQ(host.opened.size(), 1u);
}

TEST_F(LinkFixture, MessagesBeforeIdentificationAndAfterCloseAreDropped) {
  const std::uint16_t id12[] = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(Deliver(DeviceMessage(0x29, MessageKind::Sample, 100)));
  EXPECT_FALSE(Deliver(DeviceMessage(0x01, MessageKind::Record, 1, id12)));  // controller id
  EXPECT_FALSE(Deliver(DeviceMessage(0x2C, MessageKind::Value, 5)));
  Deliver(Identification(device_type::kVOQ));
  CQuorvelDoc* doc = link.CurrentDocument();
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(Deliver(DeviceMessage(0x01, MessageKind::Record, 1, id12)));
  EXPECT_EQ(doc->device.controllerId[0], 1);
  EXPECT_EQ(doc->device.controllerId[1], 0);
  EXPECT_EQ(doc->device.controllerId[11], 0);
  host.CloseDocument(doc);
  link.ForgetDocument(doc);
  EXPECT_EQ(link.CurrentDocument(), nullptr);
  EXPECT_FALSE(Deliver(DeviceMessage(0x2C, MessageKind::Value, 5)));
  EXPECT_FALSE(Deliver(DeviceMessage(0x29, MessageKind::Sample, 100)));
}

TEST_F(LinkFixture, RealDocumentsTakeTheirFamilysMessagesOnly) {
  Deliver(Identification(device_type::kVOQ));
  auto* voq = dynamic_cast<CVOQDoc*>(link.CurrentDocument());
  ASSERT_NE(voq, nullptr);
  RecordingPanel panel;
  voq->controlPanel = &panel;
  Deliver(DeviceMessage(0x66, MessageKind::Switch, 1));
  EXPECT_EQ(voq->pumpOn, 1);
  EXPECT_EQ(panel.ids, std::vector<int>{1001});
  panel.ids.clear();
  Deliver(DeviceMessage(0x39, MessageKind::Value, 99));  // the Biocide Sensor's brightness report
  EXPECT_TRUE(panel.ids.empty());
  EXPECT_EQ(voq->biocideSensorRecord[0], 60);
  // Its sensor record is taken: Calibrate writes it back whole, coefficient d included.
  const std::uint16_t record[13] = {99};
  Deliver(DeviceMessage(0x39, MessageKind::Record, 0, record));
  EXPECT_EQ(voq->biocideSensorRecord[0], 99);
  EXPECT_TRUE(voq->biocideSensorReported);
}

// The catalogue sends 0x66 Value and Switch to the motor handlers; the PALVA Motion ignores the
// VOQ family's ids 0x45 to 0x72 all the same.
TEST_F(LinkFixture, PalvaMotionIgnoresTheVoqIdsIncluding66) {
  Deliver(Identification(device_type::kPalvaMotion));
  auto* pm = dynamic_cast<CPalvaMotionDoc*>(link.CurrentDocument());
  ASSERT_NE(pm, nullptr);
  const std::uint16_t motorPower = pm->motorPower;
  const std::uint16_t record[] = {7, 7, 7, 7, 7, 7, 7, 7};
  for (MessageId id : {0x45, 0x66, 0x72}) {
    SCOPED_TRACE(static_cast<int>(id));
    EXPECT_FALSE(Deliver(DeviceMessage(id, MessageKind::Value, 99)));
    EXPECT_FALSE(Deliver(DeviceMessage(id, MessageKind::Switch, 1)));
    EXPECT_FALSE(Deliver(DeviceMessage(id, MessageKind::Record, 0, record)));
  }
  EXPECT_EQ(pm->motorPower, motorPower);
  EXPECT_EQ(pm->motorState, 0);
  EXPECT_TRUE(Deliver(DeviceMessage(0x2C, MessageKind::Value, 99)));  // its own id still works
  EXPECT_EQ(pm->motorPower, 99);
}

// --- identification -----------------------------------------------------------------------------

TEST(LinkIdentification, DialogAndTemplateForEveryTypeAndStyle) {
  struct Row {
    std::uint16_t type;
    std::optional<DocTemplate> docTemplate;
    std::array<int, 5> dialog;  // styles 0, 1, 2, 3 and 7
  };
  constexpr int kKept = 999;  // PanelDialogId stays as it was
  const Row rows[] = {
      {1, DocTemplate::PalvaMotion, {310, 318, 310, 310, 310}},
      {2, DocTemplate::ChemSensor, {326, 326, 326, 326, 326}},
      {3, DocTemplate::VOQ, {316, 328, 316, 317, 316}},
      {4, std::nullopt, {kKept, kKept, kKept, kKept, kKept}},
      {5, DocTemplate::VOQ, {319, 329, 319, 319, 319}},
      {6, std::nullopt, {kKept, kKept, kKept, kKept, kKept}},
      {7, DocTemplate::VOQ, {319, 329, 319, 319, 319}},
      {8, DocTemplate::VOQ, {316, 328, 316, 317, 316}},
      {0, std::nullopt, {kKept, kKept, kKept, kKept, kKept}},
      {9, std::nullopt, {kKept, kKept, kKept, kKept, kKept}},
      {0xFFFF, std::nullopt, {kKept, kKept, kKept, kKept, kKept}},
  };
  const int styles[] = {0, 1, 2, 3, 7};
  for (const Row& row : rows) {
    for (int s = 0; s < 5; ++s) {
      SCOPED_TRACE(::testing::Message() << "type " << row.type << " style " << styles[s]);
      ScriptedUsbBackend backend;
      FakeDocumentHost host;
      host.viewStyle = styles[s];
      host.panelDialogId = kKept;
      InlineExecutor ui;
      CUsbLink link(backend, host, ui);
      link.Dispatch(Identification(row.type).words().data());
      EXPECT_EQ(host.panelDialogId, row.dialog[s]);
      if (row.docTemplate) {
        EXPECT_EQ(host.opened, std::vector<DocTemplate>{*row.docTemplate});
        ASSERT_NE(link.CurrentDocument(), nullptr);
        EXPECT_TRUE(link.Identified());
        EXPECT_EQ(link.CurrentDocument()->device.deviceType, row.type);
        EXPECT_EQ(link.CurrentDocument()->device.serialNumber, 4711u);
        EXPECT_EQ(link.CurrentDocument()->bandTable != nullptr,
                  row.type == 1 || row.type == 3 || row.type == 5);
      } else {
        EXPECT_TRUE(host.opened.empty());
        EXPECT_EQ(link.CurrentDocument(), nullptr);
        EXPECT_FALSE(link.Identified());
      }
    }
  }
}

TEST_F(LinkFixture, SecondIdentificationOnlyRewritesTheFields) {
  Deliver(Identification(device_type::kPalvaMotion, 1));
  CQuorvelDoc* doc = link.CurrentDocument();
  RecordingPanel panel;
  doc->controlPanel = &panel;
  Deliver(Identification(device_type::kVOQ, 2));
  EXPECT_EQ(host.opened.size(), 1u);
  EXPECT_EQ(link.CurrentDocument(), doc);
  EXPECT_EQ(doc->device.deviceType, device_type::kVOQ);
  EXPECT_EQ(doc->device.serialNumber, 2u);
  EXPECT_EQ(panel.ids, (std::vector<int>{1012, 1023, 1013, 1014}));
}

TEST_F(LinkFixture, IdentificationReusesAnExistingDocument) {
  CQuorvelDoc* existing = host.OpenDocument(DocTemplate::VOQ);
  host.opened.clear();
  Deliver(Identification(device_type::kVOQAtmos));
  EXPECT_TRUE(host.opened.empty());
  EXPECT_EQ(link.CurrentDocument(), existing);
}

TEST_F(LinkFixture, FrontEndIdentificationBindsNothing) {
  host.panelDialogId = 123;
  Deliver(Identification(device_type::kVOQFrontend));
  EXPECT_EQ(host.panelDialogId, 123);
  EXPECT_FALSE(Deliver(DeviceMessage(0x2C, MessageKind::Value, 5)));
}

// --- channel descriptions -----------------------------------------------------------------------

TEST_F(LinkFixture, ChannelDescriptionIsAcknowledgedOnlyWithARate) {
  auto device = PlaceDevice(device_type::kVOQ);
  ASSERT_TRUE(link.Poll());
  device->ClearWrites();
  const std::uint16_t withRate[] = {0x4E00, 3300, 5, 1};
  const std::uint16_t withoutRate[] = {0x4F00, 3300, 0, 1};
  Deliver(DeviceMessage(msg::kChannels, MessageKind::Record, 0, withRate));
  Deliver(DeviceMessage(msg::kChannels, MessageKind::Record, 0, withoutRate));
  EXPECT_EQ(device->Writes(), (std::vector<std::vector<std::uint8_t>>{{0x02, 0x4E, 0x01, 0x80}}));
  Deliver(DeviceMessage(msg::kChannels, MessageKind::Record, 0, withRate));
  EXPECT_EQ(link.CurrentDocument()->ChannelCount(), 2u);
  EXPECT_EQ(device->Writes().size(), 2u);
  link.ReleaseDevice(search_mode::kApplication);
}

// A channel whose store could not be allocated would drop every sample: it is not acknowledged.
TEST_F(LinkFixture, ChannelWithoutAStoreIsNotAcknowledged) {
  auto device = PlaceDevice(device_type::kVOQ);
  ASSERT_TRUE(link.Poll());
  device->ClearWrites();
  const std::uint16_t description[] = {0x4E00, 3300, 5, 1};
  CMeasureChannel::FailBlockAllocationsForTest(1);
  Deliver(DeviceMessage(msg::kChannels, MessageKind::Record, 0, description));
  CMeasureChannel::FailBlockAllocationsForTest(0);
  EXPECT_TRUE(device->Writes().empty());
  link.ReleaseDevice(search_mode::kApplication);
}

// --- poll and release ---------------------------------------------------------------------------

// The status names what the latest poll found: a problem goes once its device has gone, and a
// device held by another program is reported as such.
TEST_F(LinkFixture, OpenProblemIsThatOfTheLatestPoll) {
  PlaceDevice(device_type::kVOQ);
  backend.DenyAccess(true);
  EXPECT_FALSE(link.Poll());
  EXPECT_EQ(link.LastOpenProblem(), "access denied");
  backend.Remove(UsbInterface::Application);
  EXPECT_FALSE(link.Poll());
  EXPECT_EQ(link.LastOpenProblem(), "");

  backend.DenyAccess(false);
  backend.Busy(true);
  PlaceDevice(device_type::kVOQ, UsbInterface::Bootloader);
  EXPECT_FALSE(link.Poll());
  EXPECT_EQ(link.LastOpenProblem(), "busy");
  backend.Busy(false);
  ASSERT_TRUE(link.Poll());
  EXPECT_EQ(link.LastOpenProblem(), "");
  link.ReleaseDevice(search_mode::kApplication);
}

// After the reader has ended on 100 s of silence, an unplug is still noticed and the device that
// comes back is opened again. The user-interface work is queued and run by the test's thread, with
// the watch, as the main window's tick does.
TEST(LinkWatch, UnplugAfterTheSilenceLimitIsNoticedAndTheDeviceReconnects) {
  ScriptedUsbBackend backend;
  FakeDocumentHost host;
  QueuedExecutor ui;
  ManualClock clock{1'000'000};
  CUsbLink link{backend, host, ui, clock};
  const auto place = [&] {
    auto device = std::make_shared<ScriptedUsbDevice>();
    device->SetClock(&clock);  // every empty read moves the clock by its timeout
    device->OnWrite([](ScriptedUsbDevice& d, std::span<const std::uint8_t> bytes) {
      if (bytes.size() == 4 && bytes[0] == 0x02 && bytes[1] == 0x01)
        d.QueueMessage(Identification(device_type::kVOQ));
    });
    backend.Place(UsbInterface::Application, device);
    return device;
  };
  const auto tickUntil = [&](auto done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
      ui.Drain();
      link.Watch();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };

  auto device = place();
  ASSERT_TRUE(link.Poll());
  ASSERT_TRUE(link.Identified());
  for (int i = 0; i < 5000 && link.ReaderStateNow() != ReaderState::Stopped; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(link.ReaderStateNow(), ReaderState::Stopped);  // ended on the silence limit

  device->Unplug();
  backend.Remove(UsbInterface::Application);
  EXPECT_TRUE(tickUntil([&] { return link.State() == LinkState::NotConnected; }));
  EXPECT_EQ(host.disconnected, 1);

  place();
  ASSERT_TRUE(link.Poll());
  EXPECT_EQ(link.State(), LinkState::Application);
  EXPECT_EQ(host.reconnected, 1);
  link.ReleaseDevice(search_mode::kApplication);
}

// With no installation dialog the bootloader-mode device is watched: once it leaves its bootloader
// (its DFU face is gone) the link lets go and finds it again in application mode.
TEST_F(LinkFixture, BootloaderDeviceThatLeavesIsFoundAgainInApplicationMode) {
  auto dfu = PlaceDevice(device_type::kVOQ, UsbInterface::Bootloader);
  ASSERT_TRUE(link.Poll());
  ASSERT_EQ(link.State(), LinkState::Bootloader);
  link.Watch();
  EXPECT_EQ(link.State(), LinkState::Bootloader);  // still there
  dfu->Unplug();
  backend.Remove(UsbInterface::Bootloader);
  PlaceDevice(device_type::kVOQ);
  link.Watch();
  EXPECT_EQ(link.State(), LinkState::NotConnected);
  EXPECT_EQ(link.SearchMode(), search_mode::kBoth);
  ASSERT_TRUE(link.Poll());
  EXPECT_EQ(link.State(), LinkState::Application);
  EXPECT_TRUE(link.Identified());
  link.ReleaseDevice(search_mode::kApplication);
}

TEST_F(LinkFixture, ApplicationInterfaceWinsWhenBothArePresent) {
  PlaceDevice(device_type::kPalvaMotion);
  PlaceDevice(device_type::kPalvaMotion, UsbInterface::Bootloader);
  ASSERT_TRUE(link.Poll());
  EXPECT_EQ(link.State(), LinkState::Application);
  EXPECT_EQ(backend.OpenCalls(), std::vector<UsbInterface>{UsbInterface::Application});
  link.ReleaseDevice(search_mode::kBootloader);
  EXPECT_EQ(host.closed, 1);
  ASSERT_TRUE(link.Poll());  // SearchMode 2 skips the application interface
  EXPECT_EQ(link.State(), LinkState::Bootloader);
  EXPECT_EQ(backend.OpenCalls().back(), UsbInterface::Bootloader);
  EXPECT_FALSE(link.Identified());
  link.ReleaseDevice(search_mode::kApplication);
  backend.Remove(UsbInterface::Application);
  EXPECT_FALSE(link.Poll());  // SearchMode 1 ignores a device in bootloader mode
  EXPECT_EQ(link.State(), LinkState::NotConnected);
}

TEST_F(LinkFixture, ConnectWaitEndsAtIdentificationAndSendsConnectRequest) {
  auto device = PlaceDevice(device_type::kBiocideSensor);
  const std::uint64_t t0 = clock.NowMs();
  std::uint64_t openedAt = 0;
  host.onOpen = [&] { openedAt = clock.NowMs(); };
  ASSERT_TRUE(link.Poll());
  EXPECT_LT(openedAt - t0, 1000u);
  EXPECT_TRUE(link.Identified());
  EXPECT_EQ(host.opened, std::vector<DocTemplate>{DocTemplate::ChemSensor});
  EXPECT_EQ(device->Writes().front(), (std::vector<std::uint8_t>{0x02, 0x01, 0x00, 0x10}));
  link.ReleaseDevice(search_mode::kApplication);
}

TEST_F(LinkFixture, SilentDeviceStillGetsItsReaderAfterTheWait) {
  auto device = std::make_shared<ScriptedUsbDevice>();
  device->SetClock(&clock);
  backend.Place(UsbInterface::Application, device);
  const std::uint64_t t0 = clock.NowMs();
  ASSERT_TRUE(link.Poll());
  EXPECT_GE(clock.NowMs() - t0, 1000u);
  EXPECT_FALSE(link.Identified());
  EXPECT_EQ(link.State(), LinkState::Application);
  link.ReleaseDevice(search_mode::kApplication);
  EXPECT_EQ(link.ReaderStateNow(), ReaderState::Stopped);
}

TEST_F(LinkFixture, ReleaseStopsAReaderThatIsWaitingInARead) {
  auto device = PlaceDevice(device_type::kVOQ);
  ASSERT_TRUE(link.Poll());
  device->SetBlockingReads(true);
  device->SetClock(nullptr);
  // The release wakes the read and waits for the reader before it frees the device.
  link.ReleaseDevice(search_mode::kApplication);
  EXPECT_EQ(link.ReaderStateNow(), ReaderState::Stopped);
  EXPECT_EQ(link.Device(), nullptr);
  EXPECT_EQ(host.openCount(), 0u);
}

TEST_F(LinkFixture, UnplugKeepsTheWindowAndReplugReusesIt) {
  auto device = PlaceDevice(device_type::kVOQ);
  // No silence timeout while the test waits: a reader that advanced the clock on every empty read
  // could end on silence before the unplug, and then nobody would read to notice it.
  device->SetClock(nullptr);
  device->SetBlockingReads(true);
  ASSERT_TRUE(link.Poll());
  CQuorvelDoc* doc = link.CurrentDocument();
  ASSERT_NE(doc, nullptr);
  device->Unplug();
  backend.Remove(UsbInterface::Application);
  // The reader ends at once and the link lets go on the user-interface thread.
  EXPECT_TRUE(WaitFor([&] { return link.State() == LinkState::NotConnected; }));
  EXPECT_EQ(link.SearchMode(), search_mode::kBoth);
  EXPECT_EQ(host.disconnected, 1);
  EXPECT_FALSE(doc->connected);
  EXPECT_EQ(host.openCount(), 1u);
  EXPECT_FALSE(link.Poll());

  PlaceDevice(device_type::kVOQ);
  ASSERT_TRUE(link.Poll());
  EXPECT_EQ(link.CurrentDocument(), doc);
  EXPECT_EQ(host.opened.size(), 1u);
  EXPECT_EQ(host.reconnected, 1);
  EXPECT_TRUE(doc->connected);
  link.ReleaseDevice(search_mode::kApplication);
}

TEST_F(LinkFixture, UnframeableStreamIsTreatedAsALostDevice) {
  auto device = PlaceDevice(device_type::kPalvaMotion);
  device->SetClock(nullptr);  // as above: the reader must still be reading when the bytes come
  device->SetBlockingReads(true);
  ASSERT_TRUE(link.Poll());
  device->QueueWords({0x2900, 0x0001});  // length 0: the stream cannot be framed any more
  EXPECT_TRUE(WaitFor([&] { return link.State() == LinkState::NotConnected; }));
  EXPECT_EQ(host.disconnected, 1);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// The reader hands identifications to the user-interface thread; one that was queued before a
// firmware dialog let the connection go must not open a window for whatever connects next.
TEST(LinkIdentificationThreaded, QueuedIdentificationOfAnOlderConnectionOpensNoWindow) {
  ScriptedUsbBackend backend;
  FakeDocumentHost host;
  QueuedExecutor ui;
  ManualClock clock{1'000'000};
  CUsbLink link(backend, host, ui, clock);
  link.SetManualStepping(true);
  auto device = std::make_shared<ScriptedUsbDevice>();  // answers nothing by itself
  device->SetClock(&clock);
  backend.Place(UsbInterface::Application, device);
  auto fromReader = [&link] {
    std::thread([&link] {
      link.Dispatch(Identification(device_type::kVOQ).words().data());
    }).join();
  };

  ASSERT_TRUE(link.Poll());
  fromReader();
  link.ReleaseDevice(search_mode::kBootloader);
  ui.Drain();
  EXPECT_TRUE(host.opened.empty());

  // Nor while a front-end update owns the connection.
  link.ReleaseDevice(search_mode::kApplication);
  ASSERT_TRUE(link.Poll());
  struct Target : BridgeReplyTarget {
    void OnBridgeReply(unsigned, const std::uint16_t*) override {}
  } target;
  link.ReleaseForFrontEnd(&target);
  fromReader();
  ui.Drain();
  EXPECT_TRUE(host.opened.empty());
  EXPECT_FALSE(link.Reidentify());
  link.SetReplyTarget(nullptr);

  // The connection's own identification still opens its window.
  link.ReleaseDevice(search_mode::kApplication);
  ASSERT_TRUE(link.Poll());
  fromReader();
  ui.Drain();
  EXPECT_EQ(host.opened.size(), 1u);
  link.ReleaseDevice(search_mode::kApplication);
}

}  // namespace
}  // namespace quorvel
