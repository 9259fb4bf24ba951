#include <ostream>

#include "cli/CliSession.h"

#if QUORVEL_HAVE_USB
#include "usb/LibusbBackend.h"
#endif
#if QUORVEL_HAVE_SETTINGS
#include "settings/SettingsKeys.h"
#include "settings/UsbIdSettings.h"
#endif

namespace quorvel::cli {

void ApplyUsbIdSettings(DeviceOptions& options, std::ostream& err) {
#if QUORVEL_HAVE_SETTINGS
  const UsbIdSettings stored = ReadUsbIdSettings();
  for (const DamagedSetting& d : stored.damaged) {
    const bool overridden = d.key == settings::kUsbApplicationId ? !options.usbApplicationId.empty()
                                                                 : !options.usbBootloaderId.empty();
    if (!overridden) err << "quorvelctl: " << DamagedUsbIdErrorText(d) << "\n";
  }
  if (options.usbApplicationId.empty()) options.usbApplicationId = stored.applicationId;
  if (options.usbBootloaderId.empty()) options.usbBootloaderId = stored.bootloaderId;
#else
  (void)options;
  (void)err;
#endif
}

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
