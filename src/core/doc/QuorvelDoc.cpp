/*
 * Passes messages inward to the family's Bound and refreshes outward to the panel, blanking
 * whichever of payload or value the handler does not take.
 */
#include "doc/QuorvelDoc.h"

#include "devices/DeviceCatalogue.h"

namespace quorvel {

void CQuorvelDoc::UpdateControl(int id) {
  if (controlPanel == nullptr) return;
  const DeviceRow* row = FindDeviceRow(device.deviceType);
  if (row != nullptr && row->refreshesPanel) controlPanel->RefreshControl(id);
}

void CQuorvelDoc::Invoke(Handler h, const std::uint16_t* p, int n, unsigned v) {
  if (HandlerTakesPayload(h)) {
    Bound(h, p, n, 0);
  } else {
    Bound(h, nullptr, 0, v);
  }
}

}  // namespace quorvel
