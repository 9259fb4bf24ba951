// The view style and the panel dialog the next device window gets. Held by the application and
// touched only on the user-interface thread.
#pragma once

#include <cstdint>

#include "devices/DeviceCatalogue.h"

namespace quorvel {

struct SessionState {
  int viewStyle = 1;
  int panelDialogId = 310;

  // A device told its type: its window gets the catalogue's panel dialog for the view style in
  // force; a type without a window keeps the current one.
  void DeviceTypeIdentified(std::uint16_t type) {
    panelDialogId = PanelDialogFor(type, viewStyle, panelDialogId);
  }
};

}  // namespace quorvel
