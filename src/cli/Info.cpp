/*
 * Asks a connected device to identify itself and prints the result as text or as one JSON object.
 * RunInfo sends its requests over the session's link, then pumps the session until the answers
 * show up in the document or the time runs out. The document is the shared state: an answer is
 * recognised by a field that differs from a default DeviceInfo. A lost device is an error, but a
 * missing answer is not, and whatever the document then holds is printed.
 */
#include <ostream>
#include <string>

#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "devices/DeviceCatalogue.h"
#include "doc/QuorvelDoc.h"
#include "panels/PanelCommon.h"
#include "protocol/MessageCatalogue.h"

namespace quorvel::cli {
namespace {

// One limit for both answers together, not for each.
constexpr std::uint64_t kAnswerWaitMs = 1500;

}  // namespace

int RunInfo(CliSession& session, bool json, std::ostream& out, std::ostream& err) {
  CQuorvelDoc& doc = *session.document();
  const bool frontEnd = HasFrontEnd(doc.device.deviceType);
  session.link().Send(HeaderWord0(2, msg::kIdentification), HeaderWord1(MessageKind::Record, 1));
  if (frontEnd)
    session.link().Send(HeaderWord0(2, msg::kFrontEnd), HeaderWord1(MessageKind::Record, 0));
  const std::uint64_t start = session.clock().NowMs();
  // Stands for "nothing received yet"; a field that equals its default counts as unanswered.
  const DeviceInfo unanswered;
  while (session.clock().NowMs() - start < kAnswerWaitMs) {
    session.Pump(10);
    const bool haveId = doc.device.controllerId != unanswered.controllerId;
    // A device without a front end counts as answered here, or the loop would run its full time
    // for nothing.
    const bool haveFrontEnd = !frontEnd || doc.frontEnd.deviceType != unanswered.deviceType;
    if ((haveId && haveFrontEnd) || session.deviceLost()) break;
  }
  // Tested before any output, so a device lost in the same pass as its last answer still ends as
  // an error.
  if (session.deviceLost()) return Fail(err, "device gone", exit_code::kNoDevice);
  const DeviceInfo& d = doc.device;
  if (json) {
    JsonObject o;
    o.Add("device", DeviceTypeName(d.deviceType))
        .Add("sw_version", FormatVersion(d.softwareVersion))
        .Add("hw_version", FormatVersion(d.hardwareVersion))
        .Add("serial", std::uint64_t(d.serialNumber))
        .Add("controller_id", FormatControllerId(d.controllerId));
    // The key front_end has three outcomes: an object when it answered, null when it stayed
    // silent, and no key at all for a device type without one.
    if (frontEnd && doc.frontEnd.deviceType != unanswered.deviceType) {
      const DeviceInfo& f = doc.frontEnd;
      o.AddRaw("front_end", JsonObject()
                                .Add("device", DeviceTypeName(f.deviceType))
                                .Add("sw_version", FormatVersion(f.softwareVersion))
                                .Add("hw_version", FormatVersion(f.hardwareVersion))
                                .Add("serial", std::uint64_t(f.serialNumber))
                                .Text());
    } else if (frontEnd) {
      o.AddNull("front_end");
    }
    out << o.Text() << "\n";
    return exit_code::kOk;
  }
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
