#include <cstdio>
#include <ostream>
#include <string>

#include "cli/CliSession.h"
#include "doc/DeviceTypeName.h"
#include "doc/QuorvelDoc.h"
#include "link/MessageCatalogue.h"

namespace quorvel::cli {
namespace {

constexpr std::uint64_t kAnswerWaitMs = 1500;

std::string Version(std::uint16_t v) {
  return std::to_string(v >> 8) + "." + std::to_string(v & 0xFF);
}

std::string ControllerIdText(const DeviceInfo& info) {
  std::string text;
  char part[8];
  for (std::size_t i = 0; i < info.controllerId.size(); ++i) {
    const bool last = i + 1 == info.controllerId.size();
    std::snprintf(part, sizeof part, last ? "%2X" : "%02X.", info.controllerId[i]);
    text += part;
  }
  return text;
}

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
      << "SW Version:    " << Version(d.softwareVersion) << "\n"
      << "HW Version:    " << Version(d.hardwareVersion) << "\n"
      << "Serial no.:    " << d.serialNumber << "\n"
      << "Controller ID: " << ControllerIdText(d) << "\n";
  if (frontEnd) {
    const DeviceInfo& f = doc.frontEnd;
    if (f.deviceType == unanswered.deviceType) {
      out << "Front end:     (no answer)\n";
    } else {
      out << "Front end:     " << DeviceTypeName(f.deviceType) << "\n"
          << "  SW Version:  " << Version(f.softwareVersion) << "\n"
          << "  HW Version:  " << Version(f.hardwareVersion) << "\n"
          << "  Serial no.:  " << f.serialNumber << "\n";
    }
  }
  return 0;
}

}  // namespace quorvel::cli
