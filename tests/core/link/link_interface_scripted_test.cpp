// The link interface suite against the scripted fake device.
#include "support/LinkInterfaceSuite.h"
#include "support/ScriptedUsb.h"

namespace quorvel::testing {
namespace {

// A scripted VOQ that answers what the suite asks: identification, controller id, channels.
class ScriptedPeer : public LinkPeer {
 public:
  // A virtual call in a constructor resolves to this class's own Replug, so the peer starts with a
  // device in place.
  ScriptedPeer() { Replug(); }
  UsbBackend& backend() override { return backend_; }
  std::uint16_t deviceType() const override { return device_type::kVOQ; }
  void Unplug() override {
    backend_.Remove(UsbInterface::Application);
    device_->Unplug();
  }
  void Replug() override {
    // Each replug makes a new device, so nothing queued on the old one carries over; the handler
    // is installed before the device is placed, so it is ready for the link's first request.
    device_ = std::make_shared<ScriptedUsbDevice>();
    device_->SetBlockingReads(true);
    device_->OnWrite([](ScriptedUsbDevice& d, std::span<const std::uint8_t> bytes) {
      // The requests answered here are bare two-word headers, four bytes long; longer writes get
      // no reply.
      if (bytes.size() != 4) return;
      const std::uint32_t header =
          bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
      // Read low byte first: length 2, id 0x01, kind 0x1, value 0. The next case differs just in
      // its value of 1.
      if (header == 0x10000102) {
        const std::uint16_t ident[] = {device_type::kVOQ, 0x0100, 0x0100, 7, 0};
        d.QueueMessage(DeviceMessage(0x01, MessageKind::Record, 0, ident));
      } else if (header == 0x10010102) {
        const std::uint16_t id[] = {0x0201, 0x0403, 0x0605, 0x0807, 0x0A09, 0x0C0B};
        d.QueueMessage(DeviceMessage(0x01, MessageKind::Record, 1, id));
      } else if (header == 0x10003502) {
        d.QueueMessage(DeviceMessage(0x35, MessageKind::Value, 1));
        // The high byte of the first word, 0x29, is the id under which this channel's samples
        // arrive, as the sample sent below shows.
        const std::uint16_t description[] = {0x2900, 8000, 10, 3};
        d.QueueMessage(DeviceMessage(0x35, MessageKind::Record, 0, description));
      } else if (header == 0x70003502) {
        d.QueueMessage(DeviceMessage(0x29, MessageKind::Sample, 100));
      }
    });
    backend_.Place(UsbInterface::Application, device_);
  }

 private:
  ScriptedUsbBackend backend_;
  std::shared_ptr<ScriptedUsbDevice> device_;
};

INSTANTIATE_TEST_SUITE_P(Scripted, LinkInterface,
                         ::testing::Values(PeerMaker{
                             "scripted_voq", [] { return std::make_unique<ScriptedPeer>(); }}),
                         PeerName);

}  // namespace
}  // namespace quorvel::testing
