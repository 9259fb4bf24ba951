// The Microsoft OS descriptor probe: asks a device which interface GUIDs its MS OS 2.0 descriptor
// set (through the BOS) or its MS OS 1.0 extended properties name. A device that is not ours may
// answer slowly or never: every request has its own timeout.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <vector>

#include "link/MsOsDescriptors.h"

namespace quorvel::usb_io {

// The GUIDs the device names: MS OS 2.0 first (only a device of USB 2.01 or later may have a BOS;
// older ones can choke on the request), else MS OS 1.0 for each of 'interfaces'. Empty when it
// names none or did not answer. 'unanswered' (when given) is set when a request timed out: the
// device said nothing, which is not the same as saying "no".
std::vector<msos::InterfaceGuid> ReadInterfaceGuids(libusb_device_handle* h, std::uint16_t bcdUSB,
                                                    const std::vector<int>& interfaces,
                                                    bool* unanswered = nullptr);

}  // namespace quorvel::usb_io
