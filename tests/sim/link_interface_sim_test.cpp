// The link interface suite against every simulated family through SimBackend.
#include "sim/SimBackend.h"
#include "support/LinkInterfaceSuite.h"

namespace quorvel::testing {
namespace {

// Puts one simulated family behind the LinkPeer interface, so the LinkInterface tests can run on
// it unchanged. The suite reaches the device only through the backend this object owns, while
// Unplug and Replug act on the simulated device behind that backend. It runs on the steady clock,
// so its timeouts pass in real time.
class SimPeer : public LinkPeer {
 public:
  explicit SimPeer(SimFamily family) : backend_(family, SteadyClock::Instance()) {}
  UsbBackend& backend() override { return backend_; }
  std::uint16_t deviceType() const override {
    // The cast is needed to call WithDevice from a const getter; the lambda itself only reads the
    // device type.
    return const_cast<SimBackend&>(backend_).WithDevice(
        [](SimDevice& d) { return d.DeviceType(); });
  }
  void Unplug() override {
    backend_.WithDevice([](SimDevice& d) { d.Unplug(); });
  }
  void Replug() override {
    backend_.WithDevice([](SimDevice& d) { d.PowerCycle(); });
  }

 private:
  SimBackend backend_;
};

PeerMaker Family(const char* key) {
  // The key must be one that ParseSimFamily accepts, since the result is dereferenced unchecked.
  // The lambda keeps just the pointer, which the string literals below outlive.
  return {key, [key] { return std::make_unique<SimPeer>(*ParseSimFamily(key)); }};
}

INSTANTIATE_TEST_SUITE_P(Sim, LinkInterface,
                         ::testing::Values(Family("pm"), Family("cs"), Family("voq"),
                                           Family("voqlight"), Family("voqatmos")),
                         PeerName);

}  // namespace
}  // namespace quorvel::testing
