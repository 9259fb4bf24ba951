/*
 * Asks an opened device which interface GUIDs its Microsoft OS descriptors announce. The 2.0 form
 * is tried first, through the BOS, and the 1.0 form, an OS string and then extended properties per
 * interface, only when that named no GUID. Every request blocks in ControlIn until it completes,
 * fails or times out, so a silent device costs several timeouts in a row. A failed step leaves the
 * list empty or shorter; only a timeout is also reported, through the caller's flag.
 */
#include "usb/LibusbMsOs.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace quorvel::usb_io {
namespace {

// The version is BCD: a 2.00 device (0x0200) is never asked for a BOS, a 2.10 one (0x0210) is.
constexpr std::uint16_t kFirstUsbWithBos = 0x0201;
constexpr std::uint8_t kVendorDeviceIn = 0xC0;     // vendor request, device recipient, IN
constexpr std::uint8_t kVendorInterfaceIn = 0xC1;  // vendor request, interface recipient, IN
constexpr std::size_t kBosHeaderLength = 5;
constexpr std::size_t kOsStringLength = 0x12;
// Windows caps MS OS feature descriptors at 4 KiB; a longer one is refused, not truncated.
constexpr std::size_t kMaxOsFeatureLength = 4096;
constexpr unsigned kDescriptorTimeoutMs = 500;

std::optional<std::vector<std::uint8_t>> ControlIn(libusb_device_handle* h, std::uint8_t type,
                                                   std::uint8_t request, std::uint16_t value,
                                                   std::uint16_t index, std::size_t length,
                                                   bool* unanswered) {
  std::vector<std::uint8_t> buffer(length);
  const int n = libusb_control_transfer(h, type, request, value, index, buffer.data(),
                                        static_cast<std::uint16_t>(length), kDescriptorTimeoutMs);
  // Only ever set, never cleared: the caller starts it at false, and one flag gathers the timeouts
  // of several requests. A stall or other error leaves it alone.
  if (n == LIBUSB_ERROR_TIMEOUT && unanswered != nullptr) *unanswered = true;
  if (n < 0) return std::nullopt;
  // A device may send less than was asked, so callers check the size before indexing.
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::vector<msos::InterfaceGuid> ReadMsOs20(libusb_device_handle* h, bool* unanswered) {
  std::vector<msos::InterfaceGuid> guids;
  const auto head = ControlIn(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                              LIBUSB_DT_BOS << 8, 0, kBosHeaderLength, unanswered);
  if (!head || head->size() < kBosHeaderLength) return guids;
  // Little-endian total length: bytes 0x21 0x00 give 33.
  const std::size_t total = (*head)[2] | ((*head)[3] << 8);
  // Reads the BOS again from its start; the maximum keeps the request at 5 bytes or more even when
  // the device announces 0.
  const auto bos = ControlIn(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                             LIBUSB_DT_BOS << 8, 0, std::max(total, kBosHeaderLength), unanswered);
  if (!bos) return guids;
  const auto info = msos::FindMsOs20Platform(*bos);
  if (!info) return guids;
  const auto set = ControlIn(h, kVendorDeviceIn, info->vendorCode, 0, msos::kMsOs20DescriptorIndex,
                             info->totalLength, unanswered);
  if (set) msos::ParseMsOs20DescriptorSet(*set, guids);
  return guids;
}

std::vector<msos::InterfaceGuid> ReadMsOs10(libusb_device_handle* h,
                                            const std::vector<int>& interfaces, bool* unanswered) {
  std::vector<msos::InterfaceGuid> guids;
  const auto os =
      ControlIn(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                (LIBUSB_DT_STRING << 8) | msos::kMsOs10StringIndex, 0, kOsStringLength, unanswered);
  const auto vendorCode = os ? msos::ParseMsOs10String(*os) : std::nullopt;
  if (!vendorCode) return guids;
  for (int number : interfaces) {
    // As Windows asks: the header first, then the length it announces.
    const auto wValue = static_cast<std::uint16_t>(number << 8);
    // The interface number sits in the high byte of wValue, so interface 2 asks with 0x0200.
    const auto head =
        ControlIn(h, kVendorInterfaceIn, *vendorCode, wValue, msos::kMsOs10ExtendedPropertiesIndex,
                  msos::kMsOs10ExtendedPropertiesHeaderLength, unanswered);
    const auto length = head ? msos::MsOs10ExtendedPropertiesLength(*head) : std::nullopt;
    // Skips this interface only; the others are still asked.
    if (!length || *length > kMaxOsFeatureLength) continue;
    const auto all = ControlIn(h, kVendorInterfaceIn, *vendorCode, wValue,
                               msos::kMsOs10ExtendedPropertiesIndex, *length, unanswered);
    if (all) msos::ParseMsOs10ExtendedProperties(*all, number, guids);
  }
  return guids;
}

}  // namespace

std::vector<msos::InterfaceGuid> ReadInterfaceGuids(libusb_device_handle* h, std::uint16_t bcdUSB,
                                                    const std::vector<int>& interfaces,
                                                    bool* unanswered) {
  std::vector<msos::InterfaceGuid> guids;
  if (bcdUSB >= kFirstUsbWithBos) guids = ReadMsOs20(h, unanswered);
  // Also runs after a 2.0 timeout, so the flag can be true although GUIDs are returned.
  if (guids.empty()) guids = ReadMsOs10(h, interfaces, unanswered);
  return guids;
}

}  // namespace quorvel::usb_io
