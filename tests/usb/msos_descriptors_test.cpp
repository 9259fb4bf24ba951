/*
 * Checks the parsers that pull interface GUIDs out of Microsoft OS 1.0 and 2.0 descriptors, using
 * byte arrays built in memory, so no bus or device is involved. The builders nest from the inside
 * out: properties go into subsets, subsets into a set, and platform capabilities into a BOS, with
 * every length field computed from the finished body. Sound input therefore comes from the
 * builders alone, and the broken cases start from such input and then patch one field or cut the
 * end. The patches use fixed byte offsets, so a change to a builder's layout also moves what they
 * hit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string_view>

#include "link/MsOsDescriptors.h"
#include "link/UsbBackend.h"

namespace quorvel::msos {
namespace {

using ::testing::ElementsAre;

// Must stay equal to kApplicationInterfaceGuid apart from letter case and braces, and kGuidB must
// differ from it, because the GUID comparison test relies on both.
constexpr std::string_view kGuidA = "{04A9575A-A982-4EEA-8295-78549A63F322}";
constexpr std::string_view kGuidB = "{2FCC20C7-2CB3-420A-9DA6-05D10C1A77FB}";

// Little builders for hand-made descriptor sets: each piece is what a device would send.
struct Bytes : std::vector<std::uint8_t> {
  // Each builder returns the object itself so that calls chain in wire order; wider values are
  // split low byte first, as USB sends them.
  Bytes& u8(unsigned v) {
    push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Bytes& u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8); }
  Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& add(const std::vector<std::uint8_t>& b) {
    insert(end(), b.begin(), b.end());
    return *this;
  }
  // Widens each char to one UTF-16 unit, so it suits ASCII text only. The cast to unsigned char
  // keeps a negative char from being sign-extended.
  Bytes& utf16(std::string_view s, bool nul = true) {
    for (char c : s) u16(static_cast<unsigned char>(c));
    if (nul) u16(0);
    return *this;
  }
};

// The 10 fixed bytes are five 16-bit fields: length, descriptor type, data type, name length and
// data length. Type 7 (REG_MULTI_SZ) gets an extra NUL that ends the list. With kGuidA under
// "DeviceInterfaceGUIDs" the name takes 42 bytes and the data 80, so the length is 132.
Bytes Property(std::string_view name, std::vector<std::string_view> values, unsigned type = 7) {
  Bytes n, d;
  n.utf16(name);
  for (auto v : values) d.utf16(v);
  if (type == 7) d.u16(0);
  Bytes b;
  b.u16(10 + n.size() + d.size()).u16(0x04).u16(type).u16(n.size()).add(n).u16(d.size()).add(d);
  return b;
}

// Builds both subset kinds: type 0x01 is a configuration and 0x02 a function, whose 'first' is its
// first interface number. The first length covers only the 8-byte header, the last one header and
// body.
Bytes Subset(unsigned type, unsigned first, const Bytes& body) {
  Bytes b;
  b.u16(8).u16(type).u8(first).u8(0).u16(8 + body.size()).add(body);
  return b;
}

Bytes Set(const Bytes& body) {
  Bytes b;
  b.u16(10).u16(0x00).u32(0x06030000).u16(10 + body.size()).add(body);
  return b;
}

std::vector<InterfaceGuid> Parse(const Bytes& set, ParseResult expected = ParseResult::Ok) {
  std::vector<InterfaceGuid> out;
  EXPECT_EQ(ParseMsOs20DescriptorSet(set, out), expected);
  return out;
}

TEST(MsOs20Set, WholeDeviceAndFunctionSubsetsNameTheirInterfaces) {
  const auto whole = Parse(Set(Property("DeviceInterfaceGUIDs", {kGuidA})));
  EXPECT_THAT(whole, ElementsAre(InterfaceGuid{kWholeDevice, std::string(kGuidA)}));

  // A composite device: configuration subset holding two functions; the REG_SZ spelling too.
  Bytes functions;
  functions.add(Subset(0x02, 0, Property("DeviceInterfaceGUIDs", {kGuidA, kGuidB})));
  functions.add(Subset(0x02, 2, Property("DeviceInterfaceGUID", {kGuidB}, 1)));
  const auto composite = Parse(Set(Subset(0x01, 0, functions)));
  EXPECT_THAT(composite, ElementsAre(InterfaceGuid{0, std::string(kGuidA)},
                                     InterfaceGuid{0, std::string(kGuidB)},
                                     InterfaceGuid{2, std::string(kGuidB)}));

  // After a function subset ends, a property applies to the whole device again.
  Bytes tail;
  // "Other" adds no GUID for interface 1, and the lower-case name shows that property names match
  // regardless of case.
  tail.add(Subset(0x02, 1, Property("Other", {"x"})))
      .add(Property("deviceinterfaceguids", {kGuidB}));
  EXPECT_THAT(Parse(Set(tail)), ElementsAre(InterfaceGuid{kWholeDevice, std::string(kGuidB)}));
}

TEST(MsOs20Set, PropertiesThatAreNotGuidListsAreIgnored) {
  Bytes body;
  body.add(Property("DeviceInterfaceGUIDs", {kGuidA}, 4));  // REG_DWORD: not a text
  body.add(Property("Label", {"{not-ours}"}));
  body.u16(20).u16(0x03);  // compatible ID "WINUSB", no sub-ID
  // The explicit length 16 keeps the padding NULs, which a view made from the bare literal would
  // drop at the first one.
  for (char c : std::string_view("WINUSB\0\0\0\0\0\0\0\0\0\0", 16)) body.u8(c);
  EXPECT_TRUE(Parse(Set(body)).empty());
}

TEST(MsOs20Set, BrokenSetsAreRejectedWhole) {
  // 142 bytes: the set header fills 0 to 9 and the 132-byte property starts at 10, with its name
  // length at 16.
  const Bytes good = Set(Property("DeviceInterfaceGUIDs", {kGuidA}));
  struct Case {
    const char* what;
    Bytes set;
    ParseResult expected;
  };
  Bytes zeroLength = good;
  zeroLength[10] = 0;  // first descriptor's wLength 0 would never advance
  zeroLength[11] = 0;
  Bytes overrun = good;
  overrun[10] = 0xFF;  // property longer than the set
  Bytes nameTooLong = good;
  nameTooLong[16] = 0xF0;  // wPropertyNameLength past the descriptor
  Bytes shortTotal = good;
  shortTotal[8] = 9;  // wTotalLength below the header
  Bytes subsetTooLong = Set(Subset(0x02, 0, Property("DeviceInterfaceGUIDs", {kGuidA})));
  subsetTooLong[16] = 0xFF;  // function subset reaches past its configuration/set
  // Truncated means fewer bytes arrived than the header needs or promises; lengths that contradict
  // each other are Malformed.
  Bytes headerOnly = good;
  headerOnly.resize(9);
  Bytes cut = good;
  cut.pop_back();
  const Case cases[] = {
      {"zero wLength", zeroLength, ParseResult::Malformed},
      {"descriptor overrun", overrun, ParseResult::Malformed},
      {"name length overrun", nameTooLong, ParseResult::Malformed},
      {"total below header", shortTotal, ParseResult::Malformed},
      {"subset overrun", subsetTooLong, ParseResult::Malformed},
      {"header cut", headerOnly, ParseResult::Truncated},
      {"set cut", cut, ParseResult::Truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<InterfaceGuid> out;
    EXPECT_EQ(ParseMsOs20DescriptorSet(c.set, out), c.expected);
    EXPECT_TRUE(out.empty());
  }
}

// Each set entry is version, total length and vendor code, then a zero byte. The capability's own
// length is patched in last, once the entries are counted: 4 + 16 + 8 = 28 bytes for one.
Bytes PlatformCap(std::initializer_list<std::array<std::uint32_t, 3>> sets) {
  Bytes cap;
  cap.u8(0).u8(0x10).u8(0x05).u8(0);
  cap.insert(cap.end(), kMsOs20PlatformUuid.begin(), kMsOs20PlatformUuid.end());
  for (const auto& s : sets) cap.u32(s[0]).u16(s[1]).u8(s[2]).u8(0);
  cap[0] = static_cast<std::uint8_t>(cap.size());
  return cap;
}

Bytes Bos(std::initializer_list<Bytes> caps) {
  Bytes body;
  for (const auto& c : caps) body.add(c);
  Bytes b;
  b.u8(5).u8(0x0F).u16(5 + body.size()).u8(static_cast<unsigned>(caps.size())).add(body);
  return b;
}

TEST(MsOs20Platform, FindsTheNewestSetBehindOtherCapabilities) {
  Bytes usb20ext;
  usb20ext.u8(7).u8(0x10).u8(0x02).u32(0);
  // The entry with the higher version, 0x0A000000, must win, and its length and vendor code must
  // come from the same entry.
  const auto info = FindMsOs20Platform(
      Bos({usb20ext, PlatformCap({{0x06030000, 0xB2, 0x21}, {0x0A000000, 0x40, 0x22}})}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->vendorCode, 0x22);
  EXPECT_EQ(info->totalLength, 0x40);

  Bytes otherPlatform = PlatformCap({{0x06030000, 0xB2, 0x21}});
  otherPlatform[4] ^= 0xFF;  // a different platform UUID
  EXPECT_FALSE(FindMsOs20Platform(Bos({otherPlatform})));
  Bytes zeroCap = Bos({PlatformCap({{0x06030000, 0xB2, 0x21}})});
  zeroCap[5] = 0;  // capability bLength 0
  EXPECT_FALSE(FindMsOs20Platform(zeroCap));
  Bytes cut = Bos({PlatformCap({{0x06030000, 0xB2, 0x21}})});
  cut.resize(cut.size() - 4);  // wTotalLength promises more than arrived
  EXPECT_FALSE(FindMsOs20Platform(cut));
}

TEST(MsOs10, OsStringAndExtendedProperties) {
  Bytes os;
  os.u8(18).u8(0x03).utf16("MSFT100", false).u8(0x42).u8(0);
  EXPECT_EQ(ParseMsOs10String(os), 0x42);
  Bytes notOs = os;
  notOs[2] = 'X';
  EXPECT_FALSE(ParseMsOs10String(notOs));
  // One byte short of the 18 the string declares, though the vendor code at offset 16 is still
  // there.
  EXPECT_FALSE(ParseMsOs10String(std::span(os).first(17)));

  // The 1.0 layout differs from Property: size, type and data length are 32-bit, which makes 14
  // fixed bytes.
  auto section = [](std::string_view name, std::string_view value, unsigned type) {
    Bytes n, d, s;
    n.utf16(name);
    d.utf16(value).u16(0);
    s.u32(14 + n.size() + d.size()).u32(type).u16(n.size()).add(n).u32(d.size()).add(d);
    return s;
  };
  Bytes props;
  const Bytes s1 = section("Label", "x", 1), s2 = section("DeviceInterfaceGUIDs", kGuidA, 7);
  props.u32(10 + s1.size() + s2.size()).u16(0x0100).u16(5).u16(2).add(s1).add(s2);
  std::vector<InterfaceGuid> out;
  ASSERT_EQ(ParseMsOs10ExtendedProperties(props, 3, out), ParseResult::Ok);
  EXPECT_THAT(out, ElementsAre(InterfaceGuid{3, std::string(kGuidA)}));

  Bytes lying = props;
  lying[10] = 0xFF;  // first section's dwSize beyond the descriptor
  // Drops the GUID from the successful parse, so the last check proves that none of the three
  // failures adds one, even where two sound sections precede the missing third.
  out.clear();
  EXPECT_EQ(ParseMsOs10ExtendedProperties(lying, 0, out), ParseResult::Malformed);
  Bytes tooMany = props;
  tooMany[8] = 3;  // wCount promises a third section
  EXPECT_EQ(ParseMsOs10ExtendedProperties(tooMany, 0, out), ParseResult::Malformed);
  EXPECT_EQ(ParseMsOs10ExtendedProperties(std::span(props).first(20), 0, out),
            ParseResult::Truncated);
  EXPECT_TRUE(out.empty());
}

TEST(MsOsText, GuidComparisonAndMultiSz) {
  EXPECT_TRUE(GuidEquals("{04a9575a-a982-4eea-8295-78549a63f322}", kApplicationInterfaceGuid));
  EXPECT_TRUE(GuidEquals("04A9575A-A982-4EEA-8295-78549A63F322", kApplicationInterfaceGuid));
  EXPECT_FALSE(GuidEquals(kGuidB, kApplicationInterfaceGuid));
  // Equal texts still do not match when they hold no GUID.
  EXPECT_FALSE(GuidEquals("{}", "{}"));

  Bytes multi;
  // The empty string does not end the list, and the string with the non-ASCII 0x20AC is left out,
  // so "B" after both is still found.
  multi.utf16("A").utf16("").u16(0x20AC).u16(0).utf16("B").u8(0x43);  // odd trailing byte
  EXPECT_THAT(SplitMultiSz(multi), ElementsAre("A", "B"));
}

}  // namespace
}  // namespace quorvel::msos
