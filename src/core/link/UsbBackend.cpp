/*
 * Maps each USB result to a short fixed phrase; the strings are literals, so callers never free
 * them.
 */
#include "link/UsbBackend.h"

namespace quorvel {

const char* ToString(UsbResult r) {
  switch (r) {
    case UsbResult::Ok:
      return "ok";
    case UsbResult::Timeout:
      return "timeout";
    case UsbResult::DeviceGone:
      return "device gone";
    case UsbResult::Stall:
      return "stall";
    case UsbResult::Io:
      return "I/O error";
    case UsbResult::NotSupported:
      return "not supported";
    case UsbResult::AccessDenied:
      return "access denied";
    case UsbResult::Busy:
      return "busy";
    case UsbResult::NotFound:
      return "not found";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown";
}

}  // namespace quorvel
