// The USB face of a simulated device: its descriptors (device, configuration, strings, BOS) and
// the Microsoft OS descriptors that name its device interface GUID, with the answers to the
// standard and Microsoft OS control requests. Plain data: whatever carries the device onto a bus
// (the usbfs adapter of the tests) serves these bytes and hands every other request to the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/UsbBackend.h"

namespace quorvel::sim {

// How the device announces its interface GUID.
enum class MsOsStyle {
  MsOs20,  // BOS platform capability + descriptor set (bcdUSB 2.10)
  MsOs10,  // string 0xEE + extended compat ID + extended properties
  None,    // no GUID: found only through the VID:PID setting
};

// pid.codes hands out 1209:0001..0010 for testing, so no real product is impersonated.
inline constexpr std::uint16_t kSimVendorId = 0x1209;
inline constexpr std::uint16_t kSimApplicationProductId = 0x0001;
inline constexpr std::uint16_t kSimBootloaderProductId = 0x0002;

inline constexpr std::uint8_t kSimInterruptInPipe = 0x81;
inline constexpr std::uint8_t kSimInterruptOutPipe = 0x01;
inline constexpr std::uint16_t kSimMaxPacketSize = 64;
inline constexpr std::uint8_t kSimMsVendorCode = 0x20;

// DfuSe memory layout of the simulated main controller's internal flash (interface string).
inline constexpr const char* kSimDfuFlashLayout = "@Internal Flash  /0x08000000/128*002Kg";

struct UsbIdentity {
  std::uint16_t idVendor = kSimVendorId;
  std::uint16_t idProduct = kSimApplicationProductId;
  std::uint16_t bcdDevice = 0x0100;
  std::string manufacturer = "ARVELON";
  std::string product = "VOQ";
  std::string serial = "SIM0001";
};

struct ControlReply {
  bool stall = false;
  std::size_t length = 0;  // bytes placed in the data stage (IN) or accepted (OUT)
};

class UsbDescriptors {
 public:
  // The message-protocol face: one vendor-class interface, interrupt IN 0x81 and OUT 0x01 of 64
  // bytes, announcing kApplicationInterfaceGuid. 'pipes' Bulk gives a firmware variant whose two
  // endpoints are bulk instead.
  static UsbDescriptors Application(MsOsStyle style, UsbIdentity identity = {},
                                    PipeType pipes = PipeType::Interrupt);
  // The DFU-mode face: one interface of class 0xFE/1/2 with a DfuSe functional descriptor and no
  // endpoints, announcing kBootloaderInterfaceGuid.
  static UsbDescriptors Bootloader(MsOsStyle style, UsbIdentity identity = BootloaderIdentity(),
                                   std::string flashLayout = kSimDfuFlashLayout);
  static UsbIdentity BootloaderIdentity();

  const std::vector<std::uint8_t>& Device() const { return device_; }
  const std::vector<std::uint8_t>& Configuration() const { return configuration_; }
  const std::vector<std::uint8_t>& Bos() const { return bos_; }  // empty without MS OS 2.0
  const UsbIdentity& Identity() const { return identity_; }
  // What sysfs shows in "descriptors": the device descriptor, then every configuration.
  std::vector<std::uint8_t> SysfsDescriptors() const;

  // The answer to a standard request or a Microsoft OS vendor request; nothing for any other
  // request (class requests such as DFU's, other vendor requests), which the model answers.
  std::optional<ControlReply> Answer(const UsbSetupPacket& setup,
                                     std::span<std::uint8_t> data) const;

 private:
  UsbDescriptors() = default;
  std::optional<std::vector<std::uint8_t>> Descriptor(std::uint8_t type, std::uint8_t index) const;

  UsbIdentity identity_;
  MsOsStyle style_ = MsOsStyle::None;
  std::vector<std::uint8_t> device_;
  std::vector<std::uint8_t> configuration_;
  std::vector<std::uint8_t> bos_;
  std::vector<std::uint8_t> msOs20Set_;
  std::vector<std::uint8_t> compatId_;              // MS OS 1.0, wIndex 4
  std::vector<std::uint8_t> extendedProperties_;    // MS OS 1.0, wIndex 5
  std::vector<std::vector<std::uint8_t>> strings_;  // by index; 0 is the language list
};

}  // namespace quorvel::sim
