#include <ostream>
#include <string>

#include "cli/CliSession.h"
#include "devices/DeviceCatalogue.h"
#include "doc/QuorvelDoc.h"
#include "panels/PanelCommon.h"
#include "protocol/MessageCatalogue.h"

namespace quorvel::cli {
namespace {

constexpr std::uint64_t kAnswerWaitMs = 1500;

bool HasFrontEnd(std::uint16_t type) {
  return type == device_type::kVOQ || type == device_type::kVOQLight;
}

}  // namespace

int RunInfo(CliSession& session, std::ostream& out, std::ostream& err) {
  CQuorvelDoc& doc = *session.document();
  const bool frontEnd = HasFrontEnd(doc.device.deviceType);
  session.link().Send(HeaderWord0(2, msg::kIdentification), HeaderWord1(MessageKind::Record, 1));
  if (frontEnd)
    session.link().Send(HeaderWord0(2, msg::kFrontEnd), HeaderWord1(MessageKind::Record, 0));
  const std::uint64_t start = session.clock().NowMs();
  const DeviceInfo unanswered;
  while (session.clock().NowMs() - start < kAnswerWaitMs) {
    session.Pump(10);
    const bool haveId = doc.device.controllerId != unanswered.controllerId;
    const bool haveFrontEnd = !frontEnd || doc.frontEnd.deviceType != unanswered.deviceType;
    if ((haveId && haveFrontEnd) || session.deviceLost()) break;
  }
  if (session.deviceLost()) {
    err << "quorvelctl: device gone\n";
    return 1;
  }
  const DeviceInfo& d = doc.device;
  out << "Device:        " << DeviceTypeName(d.deviceType) << "\n"
      << "SW Version:    " << FormatVersion(d.softwareVersion) << "\n"
      << "HW Version:    " << FormatVersion(d.hardwareVersion) << "\n"
      << "Serial no.:    " << d.serialNumber << "\n"
      << "Controller ID: " << FormatControllerId(d.controllerId) << "\n";
  if (frontEnd) {
    const DeviceInfo& f = doc.frontEnd;
    if (f.deviceType == unanswered.deviceType) {
      out << "Front end:     (no answer)\n";
    } else {
      out << "Front end:     " << DeviceTypeName(f.deviceType) << "\n"
          << "  SW Version:  " << FormatVersion(f.softwareVersion) << "\n"
          << "  HW Version:  " << FormatVersion(f.hardwareVersion) << "\n"
          << "  Serial no.:  " << f.serialNumber << "\n";
    }
  }
  return 0;
}

}  // namespace quorvel::cli
