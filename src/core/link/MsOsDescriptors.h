// The Microsoft OS descriptors through which a WinUSB-style device names its device interface
// GUIDs: 2.0 (a BOS platform capability pointing at a descriptor set) and 1.0 (string 0xEE and the
// extended properties descriptor). Everything here reads bytes a device sent, so every length is
// checked against the buffer before use. No USB access: LibusbBackend fetches the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::msos {

// Where a GUID applies: one interface (a function subset or an MS OS 1.0 interface request) or the
// whole device (a descriptor set without function subsets: a single-function device).
inline constexpr int kWholeDevice = -1;

struct InterfaceGuid {
  int firstInterface = kWholeDevice;
  std::string guid;  // as the device wrote it, e.g. "{04A9575A-...}"
  bool operator==(const InterfaceGuid&) const = default;
};

enum class ParseResult { Ok, Truncated, Malformed };

// --- MS OS 2.0 ---

// Platform capability UUID D8DD60DF-4589-4CC7-9CD2-659D9E648A9F in its wire byte order.
inline constexpr std::array<std::uint8_t, 16> kMsOs20PlatformUuid = {
    0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
// wIndex of the vendor request that returns the descriptor set.
inline constexpr std::uint16_t kMsOs20DescriptorIndex = 7;

struct MsOs20SetInfo {
  std::uint32_t windowsVersion = 0;
  std::uint16_t totalLength = 0;
  std::uint8_t vendorCode = 0;
  std::uint8_t altEnumCode = 0;
};

// The descriptor set to ask for, from a whole BOS descriptor: of several set entries, the one for
// the newest Windows version. Nothing when the BOS has no MS OS 2.0 platform capability.
std::optional<MsOs20SetInfo> FindMsOs20Platform(std::span<const std::uint8_t> bos);

// The GUIDs the set's "DeviceInterfaceGUIDs" (REG_MULTI_SZ) and "DeviceInterfaceGUID" (REG_SZ)
// registry properties name, with the interface their function subset starts at. A malformed set is
// rejected whole, as Windows does.
ParseResult ParseMsOs20DescriptorSet(std::span<const std::uint8_t> set,
                                     std::vector<InterfaceGuid>& out);

// --- MS OS 1.0 ---

inline constexpr std::uint8_t kMsOs10StringIndex = 0xEE;
// wIndex of the extended properties request; its header is 10 bytes (dwLength first).
inline constexpr std::uint16_t kMsOs10ExtendedPropertiesIndex = 5;
inline constexpr std::size_t kMsOs10ExtendedPropertiesHeaderLength = 10;

// The vendor code of an OS string descriptor ("MSFT100"), or nothing.
std::optional<std::uint8_t> ParseMsOs10String(std::span<const std::uint8_t> descriptor);
// dwLength of an extended properties header, or nothing when it is not one.
std::optional<std::uint32_t> MsOs10ExtendedPropertiesLength(std::span<const std::uint8_t> header);
// The GUIDs of an extended properties descriptor requested for 'interfaceNumber'.
ParseResult ParseMsOs10ExtendedProperties(std::span<const std::uint8_t> descriptor,
                                          int interfaceNumber, std::vector<InterfaceGuid>& out);

// --- shared ---

// GUID texts compared as Windows does: case-insensitive, braces optional.
bool GuidEquals(std::string_view a, std::string_view b);
// UTF-16LE text (up to the first NUL) narrowed to ASCII; nothing if it holds other characters.
std::optional<std::string> Utf16LeToAscii(std::span<const std::uint8_t> bytes);
// Splits a REG_SZ / REG_MULTI_SZ value in UTF-16LE into its strings (empty ones dropped).
std::vector<std::string> SplitMultiSz(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::msos
