// The link interface suite once more, now through LibusbBackend and the real libusb to a simulated
// VOQ on the mock usbfs bus.
#include "sim/SimDevice.h"
#include "sim/UsbDescriptors.h"
#include "support/LinkInterfaceSuite.h"
#include "usb/LibusbBackend.h"
#include "usb/MockUsbBus.h"
#include "usb/ProbedBackend.h"

namespace quorvel::testing {
namespace {

class UsbPeer : public LinkPeer {
 public:
  UsbPeer() { Replug(); }
  UsbBackend& backend() override { return backend_; }
  std::uint16_t deviceType() const override { return device_type::kVOQ; }
  void Unplug() override { bus_.Unplug(port_); }
  void Replug() override {
    port_ =
        bus_.Plug(MakeSimGadget(*voq_, sim::UsbDescriptors::Application(sim::MsOsStyle::MsOs20)));
  }

 private:
  std::unique_ptr<SimDevice> voq_ = MakeSimDevice(SimFamily::VOQ, SteadyClock::Instance());
  MockUsbBus bus_;
  ProbedLibusbBackend backend_;
  int port_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Libusb, LinkInterface,
                         ::testing::Values(PeerMaker{"libusb_voq",
                                                     [] { return std::make_unique<UsbPeer>(); }}),
                         PeerName);

}  // namespace
}  // namespace quorvel::testing
