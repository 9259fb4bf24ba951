// The fallback USB match of the settings, UsbApplicationId and UsbBootloaderId ("vvvv:pppp"), read
// the same way by the GUI and quorvelctl. A value that is not of that form is not used, and is
// named so that the user learns why a device is not found.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

struct DamagedSetting {
  std::string key;    // e.g. "UsbApplicationId"
  std::string value;  // the text found
};

struct UsbIdSettings {
  std::string applicationId;  // "" when unset or damaged
  std::string bootloaderId;
  std::vector<DamagedSetting> damaged;  // in the order application, bootloader
};

// Reads both settings from "Settings" (nothing is created).
UsbIdSettings ReadUsbIdSettings();
// The same from the given texts (as read), for callers that have them already.
UsbIdSettings CheckUsbIdSettings(const std::string& applicationId, const std::string& bootloaderId);

// One line for the status bar (German, as the rest of it) and one for quorvelctl's standard error.
std::string DamagedUsbIdStatusText(const DamagedSetting& setting);
std::string DamagedUsbIdErrorText(const DamagedSetting& setting);

}  // namespace quorvel
