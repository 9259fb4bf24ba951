// One suite of link tests for every way a device can be reached: the scripted fake, each
// simulated family through SimBackend, and the simulated devices through real libusb. Each test
// executable instantiates it with its own peers:
//   INSTANTIATE_TEST_SUITE_P(Name, LinkInterface, ::testing::Values(PeerMaker{...}), PeerName);
// The link runs as in the application: real reader thread, real time, work for the user-interface
// thread queued and drained by the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "doc/DeviceInfo.h"
#include "link/UsbLink.h"
#include "support/FakeDocumentHost.h"

namespace quorvel::testing {

// Runs one set of tests on a CUsbLink over whichever peer the test parameter makes. The peer
// supplies the USB backend, the device type to expect and the unplugging and replugging;
// FakeDocumentHost records what the link opens and closes. Each test first calls Poll, then uses
// WaitFor to run the work queued for the user-interface thread until the expected state appears.
// Without that draining, queued work would not run before TearDown.
class LinkPeer {
 public:
  virtual ~LinkPeer() = default;
  virtual UsbBackend& backend() = 0;
  virtual std::uint16_t deviceType() const = 0;
  virtual void Unplug() = 0;
  virtual void Replug() = 0;
};

// SetUp calls 'make' for each test, so a peer left unplugged by one test is not handed to the
// next.
struct PeerMaker {
  std::string name;
  std::function<std::unique_ptr<LinkPeer>()> make;
};

// GoogleTest appends this to the test name, so names must be unique, non-empty and made of ASCII
// letters, digits or underscores.
inline std::string PeerName(const ::testing::TestParamInfo<PeerMaker>& info) {
  return info.param.name;
}

// A type that is neither of the two named ones is expected to open a VOQ window.
inline DocTemplate TemplateOf(std::uint16_t type) {
  switch (type) {
    case device_type::kPalvaMotion:
      return DocTemplate::PalvaMotion;
    case device_type::kBiocideSensor:
      return DocTemplate::ChemSensor;
    default:
      return DocTemplate::VOQ;
  }
}

class LinkInterface : public ::testing::TestWithParam<PeerMaker> {
 protected:
  void SetUp() override {
    peer_ = GetParam().make();
    link_ = std::make_unique<CUsbLink>(peer_->backend(), host_, ui_);
  }
  // Release comes before the drain, so work still queued by then runs while the link, host and
  // peer exist.
  void TearDown() override {
    link_->ReleaseDevice(search_mode::kBoth);
    ui_.Drain();
  }

  // Drains the user-interface queue until 'done' holds or 'ms' passed.
  template <class Pred>
  bool WaitFor(Pred done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      ui_.Drain();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last drain and check: work queued during the final sleep still counts, and with 'ms' 0
    // the condition is tested once.
    ui_.Drain();
    return done();
  }

  void Send(std::uint16_t w0, std::uint16_t w1) { link_->Send(w0, w1); }

  // Members are destroyed in reverse order: the link goes before the executor, host and backend it
  // was built with.
  std::unique_ptr<LinkPeer> peer_;
  FakeDocumentHost host_;
  QueuedExecutor ui_;
  std::unique_ptr<CUsbLink> link_;
};

TEST_P(LinkInterface, ConnectIdentifiesAndOpensOneWindowOfTheFamily) {
  ASSERT_TRUE(link_->Poll());
  EXPECT_EQ(link_->State(), LinkState::Application);
  ASSERT_TRUE(WaitFor([&] { return link_->CurrentDocument() != nullptr; }));
  // Comparing the whole list also fails on a second window.
  EXPECT_EQ(host_.opened, std::vector<DocTemplate>{TemplateOf(peer_->deviceType())});
  EXPECT_EQ(link_->CurrentDocument()->device.deviceType, peer_->deviceType());
  EXPECT_EQ(link_->ReaderStateNow(), ReaderState::Running);
}

TEST_P(LinkInterface, ControllerIdAndChannelsAreAnswered) {
  ASSERT_TRUE(link_->Poll());
  ASSERT_TRUE(WaitFor([&] { return link_->CurrentDocument() != nullptr; }));
  CQuorvelDoc& doc = *link_->CurrentDocument();
  Send(0x0102, 0x1001);  // controller id
  Send(0x3502, 0x1000);  // channel descriptions
  const DeviceInfo unanswered;
  EXPECT_TRUE(WaitFor([&] { return doc.device.controllerId != unanswered.controllerId; }));
  EXPECT_TRUE(WaitFor([&] {
    // 0xFFFF counts as not yet announced. Two counts of 0 would satisfy this wait, hence the check
    // for more than 0 below.
    return doc.announcedChannelCount.load() != 0xFFFF &&
           doc.ChannelCount() == doc.announcedChannelCount.load();
  }));
  EXPECT_GT(doc.ChannelCount(), 0u);
}

TEST_P(LinkInterface, UnplugKeepsTheWindowAndReplugReusesIt) {
  ASSERT_TRUE(link_->Poll());
  ASSERT_TRUE(WaitFor([&] { return link_->CurrentDocument() != nullptr; }));
  CQuorvelDoc* doc = link_->CurrentDocument();
  Send(0x3502, 0x1000);
  Send(0x3502, 0x7000);
  peer_->Unplug();
  ASSERT_TRUE(WaitFor([&] { return link_->State() == LinkState::NotConnected; }));
  EXPECT_EQ(host_.disconnected, 1);
  EXPECT_FALSE(doc->connected);
  EXPECT_EQ(host_.openCount(), 1u);
  EXPECT_EQ(link_->Device(), nullptr);

  peer_->Replug();
  // Poll is retried, giving the peer up to 3 seconds to reappear.
  ASSERT_TRUE(WaitFor([&] { return link_->Poll(); }));
  ASSERT_TRUE(WaitFor([&] { return link_->Identified(); }));
  EXPECT_EQ(link_->CurrentDocument(), doc);
  EXPECT_EQ(host_.opened.size(), 1u);
  EXPECT_EQ(host_.reconnected, 1);
  EXPECT_TRUE(doc->connected);
}

TEST_P(LinkInterface, ReleaseClosesTheWindowAndStopsTheReader) {
  ASSERT_TRUE(link_->Poll());
  ASSERT_TRUE(WaitFor([&] { return link_->CurrentDocument() != nullptr; }));
  link_->ReleaseDevice(search_mode::kApplication);
  // Checked without WaitFor: ReleaseDevice must have finished all this when it returns.
  EXPECT_EQ(link_->ReaderStateNow(), ReaderState::Stopped);
  EXPECT_EQ(link_->State(), LinkState::NotConnected);
  EXPECT_EQ(link_->Device(), nullptr);
  EXPECT_EQ(host_.closed, 1);
  EXPECT_EQ(link_->CurrentDocument(), nullptr);
}

}  // namespace quorvel::testing
