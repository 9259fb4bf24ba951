#include "cli/CliSession.h"

#if QUORVEL_HAVE_USB
#include "usb/LibusbBackend.h"
#endif

namespace quorvel::cli {

std::unique_ptr<UsbBackend> MakeUsbBackend(const DeviceOptions& options, std::string& error) {
#if QUORVEL_HAVE_USB
  if (!options.usbApplicationId.empty() && !ParseVidPid(options.usbApplicationId)) {
    error = "--usb-id needs the form VVVV:PPPP in hexadecimal";
    return nullptr;
  }
  if (!options.usbBootloaderId.empty() && !ParseVidPid(options.usbBootloaderId)) {
    error = "--usb-bootloader-id needs the form VVVV:PPPP in hexadecimal";
    return nullptr;
  }
  auto backend = std::make_unique<LibusbBackend>(
      LibusbSettings{options.usbApplicationId, options.usbBootloaderId});
  if (!backend->Available()) {
    error = "USB is not available on this system; use --simulate FAMILY";
    return nullptr;
  }
  return backend;
#else
  (void)options;
  error = "this build has no USB backend; use --simulate FAMILY";
  return nullptr;
#endif
}

}  // namespace quorvel::cli
