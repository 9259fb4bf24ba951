/*
 * Builds the USB descriptors of a simulated device as raw bytes and answers control requests from
 * them. The two factories, one for the application and one for the DFU bootloader, fill the byte
 * tables once, and the const methods only look them up. The chosen MsOsStyle decides which
 * Microsoft tables exist; a table that was not built stays empty, and Answer refuses requests for
 * it. Through those tables Windows learns to bind WinUSB and under which interface GUID to publish
 * the device.
 */
#include "sim/UsbDescriptors.h"

#include <algorithm>
#include <string_view>

#include "link/MsOsDescriptors.h"

namespace quorvel::sim {
namespace {

// USB 2.0 chapter 9 codes.
constexpr std::uint8_t kDeviceType = 0x01;
constexpr std::uint8_t kConfigurationType = 0x02;
constexpr std::uint8_t kStringType = 0x03;
constexpr std::uint8_t kInterfaceType = 0x04;
constexpr std::uint8_t kEndpointType = 0x05;
constexpr std::uint8_t kBosType = 0x0F;
constexpr std::uint8_t kDeviceCapabilityType = 0x10;
constexpr std::uint8_t kPlatformCapability = 0x05;
constexpr std::uint8_t kDfuFunctionalType = 0x21;

constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kClearFeature = 0x01;
constexpr std::uint8_t kSetFeature = 0x03;
constexpr std::uint8_t kSetAddress = 0x05;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint8_t kSetConfiguration = 0x09;
constexpr std::uint8_t kGetInterface = 0x0A;
constexpr std::uint8_t kSetInterface = 0x0B;

// Bits 5 and 6 of bmRequestType hold the request type: 0xC0 & 0x60 gives 0x40, a vendor request,
// and the direction bit is tested separately.
constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kStandard = 0x00;
constexpr std::uint8_t kVendor = 0x40;
constexpr std::uint8_t kDirectionIn = 0x80;

constexpr std::uint16_t kUsb20 = 0x0200;
constexpr std::uint16_t kUsb21 = 0x0210;  // BOS descriptors exist from 2.01 on
constexpr std::uint8_t kMaxPacket0 = 64;
constexpr std::uint8_t kConfigurationValue = 1;
constexpr std::uint8_t kSelfPoweredNo = 0x80;  // bmAttributes: bit 7 reserved, set
constexpr std::uint8_t kMaxPower100mA = 50;    // in 2 mA units
constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint8_t kPollIntervalMs = 1;
constexpr std::uint16_t kLanguageEnUs = 0x0409;

constexpr std::uint8_t kDfuClass = 0xFE, kDfuSubclass = 0x01, kDfuModeProtocol = 0x02;
constexpr std::uint8_t kDfuAttributes = 0x0B;  // will detach, can upload, can download
constexpr std::uint16_t kDfuDetachTimeoutMs = 255;
constexpr std::uint16_t kDfuTransferSize = 2048;
constexpr std::uint16_t kDfuSeVersion = 0x011A;

// These values are written into descriptors and are also positions in strings_, so both factories
// have to fill strings_ in this order. Only the bootloader has an entry for kInterface.
enum StringIndex : std::uint8_t { kLanguages = 0, kManufacturer, kProduct, kSerial, kInterface };

// MS OS descriptors.
constexpr std::uint32_t kWindows81 = 0x06030000;
constexpr std::uint16_t kMsOs20SetHeader = 0x00;
constexpr std::uint16_t kMsOs20CompatibleId = 0x03;
constexpr std::uint16_t kMsOs20RegistryProperty = 0x04;
constexpr std::uint16_t kRegMultiSz = 7;
constexpr std::uint16_t kMsOs10CompatIdIndex = 4;
constexpr std::uint16_t kMsOs10Version = 0x0100;
constexpr std::string_view kWinUsb = "WINUSB";
constexpr std::string_view kGuidsName = "DeviceInterfaceGUIDs";

// Collects bytes in little-endian order, as USB requires, without depending on the host's byte
// order or on struct padding. The writers return the object so that calls can be chained in field
// order.
class Bytes {
 public:
  Bytes& u8(unsigned v) {
    b_.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Bytes& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  // The low half goes first: 0x06030000 becomes 00 00 03 06.
  Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& raw(std::span<const std::uint8_t> r) {
    b_.insert(b_.end(), r.begin(), r.end());
    return *this;
  }
  // Text longer than the width is cut off, so the field always takes up exactly width bytes.
  // WINUSB in a field of 8 is followed by two zeros.
  Bytes& ascii(std::string_view s, std::size_t width) {  // zero-padded 8-bit field
    for (std::size_t i = 0; i < width; ++i) u8(i < s.size() ? s[i] : 0);
    return *this;
  }
  std::vector<std::uint8_t>& vec() { return b_; }
  std::size_t size() const { return b_.size(); }
  // Overwrites two bytes that must already exist; used for a length that is known only once the
  // rest has been written.
  void patch16(std::size_t at, unsigned v) {
    b_[at] = static_cast<std::uint8_t>(v & 0xFF);
    b_[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }

 private:
  std::vector<std::uint8_t> b_;
};

// Widens each char to one 16-bit unit, which is correct for ASCII text. The cast to unsigned char
// stops a byte above 0x7F from being sign-extended into the high byte.
std::vector<std::uint8_t> Utf16(std::string_view s, bool terminator) {
  Bytes b;
  for (char c : s) b.u16(static_cast<unsigned char>(c));
  if (terminator) b.u16(0);
  return std::move(b.vec());
}

std::vector<std::uint8_t> StringDescriptor(std::string_view s) {
  const auto text = Utf16(s, false);
  Bytes b;
  // The length byte counts itself, the type byte and two bytes per character: "DFU in FS Mode" has
  // 14 characters and gives 30. One byte leaves room for at most 126 characters.
  b.u8(2 + text.size()).u8(kStringType).raw(text);
  return std::move(b.vec());
}

std::vector<std::uint8_t> GuidList(const char* guid) {
  auto data = Utf16(guid, true);
  data.push_back(0);  // REG_MULTI_SZ ends with an empty string
  data.push_back(0);
  return data;
}

// The fields add up to the fixed length of 18. The zero class fields say that the class is given
// by the interface, and the final 1 is the number of configurations.
std::vector<std::uint8_t> DeviceDescriptor(const UsbIdentity& id, std::uint16_t bcdUsb) {
  Bytes b;
  b.u8(18).u8(kDeviceType).u16(bcdUsb).u8(0).u8(0).u8(0).u8(kMaxPacket0);
  b.u16(id.idVendor).u16(id.idProduct).u16(id.bcdDevice);
  b.u8(kManufacturer).u8(kProduct).u8(kSerial).u8(1);
  return std::move(b.vec());
}

std::vector<std::uint8_t> ConfigurationDescriptor(std::span<const std::uint8_t> body,
                                                  std::uint8_t interfaces) {
  Bytes b;
  // The total length covers the body too, because a host fetches everything in one read: the
  // application has 9 + 9 + 7 + 7 = 32 bytes, the bootloader 9 + 9 + 9 = 27.
  b.u8(9).u8(kConfigurationType).u16(9 + body.size()).u8(interfaces).u8(kConfigurationValue);
  b.u8(0).u8(kSelfPoweredNo).u8(kMaxPower100mA).raw(body);
  return std::move(b.vec());
}

// Tells the host how long the MS OS 2.0 set is and which vendor request fetches it. setLength
// therefore has to be the size of the finished set, and the request code has to be the one Answer
// checks.
std::vector<std::uint8_t> MsOs20Bos(std::uint16_t setLength) {
  Bytes cap;
  cap.u8(0).u8(kDeviceCapabilityType).u8(kPlatformCapability).u8(0);
  cap.raw(msos::kMsOs20PlatformUuid);
  cap.u32(kWindows81).u16(setLength).u8(kSimMsVendorCode).u8(0);
  // The capability's own length, written last because it includes the UUID.
  cap.vec()[0] = static_cast<std::uint8_t>(cap.size());
  Bytes b;
  b.u8(5).u8(kBosType).u16(5 + cap.size()).u8(1).raw(cap.vec());
  return std::move(b.vec());
}

std::vector<std::uint8_t> MsOs20Set(const char* guid) {
  Bytes b;
  b.u16(10).u16(kMsOs20SetHeader).u32(kWindows81).u16(0);  // total patched below
  b.u16(20).u16(kMsOs20CompatibleId).ascii(kWinUsb, 8).ascii("", 8);
  const auto name = Utf16(kGuidsName, true);
  const auto data = GuidList(guid);
  // The 10 covers the five 16-bit fields of this descriptor. The name takes 42 bytes with its
  // terminator; with a GUID of 38 characters the data takes 80, so the length is 132.
  b.u16(10 + name.size() + data.size()).u16(kMsOs20RegistryProperty).u16(kRegMultiSz);
  b.u16(name.size()).raw(name).u16(data.size()).raw(data);
  // Offset 8 is the last field of the set header and holds the length of the whole set, 10 + 20 +
  // 132 = 162 in that example.
  b.patch16(8, b.size());
  return std::move(b.vec());
}

// A 16-byte header and one 24-byte function section make up the 40 written first.
std::vector<std::uint8_t> MsOs10CompatId() {
  Bytes b;
  b.u32(40).u16(kMsOs10Version).u16(kMsOs10CompatIdIndex).u8(1).ascii("", 7);
  b.u8(0).u8(1).ascii(kWinUsb, 8).ascii("", 8).ascii("", 6);
  return std::move(b.vec());
}

std::vector<std::uint8_t> MsOs10ExtendedProperties(const char* guid) {
  const auto name = Utf16(kGuidsName, true);
  const auto data = GuidList(guid);
  Bytes section;
  // The section length counts its own field, the type, both length fields, the name and the data.
  // Unlike in the 2.0 set, the data length has 32 bits here.
  section.u32(4 + 4 + 2 + name.size() + 4 + data.size()).u32(kRegMultiSz).u16(name.size());
  section.raw(name).u32(data.size()).raw(data);
  Bytes b;
  b.u32(10 + section.size()).u16(kMsOs10Version).u16(msos::kMsOs10ExtendedPropertiesIndex);
  b.u16(1).raw(section.vec());
  return std::move(b.vec());
}

// Sends no more than the table holds, the buffer takes or the host asked for. A host that first
// asks for 9 bytes of a 32-byte configuration gets 9, reads the total length and asks again.
ControlReply Reply(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> data,
                   std::uint16_t wLength) {
  const std::size_t n = std::min({bytes.size(), data.size(), std::size_t{wLength}});
  std::copy_n(bytes.begin(), n, data.begin());
  return {false, n};
}

}  // namespace

// Changes only the product id and name; the other fields keep the defaults of UsbIdentity.
UsbIdentity UsbDescriptors::BootloaderIdentity() {
  UsbIdentity id;
  id.idProduct = kSimBootloaderProductId;
  id.product = "DFU in FS Mode";
  return id;
}

UsbDescriptors UsbDescriptors::Application(MsOsStyle style, UsbIdentity identity, PipeType pipes) {
  UsbDescriptors d;
  d.identity_ = std::move(identity);
  d.style_ = style;
  // Reads d.identity_ because the parameter has been moved from. Version 2.1 is what makes a host
  // ask for the BOS descriptor, so it goes with MsOs20 only.
  d.device_ = DeviceDescriptor(d.identity_, style == MsOsStyle::MsOs20 ? kUsb21 : kUsb20);
  Bytes body;
  body.u8(9).u8(kInterfaceType).u8(0).u8(0).u8(2).u8(kVendorClass).u8(0).u8(0).u8(0);
  // One descriptor per pipe, matching the endpoint count of 2 in the interface descriptor above.
  for (std::uint8_t ep : {kSimInterruptInPipe, kSimInterruptOutPipe})
    body.u8(7)
        .u8(kEndpointType)
        .u8(ep)
        .u8(static_cast<std::uint8_t>(pipes))  // bmAttributes: the transfer type
        .u16(kSimMaxPacketSize)
        .u8(pipes == PipeType::Interrupt ? kPollIntervalMs : 0);
  d.configuration_ = ConfigurationDescriptor(body.vec(), 1);
  d.strings_ = {{4, kStringType, kLanguageEnUs & 0xFF, kLanguageEnUs >> 8},
                StringDescriptor(d.identity_.manufacturer),
                StringDescriptor(d.identity_.product),
                StringDescriptor(d.identity_.serial)};
  if (style == MsOsStyle::MsOs20) {
    // The set is built before the BOS, which carries its length.
    d.msOs20Set_ = MsOs20Set(kApplicationInterfaceGuid);
    d.bos_ = MsOs20Bos(static_cast<std::uint16_t>(d.msOs20Set_.size()));
  } else if (style == MsOsStyle::MsOs10) {
    d.compatId_ = MsOs10CompatId();
    d.extendedProperties_ = MsOs10ExtendedProperties(kApplicationInterfaceGuid);
  }
  return d;
}

UsbDescriptors UsbDescriptors::Bootloader(MsOsStyle style, UsbIdentity identity,
                                          std::string flashLayout) {
  UsbDescriptors d;
  d.identity_ = std::move(identity);
  d.style_ = style;
  d.device_ = DeviceDescriptor(d.identity_, style == MsOsStyle::MsOs20 ? kUsb21 : kUsb20);
  Bytes body;
  // The interface has no endpoints, since DFU transfers run over the control pipe. Its string
  // index leads to the flash layout, the last entry in strings_.
  body.u8(9).u8(kInterfaceType).u8(0).u8(0).u8(0).u8(kDfuClass).u8(kDfuSubclass);
  body.u8(kDfuModeProtocol).u8(kInterface);
  body.u8(9).u8(kDfuFunctionalType).u8(kDfuAttributes).u16(kDfuDetachTimeoutMs);
  body.u16(kDfuTransferSize).u16(kDfuSeVersion);
  d.configuration_ = ConfigurationDescriptor(body.vec(), 1);
  d.strings_ = {{4, kStringType, kLanguageEnUs & 0xFF, kLanguageEnUs >> 8},
                StringDescriptor(d.identity_.manufacturer),
                StringDescriptor(d.identity_.product),
                StringDescriptor(d.identity_.serial),
                StringDescriptor(flashLayout)};
  if (style == MsOsStyle::MsOs20) {
    d.msOs20Set_ = MsOs20Set(kBootloaderInterfaceGuid);
    d.bos_ = MsOs20Bos(static_cast<std::uint16_t>(d.msOs20Set_.size()));
  } else if (style == MsOsStyle::MsOs10) {
    d.compatId_ = MsOs10CompatId();
    d.extendedProperties_ = MsOs10ExtendedProperties(kBootloaderInterfaceGuid);
  }
  return d;
}

// Device descriptor followed by configuration, the order in which Linux presents them in a
// device's sysfs descriptors file.
std::vector<std::uint8_t> UsbDescriptors::SysfsDescriptors() const {
  std::vector<std::uint8_t> all = device_;
  all.insert(all.end(), configuration_.begin(), configuration_.end());
  return all;
}

std::optional<std::vector<std::uint8_t>> UsbDescriptors::Descriptor(std::uint8_t type,
                                                                    std::uint8_t index) const {
  switch (type) {
    case kDeviceType:
      return device_;
    case kConfigurationType:
      if (index == 0) return configuration_;
      return std::nullopt;
    case kBosType:
      if (!bos_.empty()) return bos_;
      return std::nullopt;
    case kStringType:
      if (index < strings_.size()) return strings_[index];
      // This index lies outside strings_, so it needs its own case. The answer of 2 + 14 + 1 + 1 =
      // 18 bytes gives the host the vendor code for the MS OS 1.0 requests.
      if (index == msos::kMsOs10StringIndex && style_ == MsOsStyle::MsOs10) {
        Bytes b;
        b.u8(18).u8(kStringType).raw(Utf16("MSFT100", false)).u8(kSimMsVendorCode).u8(0);
        return std::move(b.vec());
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Returns nullopt for requests that are not handled here, such as class requests or other vendor
// codes, so the caller can deal with them. A reply whose first field is true refuses the request.
std::optional<ControlReply> UsbDescriptors::Answer(const UsbSetupPacket& setup,
                                                   std::span<std::uint8_t> data) const {
  const bool in = (setup.bmRequestType & kDirectionIn) != 0;
  const std::uint8_t type = setup.bmRequestType & kTypeMask;
  if (type == kVendor && in && setup.bRequest == kSimMsVendorCode) {
    if (setup.wIndex == msos::kMsOs20DescriptorIndex && !msOs20Set_.empty())
      return Reply(msOs20Set_, data, setup.wLength);
    if (setup.wIndex == kMsOs10CompatIdIndex && !compatId_.empty())
      return Reply(compatId_, data, setup.wLength);
    if (setup.wIndex == msos::kMsOs10ExtendedPropertiesIndex && !extendedProperties_.empty())
      return Reply(extendedProperties_, data, setup.wLength);
    // The vendor code is ours but the table is unknown or was not built for this style.
    return ControlReply{true, 0};
  }
  if (type != kStandard) return std::nullopt;

  static constexpr std::uint8_t kStatusZero[2] = {0, 0};
  static constexpr std::uint8_t kConfigured[1] = {kConfigurationValue};
  static constexpr std::uint8_t kAltZero[1] = {0};
  switch (setup.bRequest) {
    case kGetDescriptor: {
      const auto d = Descriptor(static_cast<std::uint8_t>(setup.wValue >> 8),
                                static_cast<std::uint8_t>(setup.wValue & 0xFF));
      if (!in || !d) return ControlReply{true, 0};
      return Reply(*d, data, setup.wLength);
    }
    case kGetStatus:
      return Reply(kStatusZero, data, setup.wLength);
    case kGetConfiguration:
      return Reply(kConfigured, data, setup.wLength);
    case kGetInterface:
      return Reply(kAltZero, data, setup.wLength);
    // Accepted without storing anything: there is one configuration and one alternate setting, so
    // the two getters above return constants.
    case kSetConfiguration:
    case kSetInterface:
    case kClearFeature:
    case kSetFeature:
    case kSetAddress:
      return ControlReply{false, 0};
    default:
      return ControlReply{true, 0};
  }
}

}  // namespace quorvel::sim
