/*
 * Drives a bootloader through connecting, erasing, programming and verifying on a worker thread,
 * and turns the outcome into progress figures and failure sentences. The worker publishes its
 * state and the time of each step through atomics, which Progress and StepMs read from the owner's
 * thread without a lock. Handing the link over comes before the run, and EndUpdate follows once
 * the worker has ended. The final state then decides in which modes the device is looked for.
 */
#include "firmware/FirmwareUpdate.h"

#include <algorithm>

#include "firmware/STM32UARTBootloader.h"
#include "link/UsbLink.h"
#include "protocol/MessageCatalogue.h"
#include "time/Clock.h"

namespace quorvel {

void UpdateWorker(CBootloaderInterface& programmer, std::uint8_t connectMode,
                  std::atomic<UpdateState>& state, UpdateMarks* marks) {
  const auto mark = [marks](int step) {
    if (marks) (*marks)[std::size_t(step)].store(SteadyClock::Instance().NowMs());
  };
  state.store(UpdateState::Connecting, std::memory_order_release);
  if (!programmer.Connect(connectMode)) {
    state.store(UpdateState::ConnectFailed, std::memory_order_release);
    return;
  }
  // Each mark is stored before the state that follows it, so a watcher that sees Erasing also
  // finds the time at which erasing began.
  mark(0);
  state.store(UpdateState::Erasing, std::memory_order_release);
  if (!programmer.Erase()) {
    state.store(UpdateState::ProgramFailed, std::memory_order_release);
    return;
  }
  mark(1);
  state.store(UpdateState::Programming, std::memory_order_release);
  if (!programmer.Program()) {
    state.store(UpdateState::ProgramFailed, std::memory_order_release);
    return;
  }
  mark(2);
  state.store(UpdateState::Verifying, std::memory_order_release);
  if (!programmer.Verify()) {
    state.store(UpdateState::VerifyFailed, std::memory_order_release);
    return;
  }
  mark(3);
  // Leave comes before Done is published: whoever sees Done may take the bootloader as already
  // told to leave.
  programmer.Leave();
  state.store(UpdateState::Done, std::memory_order_release);
}

namespace {

const char* TargetName(bool frontEnd) {
  return frontEnd ? "front end" : "main controller";
}

// The high byte is the major number and the low byte the minor one: 526 (0x020E) becomes "2.14".
std::string Version(std::uint16_t v) {
  return std::to_string(v >> 8) + "." + std::to_string(v & 0xFF);
}

}  // namespace

std::string RunFailureText(UpdateState final, bool frontEnd,
                           const CBootloaderInterface& programmer) {
  std::string text;
  switch (final) {
    case UpdateState::ConnectFailed:
      text = frontEnd ? "the front end's bootloader could not be started: "
                      : "the bootloader did not appear: ";
      break;
    case UpdateState::ProgramFailed:
      text = "programming failed: ";
      break;
    default:
      text = "verification failed: ";
      break;
  }
  // The programmer's own detail wins; the general text of its last result fills in when there is
  // none.
  return text + (programmer.LastDetail().empty() ? std::string(ToString(programmer.LastResult()))
                                                 : programmer.LastDetail());
}

std::string VersionMismatchText(bool frontEnd, std::uint16_t reported, std::uint16_t promised) {
  return "programmed and verified, but the " + std::string(TargetName(frontEnd)) +
         " reports SW Version " + Version(reported) + " where the file name says " +
         Version(promised);
}

std::string NoVersionReportText(bool frontEnd, int seconds) {
  return "programmed and verified, but the " + std::string(TargetName(frontEnd)) +
         " reported no version within " + std::to_string(seconds) + " s";
}

// With 100 units the maximum is 200: programming at 40 gives 40, verifying at 40 gives 140.
// Verifying at 100 is held at 199, so that only Done reaches 200.
UpdateProgress ProgressOf(UpdateState state, int recordCounter, int lines) {
  // At least 1, so that the maximum is never 0 even when no size is known.
  const int half = std::max(lines, 1);
  UpdateProgress p;
  p.maximum = 2 * half;
  // A counter outside the range must not push the bar below 0 or into the other half.
  const int done = std::clamp(recordCounter, 0, half);
  switch (state) {
    case UpdateState::Connecting:
    case UpdateState::ConnectFailed:
      p.value = 0;
      break;
    case UpdateState::Erasing:
      p.phase = 3;
      p.value = 0;
      break;
    case UpdateState::Programming:
    case UpdateState::ProgramFailed:
      p.phase = 1;
      p.value = std::min(done, p.maximum - 1);
      break;
    case UpdateState::Verifying:
    case UpdateState::VerifyFailed:
      p.phase = 2;
      p.value = std::min(half + done, p.maximum - 1);
      break;
    case UpdateState::Done:
      p.value = p.maximum;
      break;
  }
  return p;
}

UpdateProgress CFirmwareUpdateRun::Progress() const {
  const UpdateState state = State();
  const int total = programmer_.ProgressTotal();
  // Until the programmer knows its total, the line count given to the constructor scales the bar.
  UpdateProgress p = ProgressOf(state, programmer_.RecordCounter(), total > 0 ? total : lines_);
  const std::uint64_t since = marks_[0].load(std::memory_order_acquire);
  if (state == UpdateState::Erasing && since != 0) {
    p.erasingMs = SteadyClock::Instance().NowMs() - since;
  }
  return p;
}

void CFirmwareUpdateRun::Start() {
  // Set before the thread exists, so the state is not left final from an earlier Finish. A worker
  // that is still joinable must be joined first, because assigning over it would terminate the
  // program.
  state_.store(UpdateState::Connecting, std::memory_order_release);
  worker_ = std::thread([this] { UpdateWorker(programmer_, connectMode_, state_, &marks_); });
}

std::array<std::uint64_t, 3> CFirmwareUpdateRun::StepMs() const {
  std::array<std::uint64_t, 3> ms{};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint64_t from = marks_[i].load(), to = marks_[i + 1].load();
    // While the later mark is still 0 the subtraction would wrap to a huge number; such a step
    // stays at 0.
    if (from != 0 && to >= from) ms[i] = to - from;
  }
  return ms;
}

void CFirmwareUpdateRun::Join() {
  if (worker_.joinable()) worker_.join();
}

void BeginMainUpdate(CUsbLink& link) {
  // The switch message has to go out before the release, which gives up the connection it travels
  // on.
  link.Send(HeaderWord0(2, msg::kBridge), HeaderWord1(MessageKind::Switch, 0));
  link.ReleaseDevice(search_mode::kBootloader);
}

void BeginFrontEndUpdate(CUsbLink& link, CSTM32UARTBootloader& programmer) {
  link.ReleaseForFrontEnd(programmer.Bridge());
}

void EndUpdate(CUsbLink& link, UpdateState final) {
  // Detaches the reply target before the device is released, so that no later reply reaches a
  // programmer whose run is over.
  link.SetReplyTarget(nullptr);
  link.ReleaseDevice(final == UpdateState::Done ? search_mode::kApplication : search_mode::kBoth);
}

}  // namespace quorvel
