// The port through which the link and the programmers reach a USB device. LibusbBackend (src/usb)
// is the real one, SimBackend (src/sim) hands out simulated devices, tests script a fake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

enum class UsbResult {
  Ok,
  Timeout,
  DeviceGone,  // unplugged: every later transfer fails the same way
  Stall,
  Io,
  NotSupported,
  AccessDenied,
  Busy,  // another program holds the interface
  NotFound,
};

const char* ToString(UsbResult r);

// Which interface a device shows: the message protocol while its firmware runs, DFU while it is in
// its bootloader.
enum class UsbInterface { Application, Bootloader };

inline constexpr const char* kApplicationInterfaceGuid = "{04A9575A-A982-4EEA-8295-78549A63F322}";
inline constexpr const char* kBootloaderInterfaceGuid = "{2FCC20C7-2CB3-420A-9DA6-05D10C1A77FB}";

enum class PipeType : std::uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct PipeInfo {
  std::uint8_t pipeId = 0;  // endpoint address; bit 7 set = IN
  PipeType type = PipeType::Control;
  std::uint16_t maximumPacketSize = 0;
  bool isIn() const { return (pipeId & 0x80) != 0; }
};

struct UsbSetupPacket {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;
};

struct UsbTransfer {
  UsbResult result = UsbResult::Ok;
  std::size_t transferred = 0;
  bool ok() const { return result == UsbResult::Ok; }
};

// One opened interface of one device. Transfers may be issued from several threads at once (the
// reader reads while the UI thread writes); Cancel wakes a read in progress.
class UsbDevice {
 public:
  virtual ~UsbDevice() = default;

  // 1 low, 2 full, 3 high speed (WinUSB's DEVICE_SPEED codes).
  virtual std::uint8_t DeviceSpeed() const = 0;
  // Endpoints of alternate setting 0, in descriptor order; empty for the DFU interface.
  virtual std::vector<PipeInfo> Pipes() const = 0;

  virtual UsbTransfer ReadPipe(std::uint8_t pipeId, std::span<std::uint8_t> buffer,
                               std::chrono::milliseconds timeout) = 0;
  virtual UsbTransfer WritePipe(std::uint8_t pipeId, std::span<const std::uint8_t> data,
                                std::chrono::milliseconds timeout) = 0;
  virtual UsbResult FlushPipe(std::uint8_t pipeId) = 0;
  // Direction from bmRequestType bit 7; 'data' is filled (IN) or sent (OUT), wLength bytes at most.
  virtual UsbTransfer ControlTransfer(const UsbSetupPacket& setup, std::span<std::uint8_t> data,
                                      std::chrono::milliseconds timeout) = 0;
  // Makes a ReadPipe in progress on another thread return soon; later reads work as before.
  virtual void CancelPendingReads() {}
};

struct UsbOpenResult {
  std::unique_ptr<UsbDevice> device;
  // AccessDenied or Busy: a matching device exists but can't be opened
  UsbResult status = UsbResult::NotFound;
  std::string detail;  // one sentence for the user when status is not Ok/NotFound
  // Where the opened device sits ("1-2.3", as udev names it; it survives a re-enumeration); ""
  // when the backend cannot say.
  std::string portPath;
  // The device's USB serial number string; "" when it has none or the backend cannot say.
  std::string usbSerial;
};

class UsbBackend {
 public:
  virtual ~UsbBackend() = default;
  // Finds the first present device that shows the interface and opens it.
  virtual UsbOpenResult Open(UsbInterface which) = 0;
};

}  // namespace quorvel
