// Feeds arbitrary IN packets to the link while the front-end programmer waits for bridge replies:
// whatever the device sends, the programmer reads no byte outside the replies and the exchanges end
// within their time limits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "firmware/STM32UARTBootloader.h"
#include "link/UiExecutor.h"
#include "link/UsbLink.h"

namespace {

using namespace quorvel;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Hands out the fuzz input as IN packets (a length byte mod 65, then that many bytes); once it is
// used up every read times out and lets the clock run on by the timeout. The input outlives the
// device, which the link destroys when the stream can no longer be framed.
class InputDevice final : public UsbDevice {
 public:
  InputDevice(std::span<const std::uint8_t>& input, ManualClock& clock)
      : input_(input), clock_(clock) {}
  std::uint8_t DeviceSpeed() const override { return 2; }
  std::vector<PipeInfo> Pipes() const override {
    return {{0x81, PipeType::Interrupt, 64}, {0x01, PipeType::Interrupt, 64}};
  }
  UsbTransfer ReadPipe(std::uint8_t, std::span<std::uint8_t> buffer,
                       std::chrono::milliseconds timeout) override {
    if (input_.empty()) {
      clock_.Advance(static_cast<std::uint64_t>(timeout.count()));
      return {UsbResult::Timeout, 0};
    }
    const std::size_t want = input_[0] % 65;
    input_ = input_.subspan(1);
    const std::size_t n = std::min({want, input_.size(), buffer.size()});
    std::copy_n(input_.begin(), n, buffer.begin());
    input_ = input_.subspan(n);
    clock_.Advance(1);
    return {UsbResult::Ok, n};
  }
  UsbTransfer WritePipe(std::uint8_t, std::span<const std::uint8_t> data,
                        std::chrono::milliseconds) override {
    return {UsbResult::Ok, data.size()};
  }
  UsbResult FlushPipe(std::uint8_t) override { return UsbResult::Ok; }
  UsbTransfer ControlTransfer(const UsbSetupPacket&, std::span<std::uint8_t>,
                              std::chrono::milliseconds) override {
    return {UsbResult::NotSupported, 0};
  }

 private:
  std::span<const std::uint8_t>& input_;
  ManualClock& clock_;
};

class OneDeviceBackend final : public UsbBackend {
 public:
  explicit OneDeviceBackend(std::unique_ptr<InputDevice> d) : device_(std::move(d)) {}
  UsbOpenResult Open(UsbInterface which) override {
    if (which != UsbInterface::Application || !device_) return {};
    return {std::move(device_), UsbResult::Ok, {}, {}, {}};
  }

 private:
  std::unique_ptr<InputDevice> device_;
};

class NoDocuments final : public DocumentHost {
 public:
  CQuorvelDoc* FirstDocument(DocTemplate) override { return nullptr; }
  CQuorvelDoc* OpenDocument(DocTemplate) override { return nullptr; }
  void CloseDocument(CQuorvelDoc*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ManualClock clock;
  std::span<const std::uint8_t> input(data, size);
  OneDeviceBackend backend(std::make_unique<InputDevice>(input, clock));
  NoDocuments host;
  InlineExecutor ui;
  CUsbLink link(backend, host, ui, clock);
  link.SetManualStepping(true);
  Check(link.Poll());
  CSTM32UARTBootloader boot(link, clock);
  link.SetReplyTarget(boot.Bridge());

  std::uint8_t out[uart_boot::kMaxReadPiece];
  const std::uint8_t sync[] = {0x7F};
  std::uint8_t record[17] = {};
  for (int round = 0; !input.empty() && link.Device() != nullptr; ++round) {
    const std::uint64_t t0 = clock.NowMs();
    switch (round % 3) {
      case 0:
        boot.ReadMemory(0x08000000, uart_boot::kMaxReadPiece, out);
        break;
      case 1:
        boot.Exchange(sync, sizeof sync);
        break;
      default:
        boot.WriteMemory(0x08000000, 16, record);
        break;
    }
    // Three exchanges and a read at most, each bounded by its limit and one pipe timeout.
    Check(clock.NowMs() - t0 <= 4 * (uart_boot::kReadBaseMs + 256 + 200));
  }
  link.SetReplyTarget(nullptr);
  return 0;
}
