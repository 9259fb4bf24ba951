/*
 * Walks length-prefixed descriptors in a caller's buffer and collects the interface GUIDs found in
 * their registry properties. For 2.0, FindMsOs20Platform picks the set to request and
 * ParseMsOs20DescriptorSet reads it; for 1.0, the string yields a vendor code, the header a
 * length, and ParseMsOs10ExtendedProperties the GUIDs. Both parsers share IsGuidProperty and
 * AddGuids, and they append to the caller's vector only after the whole input has passed, so a
 * failure leaves it as it was. The functions keep no state between calls.
 */
#include "link/MsOsDescriptors.h"

#include <algorithm>
#include <cctype>

namespace quorvel::msos {
namespace {

// BOS and device capability descriptors (USB 3.2 9.6.2).
constexpr std::uint8_t kBosType = 0x0F;
constexpr std::uint8_t kDeviceCapabilityType = 0x10;
constexpr std::uint8_t kPlatformCapability = 0x05;
constexpr std::size_t kBosHeaderLength = 5;
constexpr std::size_t kCapabilityHeaderLength = 3;
constexpr std::size_t kPlatformUuidOffset = 4;
// 4 + 16 = 20: the set entries follow the UUID, so a capability with one 8-byte entry is 28 bytes
// long and one with two is 36.
constexpr std::size_t kPlatformDataOffset = kPlatformUuidOffset + kMsOs20PlatformUuid.size();
constexpr std::size_t kSetInfoLength = 8;

// MS OS 2.0 descriptor set.
constexpr std::uint16_t kSetHeader = 0x00;
constexpr std::uint16_t kConfigurationSubset = 0x01;
constexpr std::uint16_t kFunctionSubset = 0x02;
constexpr std::uint16_t kRegistryProperty = 0x04;
constexpr std::size_t kSetHeaderLength = 10;
constexpr std::size_t kSubsetHeaderLength = 8;
constexpr std::size_t kDescriptorHeaderLength = 4;  // wLength, wDescriptorType
constexpr std::size_t kRegistryFixedLength = 10;    // header, type, name length, data length

// Registry value types a GUID list may be written in.
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegMultiSz = 7;

// MS OS 1.0.
constexpr std::uint8_t kStringType = 0x03;
constexpr std::size_t kOsStringLength = 18;
constexpr std::size_t kOsSignatureOffset = 2;
constexpr std::size_t kOsVendorCodeOffset = 16;
constexpr std::string_view kOsSignature = "MSFT100";
constexpr std::uint16_t kExtendedPropertiesVersion = 0x0100;
constexpr std::size_t kPropertySectionFixedLength = 14;  // dwSize, type, name length, data length

constexpr std::string_view kGuidsName = "DeviceInterfaceGUIDs";
constexpr std::string_view kGuidName = "DeviceInterfaceGUID";

// Does no bounds check: the caller must already know that at + 2 bytes exist (at + 4 for Le32).
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The name is cut at its first NUL, so it matches whether or not its length counts the terminator.
// A name with non-ASCII characters never matches.
bool IsGuidProperty(std::span<const std::uint8_t> name, std::uint32_t dataType) {
  if (dataType != kRegSz && dataType != kRegExpandSz && dataType != kRegMultiSz) return false;
  const auto text = Utf16LeToAscii(name);
  return text && (EqualsNoCase(*text, kGuidsName) || EqualsNoCase(*text, kGuidName));
}

void AddGuids(std::span<const std::uint8_t> data, int firstInterface,
              std::vector<InterfaceGuid>& out) {
  for (auto& g : SplitMultiSz(data)) out.push_back({firstInterface, std::move(g)});
}

// Trims whitespace first, so braces are found even with blanks around them; a lone brace stays,
// since only a matching pair is removed.
std::string_view StripBraces(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

// Walks the capabilities by their own length bytes, skipping those of another type or UUID. A bad
// length ends the walk, but entries found before it still count.
std::optional<MsOs20SetInfo> FindMsOs20Platform(std::span<const std::uint8_t> bos) {
  if (bos.size() < kBosHeaderLength || bos[0] < kBosHeaderLength || bos[1] != kBosType)
    return std::nullopt;
  // The smaller of the declared and the received size bounds the walk, so a BOS fetched only in
  // part is read as far as it goes.
  const std::size_t end = std::min<std::size_t>(Le16(bos, 2), bos.size());
  std::optional<MsOs20SetInfo> best;
  for (std::size_t at = bos[0]; at + kCapabilityHeaderLength <= end;) {
    const std::size_t length = bos[at];
    if (length < kCapabilityHeaderLength || at + length > end) break;  // would loop or overrun
    const auto cap = bos.subspan(at, length);
    at += length;
    if (cap[1] != kDeviceCapabilityType || cap[2] != kPlatformCapability ||
        cap.size() < kPlatformDataOffset ||
        !std::equal(kMsOs20PlatformUuid.begin(), kMsOs20PlatformUuid.end(),
                    cap.begin() + kPlatformUuidOffset))
      continue;
    for (std::size_t i = kPlatformDataOffset; i + kSetInfoLength <= cap.size();
         i += kSetInfoLength) {
      const MsOs20SetInfo info{Le32(cap, i), Le16(cap, i + 4), cap[i + 6], cap[i + 7]};
      // An entry announcing less than a set header could not be parsed later, so it must not win
      // over a usable one.
      if (info.totalLength < kSetHeaderLength) continue;
      // The strict comparison keeps the first of two entries with the same Windows version.
      if (!best || info.windowsVersion > best->windowsVersion) best = info;
    }
  }
  return best;
}

// Reads the nested subsets in one flat pass: a subset header advances 'at' by just its own 8
// bytes, so its contents come up as the next descriptors, while configurationEnd and functionEnd
// remember the scope they fall in.
ParseResult ParseMsOs20DescriptorSet(std::span<const std::uint8_t> set,
                                     std::vector<InterfaceGuid>& out) {
  if (set.size() < kSetHeaderLength) return ParseResult::Truncated;
  if (Le16(set, 0) != kSetHeaderLength || Le16(set, 2) != kSetHeader) return ParseResult::Malformed;
  const std::size_t total = Le16(set, 8);
  if (total < kSetHeaderLength) return ParseResult::Malformed;
  if (total > set.size()) return ParseResult::Truncated;

  std::vector<InterfaceGuid> found;
  std::size_t configurationEnd = total;  // a subset ends where its wTotalLength says
  std::size_t functionEnd = 0;
  int function = kWholeDevice;
  for (std::size_t at = kSetHeaderLength; at < total;) {
    // Past the end of a function subset, properties belong to the whole device again, until
    // another function subset opens.
    if (at >= functionEnd) function = kWholeDevice;
    if (at >= configurationEnd) configurationEnd = total;
    if (at + kDescriptorHeaderLength > total) return ParseResult::Malformed;
    const std::size_t length = Le16(set, at);
    const std::uint16_t type = Le16(set, at + 2);
    if (length < kDescriptorHeaderLength || at + length > total) return ParseResult::Malformed;
    const auto d = set.subspan(at, length);
    switch (type) {
      case kConfigurationSubset:
      case kFunctionSubset: {
        if (length != kSubsetHeaderLength) return ParseResult::Malformed;
        // The subset's length counts from its own header: one at offset 10 with length 160 ends at
        // 170. It must cover at least that header and stay inside its enclosing scope.
        const std::size_t subsetEnd = at + Le16(d, 6);
        const std::size_t enclosing =
            type == kConfigurationSubset ? total : std::min(configurationEnd, total);
        if (subsetEnd < at + kSubsetHeaderLength || subsetEnd > enclosing)
          return ParseResult::Malformed;
        if (type == kConfigurationSubset) {
          configurationEnd = subsetEnd;
          // A new configuration also ends any function scope, so its direct properties are not
          // credited to an earlier interface.
          functionEnd = 0;
          function = kWholeDevice;
        } else {
          functionEnd = subsetEnd;
          function = d[4];
        }
        break;
      }
      case kRegistryProperty: {
        if (length < kRegistryFixedLength) return ParseResult::Malformed;
        const std::uint16_t dataType = Le16(d, 4);
        const std::size_t nameLength = Le16(d, 6);
        // The data length sits right after the variable-size name, so the name has to fit before
        // it can be read. With a 42-byte name, the data length is at 50 and the data starts at 52.
        if (8 + nameLength + 2 > length) return ParseResult::Malformed;
        const std::size_t dataLength = Le16(d, 8 + nameLength);
        const std::size_t dataAt = 8 + nameLength + 2;
        if (dataAt + dataLength > length) return ParseResult::Malformed;
        if (IsGuidProperty(d.subspan(8, nameLength), dataType))
          AddGuids(d.subspan(dataAt, dataLength), function, found);
        break;
      }
      default:
        break;  // compatible ID, model ID, ... carry no GUID
    }
    at += length;
  }
  out.insert(out.end(), found.begin(), found.end());
  return ParseResult::Ok;
}

// The signature is compared as UTF-16LE, each ASCII character followed by a zero byte: 7
// characters from offset 2 fill bytes 2 to 15, and the vendor code follows at 16.
std::optional<std::uint8_t> ParseMsOs10String(std::span<const std::uint8_t> descriptor) {
  if (descriptor.size() < kOsStringLength || descriptor[0] < kOsStringLength ||
      descriptor[1] != kStringType)
    return std::nullopt;
  for (std::size_t i = 0; i < kOsSignature.size(); ++i) {
    const std::size_t at = kOsSignatureOffset + 2 * i;
    if (descriptor[at] != static_cast<std::uint8_t>(kOsSignature[i]) || descriptor[at + 1] != 0)
      return std::nullopt;
  }
  return descriptor[kOsVendorCodeOffset];
}

// Needs just the first 10 bytes, so the full size can be learned before the rest is fetched. A
// length below the header's own is refused, which lets the parser read the section count from the
// part it cuts off.
std::optional<std::uint32_t> MsOs10ExtendedPropertiesLength(std::span<const std::uint8_t> header) {
  if (header.size() < kMsOs10ExtendedPropertiesHeaderLength) return std::nullopt;
  if (Le16(header, 4) != kExtendedPropertiesVersion ||
      Le16(header, 6) != kMsOs10ExtendedPropertiesIndex)
    return std::nullopt;
  const std::uint32_t length = Le32(header, 0);
  if (length < kMsOs10ExtendedPropertiesHeaderLength) return std::nullopt;
  return length;
}

ParseResult ParseMsOs10ExtendedProperties(std::span<const std::uint8_t> descriptor,
                                          int interfaceNumber, std::vector<InterfaceGuid>& out) {
  const auto declared = MsOs10ExtendedPropertiesLength(descriptor);
  if (!declared) {
    // Both cases yield no length; the size tells a short buffer from a wrong header.
    return descriptor.size() < kMsOs10ExtendedPropertiesHeaderLength ? ParseResult::Truncated
                                                                     : ParseResult::Malformed;
  }
  if (*declared > descriptor.size()) return ParseResult::Truncated;
  const auto d = descriptor.first(*declared);
  const unsigned count = Le16(d, 8);
  std::vector<InterfaceGuid> found;
  std::size_t at = kMsOs10ExtendedPropertiesHeaderLength;
  for (unsigned section = 0; section < count; ++section) {
    if (at + kPropertySectionFixedLength > d.size()) return ParseResult::Malformed;
    const std::size_t size = Le32(d, at);
    // Comparing with the remaining bytes avoids adding a device-supplied 32-bit size to 'at'. The
    // check above ensures that at least 14 bytes remain, so the subtraction cannot wrap.
    if (size < kPropertySectionFixedLength || size > d.size() - at) return ParseResult::Malformed;
    const auto s = d.subspan(at, size);
    const std::uint32_t dataType = Le32(s, 4);
    const std::size_t nameLength = Le16(s, 8);
    // Unlike in 2.0, the data length takes four bytes: a 42-byte name puts it at 52 and the data
    // at 56.
    if (10 + nameLength + 4 > size) return ParseResult::Malformed;
    const std::size_t dataLength = Le32(s, 10 + nameLength);
    const std::size_t dataAt = 10 + nameLength + 4;
    if (dataLength > size - dataAt) return ParseResult::Malformed;
    if (IsGuidProperty(s.subspan(10, nameLength), dataType))
      AddGuids(s.subspan(dataAt, dataLength), interfaceNumber, found);
    at += size;
  }
  out.insert(out.end(), found.begin(), found.end());
  return ParseResult::Ok;
}

// An empty text equals nothing, not even another empty one, and "{}" counts as empty once
// stripped.
bool GuidEquals(std::string_view a, std::string_view b) {
  a = StripBraces(a);
  b = StripBraces(b);
  return !a.empty() && EqualsNoCase(a, b);
}

// An odd last byte is ignored. Characters after the first NUL are not looked at, so they cannot
// make the conversion fail.
std::optional<std::string> Utf16LeToAscii(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned c = bytes[i] | (bytes[i + 1] << 8);
    if (c == 0) break;
    if (c > 0x7F) return std::nullopt;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

std::vector<std::string> SplitMultiSz(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> strings;
  std::string current;
  bool ascii = true;
  // Ends one string and resets the ASCII flag, so a rejected string does not affect the next.
  // Empty strings, such as the one made by the closing double NUL, add nothing.
  auto finish = [&] {
    if (ascii && !current.empty()) strings.push_back(current);
    current.clear();
    ascii = true;
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned c = bytes[i] | (bytes[i + 1] << 8);
    if (c == 0) {
      finish();
    } else if (c > 0x7F) {
      ascii = false;  // not a GUID text: drop this string only
    } else {
      current.push_back(static_cast<char>(c));
    }
  }
  // Keeps a last string that has no terminating NUL.
  finish();
  return strings;
}

}  // namespace quorvel::msos
