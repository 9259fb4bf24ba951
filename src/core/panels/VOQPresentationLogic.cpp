/*
 * Turns button clicks, edited fields and timer ticks into valve commands, light commands and
 * button updates. PhaseButton is a toggle: with no phase timer running it opens one phase's valve
 * plus the water inlet and sets a deadline, otherwise it closes all four valves. Tick ends a phase
 * at its deadline and, while a cycle period is set, goes through the same toggle for kSolution.
 * phaseTimer_ and cycleTimer_ hold 0 while stopped, as do the deadlines phaseEnd_ and nextCycle_;
 * the mode bits in doc_.statusFlags are cleared on start and set to external on stop.
 */
#include "panels/VOQPresentationLogic.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "panels/VOQControlIds.h"
#include "panels/VOQPanelLogic.h"

namespace quorvel {
namespace voq::presentation {
namespace {

constexpr std::uint32_t kModeBits = 0xE0000000u;       // bits 29-31
constexpr std::uint32_t kExternalModeBits = 1u << 29;  // "001" in bits 29-31
constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::size_t kMaxFieldChars = 19;

struct Phase {
  int buttonId;
  int timerPeriodMs;
  MessageId output;
};
constexpr Phase kPhases[] = {
    {kWater, 100, id::kChemicalValve},
    {kSolution, 10, id::kCompressedAirValve},
    {kAir, 100, id::kAirCushionValve},
};

DeviceMessage Switch(MessageId output, bool on) {
  return Command(output, MessageKind::Switch, on ? 1 : 0);
}

// Callers compute in 64 bits and saturate here instead of wrapping: 3000000 s * 1000 becomes
// 2147483647 ms.
std::int64_t Clamp32(std::int64_t v) {
  return std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
}

// A tick count 'delta' ms after 'now'; never 0, which means "none".
std::uint64_t After(std::uint64_t now, std::int64_t delta) {
  // Signed, so that a negative delta works: now 500 and delta -2000 give -1500, raised to 1, a
  // deadline already past.
  const std::int64_t t = static_cast<std::int64_t>(now) + delta;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(t, 1));
}

}  // namespace

std::int32_t ReadInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  // Clamping at each digit keeps the 64-bit product from overflowing however many digits follow.
  // The sign comes last, so "-2147483648" gives -2147483647.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = Clamp32(value * 10 + (text[i] - '0'));
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace voq::presentation

using namespace voq;
using namespace voq::presentation;

VOQPresentationLogic::VOQPresentationLogic(CVOQDoc& doc, const Clock& clock,
                                           PresentationTimers& timers)
    : doc_(doc), clock_(clock), timers_(timers) {}

std::vector<int> VOQPresentationLogic::RefreshIds() const {
  return {kLight};
}

ControlUpdates VOQPresentationLogic::Refresh(int controlId) const {
  if (controlId != kLight) return {};
  return {CheckUpdate(kLight, doc_.biocideSensorRecord[SensorWord::kOn])};
}

PanelAction VOQPresentationLogic::PhaseButton(int buttonId) {
  // The search result is used unchecked: buttonId must be one in kPhases, which Clicked and Tick
  // ensure.
  const Phase& phase = *std::find_if(std::begin(kPhases), std::end(kPhases),
                                     [buttonId](const Phase& p) { return p.buttonId == buttonId; });
  if (buttonId == kAir) airPhase_ = true;
  PanelAction action;
  if (phaseTimer_ == 0) {
    // Returning before any command or flag change keeps the valves from opening without a phase
    // timer to end the phase.
    if (!timers_.Start(PresentationTimers::kPhaseTimer, phase.timerPeriodMs)) return action;
    phaseTimer_ = PresentationTimers::kPhaseTimer;
    if (buttonId != kAir) airPhase_ = false;
    action.commands = {Switch(phase.output, true), Switch(id::kWaterInletValve, true)};
    doc_.statusFlags &= ~kModeBits;
    phaseEnd_ = After(clock_.NowMs(), cycleLength_);
    return action;
  }
  action.commands = {Switch(id::kChemicalValve, false), Switch(id::kCompressedAirValve, false),
                     Switch(id::kAirCushionValve, false), Switch(id::kWaterInletValve, false)};
  // Replaces only the three mode bits: 0x80008000 becomes 0x20008000.
  doc_.statusFlags = (doc_.statusFlags & ~kModeBits) | kExternalModeBits;
  timers_.Kill(PresentationTimers::kPhaseTimer);
  phaseTimer_ = 0;
  phaseEnd_ = 0;
  return action;
}

PanelAction VOQPresentationLogic::Clicked(int controlId, bool checked) {
  if (controlId == kWater || controlId == kSolution || controlId == kAir)
    return PhaseButton(controlId);
  if (controlId == kLight) {
    const std::uint16_t state = checked ? 1 : 0;
    // Refresh reads this word, so the button keeps showing what was last sent.
    doc_.biocideSensorRecord[SensorWord::kOn] = state;
    return {{}, {}, {Command(id::kSensor, MessageKind::Switch, state)}, {}};
  }
  return {};
}

PanelAction VOQPresentationLogic::FieldLeft(int controlId, std::string_view text) {
  text = text.substr(0, kMaxFieldChars);
  // An empty field leaves the setting alone, while text without digits reads as 0 and, for
  // kCyclePeriod, stops the repetition.
  if (text.empty() || (controlId != kCycleLength && controlId != kCyclePeriod)) return {};
  if (controlId == kCycleLength) {
    cycleLength_ = ReadInteger(text);  // applies to the next phase started
    return {};
  }
  cyclePeriod_ = static_cast<std::int32_t>(Clamp32(std::int64_t{ReadInteger(text)} * kMsPerSecond));
  if (cyclePeriod_ != 0) {
    // A running timer is kept; a new period only moves the deadline.
    if (cycleTimer_ == 0 && timers_.Start(PresentationTimers::kCycleTimer, kCycleTimerPeriodMs))
      cycleTimer_ = PresentationTimers::kCycleTimer;
    nextCycle_ = After(clock_.NowMs(), cyclePeriod_);
  } else {
    if (cycleTimer_ != 0) timers_.Kill(PresentationTimers::kCycleTimer);
    cycleTimer_ = 0;
    nextCycle_ = 0;
  }
  return {};
}

PanelAction VOQPresentationLogic::Tick() {
  PanelAction action;
  std::uint64_t now = clock_.NowMs();
  if (phaseEnd_ != 0 && now >= phaseEnd_) {
    action.commands.push_back(Switch(id::kWaterInletValve, false));
    // While the device reports kFinishingBit, only the water closes and phaseEnd_ stays set, so
    // later ticks come back here until the bit clears. An air phase doesn't wait for it.
    if ((doc_.statusFlags & kFinishingBit) == 0 || airPhase_) {
      doc_.statusFlags = (doc_.statusFlags & ~kModeBits) | kExternalModeBits;
      for (const MessageId output :
           {id::kChemicalValve, id::kCompressedAirValve, id::kAirCushionValve})
        action.commands.push_back(Switch(output, false));
      timers_.Kill(PresentationTimers::kPhaseTimer);
      phaseTimer_ = 0;
      phaseEnd_ = 0;
      for (const Phase& p : kPhases) action.updates.push_back(CheckUpdate(p.buttonId, 0));
    }
  }
  // Runs after the phase end above, so a phase that ends in this tick is closed before the toggle
  // starts the next one. With a period of 30000 and a length of 20000 set at time 0, phases run
  // from 30000 to 50000 and again from 60000.
  if (cycleTimer_ != 0 && now >= nextCycle_) {
    PanelAction toggle = PhaseButton(kSolution);
    action.commands.insert(action.commands.end(), toggle.commands.begin(), toggle.commands.end());
    now = clock_.NowMs();
    // Counted from now rather than from the old deadline, so late ticks don't cause a burst of
    // repetitions.
    nextCycle_ = After(now, cyclePeriod_);
  }
  return action;
}

}  // namespace quorvel
