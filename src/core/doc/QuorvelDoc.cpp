#include "doc/QuorvelDoc.h"

#include "devices/DeviceCatalogue.h"

namespace quorvel {

void CQuorvelDoc::UpdateControl(int id) {
  if (controlPanel == nullptr) return;
  const DeviceRow* row = FindDeviceRow(device.deviceType);
  if (row != nullptr && row->refreshesPanel) controlPanel->RefreshControl(id);
}

void CQuorvelDoc::Invoke(Handler h, const std::uint16_t* p, int n, unsigned v) {
  switch (h) {
    case Handler::OnRecord66:
      return OnRecord66(p, n);
    case Handler::OnRecord2C:
      return OnRecord2C(p, n);
    case Handler::OnValue2C:
      return OnValue2C(v);
    case Handler::OnSwitch2C:
      return OnSwitch2C(v);
    case Handler::OnRecord2D:
      return OnRecord2D(p, n);
    case Handler::OnSwitch2D:
      return OnSwitch2D(v);
    case Handler::OnRecord2E:
      return OnRecord2E(p, n);
    case Handler::OnSwitch2E:
      return OnSwitch2E(v);
    case Handler::OnRecord36:
      return OnRecord36(p, n);
    case Handler::OnValue2F:
      return OnValue2F(v);
    case Handler::OnSwitch2F:
      return OnSwitch2F(v);
    case Handler::OnValue30:
      return OnValue30(v);
    case Handler::OnSwitch30:
      return OnSwitch30(v);
    case Handler::OnValue37:
      return OnValue37(p, n);
    case Handler::OnRecord39:
      return OnRecord39(p, n);
    case Handler::OnRecord72:
      return OnRecord72(p, n);
    case Handler::OnSwitch39:
      return OnSwitch39(v);
    case Handler::OnSwitch72:
      return OnSwitch72(v);
    case Handler::OnValue39:
      return OnValue39(v);
    case Handler::OnValue72:
      return OnValue72(v);
    case Handler::OnRecord45:
      return OnRecord45(p, n);
    case Handler::OnRecord49:
      return OnRecord49(p, n);
    case Handler::OnRecord47:
      return OnRecord47(p, n);
    case Handler::OnRecord51:
      return OnRecord51(p, n);
    case Handler::OnSwitch45:
      return OnSwitch45(v);
    case Handler::OnSwitch49:
      return OnSwitch49(v);
    case Handler::OnSwitch47:
      return OnSwitch47(v);
    case Handler::OnSwitch51:
      return OnSwitch51(v);
    case Handler::OnRecord70:
      return OnRecord70(p, n);
    case Handler::OnRecord65:
      return OnRecord65(p, n);
    case Handler::OnSwitch65:
      return OnSwitch65(v);
    case Handler::OnRecord53:
      return OnRecord53(p, n);
    case Handler::OnRecord55:
      return OnRecord55(p, n);
    case Handler::OnRecord59:
      return OnRecord59(p, n);
    case Handler::OnRecord57:
      return OnRecord57(p, n);
    case Handler::OnRecord63:
      return OnRecord63(p, n);
    case Handler::OnRecord61:
      return OnRecord61(p, n);
    case Handler::OnRecord67:
      return OnRecord67(p, n);
  }
}

}  // namespace quorvel
