// The simulated device's descriptors, read back the way a host reads them: the GUID a host finds
// is the one each face announces, and the standard requests obey wLength.
#include <gtest/gtest.h>

#include "link/MsOsDescriptors.h"
#include "sim/UsbDescriptors.h"

namespace quorvel::sim {
namespace {

constexpr std::uint8_t kStandardIn = 0x80;
constexpr std::uint8_t kGetDescriptor = 0x06;

// Plays the host's side of a control read: the buffer is exactly wLength bytes and is then cut to
// the length Answer reports. An unanswered request and a stalled one both come back as an empty
// vector, so a test that must tell them apart calls Answer itself.
std::vector<std::uint8_t> Request(const UsbDescriptors& d, UsbSetupPacket setup) {
  std::vector<std::uint8_t> buffer(setup.wLength);
  const auto reply = d.Answer(setup, buffer);
  if (!reply || reply->stall) return {};
  buffer.resize(reply->length);
  return buffer;
}

std::vector<std::uint8_t> GetDescriptor(const UsbDescriptors& d, std::uint8_t type,
                                        std::uint8_t index, std::uint16_t length = 255) {
  // wValue carries the type in its high byte and the index in its low byte: type 0x03 with index
  // 0xEE gives 0x03EE.
  return Request(
      d, {kStandardIn, kGetDescriptor, static_cast<std::uint16_t>(type << 8 | index), 0, length});
}

// What a host learns through the Microsoft OS descriptors of 'd'.
std::vector<msos::InterfaceGuid> HostView(const UsbDescriptors& d) {
  std::vector<msos::InterfaceGuid> guids;
  if (const auto info = msos::FindMsOs20Platform(GetDescriptor(d, 0x0F, 0))) {
    // The BOS descriptor (type 0x0F) supplies both the request code and the length for this vendor
    // read, so it has to be fetched first. When it names the 2.0 platform, the 1.0 route below is
    // not tried.
    const auto set =
        Request(d, {0xC0, info->vendorCode, 0, msos::kMsOs20DescriptorIndex, info->totalLength});
    EXPECT_EQ(msos::ParseMsOs20DescriptorSet(set, guids), msos::ParseResult::Ok);
    return guids;
  }
  if (const auto code = msos::ParseMsOs10String(GetDescriptor(d, 0x03, 0xEE, 0x12))) {
    // Two reads, as the full length is not known beforehand: the ten-byte header gives it, and the
    // second read asks for that many bytes.
    const auto header = Request(d, {0xC1, *code, 0, 5, 10});
    const auto length = msos::MsOs10ExtendedPropertiesLength(header);
    EXPECT_TRUE(length);
    // EXPECT_TRUE records a failure but carries on, so this return keeps the empty length from
    // being dereferenced below.
    if (!length) return guids;
    const auto all = Request(d, {0xC1, *code, 0, 5, static_cast<std::uint16_t>(*length)});
    EXPECT_EQ(msos::ParseMsOs10ExtendedProperties(all, 0, guids), msos::ParseResult::Ok);
  }
  return guids;
}

TEST(SimUsbDescriptors, EachFaceAnnouncesItsGuidThroughTheChosenDescriptors) {
  struct Case {
    const char* what;
    UsbDescriptors d;
    const char* guid;
    int interface;
  };
  const Case cases[] = {
      {"application 2.0", UsbDescriptors::Application(MsOsStyle::MsOs20), kApplicationInterfaceGuid,
       msos::kWholeDevice},
      {"application 1.0", UsbDescriptors::Application(MsOsStyle::MsOs10), kApplicationInterfaceGuid,
       0},
      {"bootloader 2.0", UsbDescriptors::Bootloader(MsOsStyle::MsOs20), kBootloaderInterfaceGuid,
       msos::kWholeDevice},
      {"bootloader 1.0", UsbDescriptors::Bootloader(MsOsStyle::MsOs10), kBootloaderInterfaceGuid,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto guids = HostView(c.d);
    // ASSERT rather than EXPECT, because guids[0] is read next.
    ASSERT_EQ(guids.size(), 1u);
    EXPECT_TRUE(msos::GuidEquals(guids[0].guid, c.guid));
    EXPECT_EQ(guids[0].firstInterface, c.interface);
  }
  EXPECT_TRUE(HostView(UsbDescriptors::Application(MsOsStyle::None)).empty());
}

TEST(SimUsbDescriptors, ConfigurationsDescribeTheirInterfaces) {
  const auto app = UsbDescriptors::Application(MsOsStyle::MsOs20).Configuration();
  ASSERT_EQ(app.size(), 32u);
  // Little-endian, low byte first. The 32 bytes are configuration 9, interface 9 and two endpoints
  // of 7 each, which puts the parts at offsets 0, 9, 18 and 25.
  EXPECT_EQ(app[2] | app[3] << 8, 32);          // wTotalLength
  EXPECT_EQ(app[9 + 5], 0xFF);                  // vendor-class interface
  EXPECT_EQ(app[18 + 2], kSimInterruptInPipe);  // first endpoint
  EXPECT_EQ(app[18 + 3], 0x03);                 // interrupt
  EXPECT_EQ(app[18 + 4], kSimMaxPacketSize);
  EXPECT_EQ(app[25 + 2], kSimInterruptOutPipe);

  const auto dfu = UsbDescriptors::Bootloader(MsOsStyle::MsOs20);
  const auto& c = dfu.Configuration();
  EXPECT_EQ(c[9 + 4], 0);  // no endpoints
  EXPECT_EQ(c[9 + 5], 0xFE);
  EXPECT_EQ(c[9 + 6], 0x01);
  EXPECT_EQ(c[9 + 7], 0x02);   // DFU mode
  EXPECT_EQ(c[18 + 1], 0x21);  // DFU functional descriptor follows
  // Byte 8 of the interface descriptor is the index of its name string. The subspan drops that
  // string's length and type bytes, leaving the UTF-16 text.
  const auto layout = GetDescriptor(dfu, 0x03, c[9 + 8]);
  EXPECT_EQ(msos::Utf16LeToAscii(std::span(layout).subspan(2)), kSimDfuFlashLayout);
}

TEST(SimUsbDescriptors, RequestsObeyWLengthAndUnknownOnesStall) {
  const auto d = UsbDescriptors::Application(MsOsStyle::MsOs20);
  EXPECT_EQ(GetDescriptor(d, 0x01, 0, 8),
            std::vector<std::uint8_t>(d.Device().begin(), d.Device().begin() + 8));
  // A host usually reads these 9 bytes first to learn wTotalLength, then asks again for the whole
  // 32.
  EXPECT_EQ(GetDescriptor(d, 0x02, 0, 9).size(), 9u);
  EXPECT_EQ(GetDescriptor(d, 0x02, 0).size(), 32u);
  std::uint8_t buffer[4];
  EXPECT_TRUE(d.Answer({0x80, kGetDescriptor, 0x0300 | 9, 0, 4}, buffer)->stall);     // no string 9
  EXPECT_TRUE(d.Answer({0x80, kGetDescriptor, 0x0300 | 0xEE, 0, 4}, buffer)->stall);  // 2.0 only
  // No reply at all differs from a stall: the empty optional leaves the request for other code to
  // handle.
  EXPECT_FALSE(d.Answer({0x21, 0x01, 0, 0, 0}, {}));  // a class request is the model's
  const auto sysfs = d.SysfsDescriptors();
  EXPECT_EQ(sysfs.size(), d.Device().size() + d.Configuration().size());
}

}  // namespace
}  // namespace quorvel::sim
