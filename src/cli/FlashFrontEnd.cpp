// quorvelctl flash --frontend: the front end's firmware through the main controller's bridge, in
// the update dialog's sequence without the dialog. The device stays connected in application mode;
// a worker runs the programmer while this thread shows its record counter, as the dialog's timer
// does.
#include <unistd.h>

#include <iostream>
#include <ostream>
#include <string>

#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "cli/FirmwareCli.h"
#include "devices/DeviceCatalogue.h"
#include "doc/DeviceInfo.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/STM32UARTBootloader.h"
#include "panels/PanelCommon.h"
#include "protocol/MessageCatalogue.h"

namespace quorvel::cli {
namespace {

constexpr std::uint64_t kConnectWaitMs = 3000;
constexpr std::uint64_t kProgressPeriodMs = 100;  // the dialog's timer
constexpr std::uint64_t kAnswerWaitMs = 1500;

// Device types whose update dialog offers a front-end row.
bool HasFrontEnd(std::uint16_t type) {
  return type == device_type::kVOQ || type == device_type::kVOQLight ||
         type == device_type::kVOQAtmos || type == device_type::kUnknown7;
}

}  // namespace

int RunFlashFrontEnd(const DeviceOptions& options, const std::string& path, std::ostream& out,
                     std::ostream& err) {
  // Checked before any device traffic: a damaged file must not reach the device at all.
  const HexImage image = CheckHexFile(path);
  if (!image.ok()) return Fail(err, DamageText(path, image), exit_code::kDataError);

  std::string error;
  int code = exit_code::kNoDevice;
  std::unique_ptr<CliSession> session = CliSession::Create(options, error, code);
  if (!session) return Fail(err, error, code);
  if (!session->Connect(kConnectWaitMs, error)) return Fail(err, error, exit_code::kNoDevice);
  CUsbLink& link = session->link();
  const std::uint16_t type = session->document()->device.deviceType;
  if (!HasFrontEnd(type))
    return Fail(err, "the " + std::string(DeviceTypeName(type)) + " has no front end",
                exit_code::kUsage);

  CSTM32UARTBootloader boot(link, session->clock());
  boot.SetFirmwarePath(path);
  out << "Starting the front end's bootloader\n";
  BeginFrontEndUpdate(link, boot);

  const int lines = CHexFile::CountLines(path);
  CFirmwareUpdateRun run(boot, std::uint8_t(LinkState::Application), lines);
  run.Start();
  {
    const bool tty = &out == &std::cout && ::isatty(STDOUT_FILENO);
    std::unique_ptr<CliProgress> bar;
    UpdateState shown = UpdateState::Connecting;
    for (;;) {
      const UpdateState now = run.State();
      if (now != shown && (now == UpdateState::Programming || now == UpdateState::Verifying)) {
        if (bar) bar->SetPos(lines);  // the stage before it ended well
        bar.reset();
        bar = std::make_unique<CliProgress>(
            out, tty, now == UpdateState::Programming ? "Programming" : "Verifying  ");
        bar->SetRange(0, lines);
        shown = now;
      }
      if (IsFinal(now)) break;
      if (bar) bar->SetPos(boot.RecordCounter());
      session->clock().SleepMs(kProgressPeriodMs);
    }
    if (bar && run.State() == UpdateState::Done) bar->SetPos(lines);
  }
  run.Join();
  EndUpdate(link, run.State());

  const int failed = session->deviceLost() ? exit_code::kNoDevice : exit_code::kFailed;
  switch (run.State()) {
    case UpdateState::ConnectFailed:
      return Fail(err, "the front end's bootloader could not be started: " + boot.LastDetail(),
                  failed);
    case UpdateState::ProgramFailed:
      return Fail(err, "programming failed: " + boot.LastDetail(), failed);
    case UpdateState::VerifyFailed:
      return Fail(err, "verification failed: " + boot.LastDetail(), failed);
    default:
      break;
  }
  out << "Verified " << image.dataBytes() << " bytes\n";

  // The main controller comes back as a new connection, as after an update from the dialog.
  if (!session->Connect(kConnectWaitMs, error)) {
    return Fail(err, "programmed and verified, but the device did not come back: " + error,
                exit_code::kNoDevice);
  }
  CQuorvelDoc& doc = *session->document();
  const DeviceInfo unanswered;
  link.Send(HeaderWord0(2, msg::kFrontEnd), HeaderWord1(MessageKind::Record, 0));
  const std::uint64_t start = session->clock().NowMs();
  while (doc.frontEnd.deviceType == unanswered.deviceType && !session->deviceLost() &&
         session->clock().NowMs() - start < kAnswerWaitMs)
    session->Pump(10);
  if (doc.frontEnd.deviceType == unanswered.deviceType) {
    out << "Front end SW Version: (no answer)\n";
  } else {
    out << "Front end SW Version: " << FormatVersion(doc.frontEnd.softwareVersion) << "\n";
  }
  return 0;
}

}  // namespace quorvel::cli
