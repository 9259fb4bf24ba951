// File names come from whatever lies in a firmware folder: any byte string yields a version whose
// parts stay within one byte each, and a name without a '.' yields 0.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "firmware/FirmwareFolders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::uint16_t version = quorvel::FirmwareVersionOfName(name);
  if (name.find('.') == std::string_view::npos && version != 0) __builtin_trap();
  return 0;
}
