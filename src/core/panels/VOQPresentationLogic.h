// The VOQ presentation panel (dialog 317) without its widgets: three timed demonstration phases
// ("Wasser", "Lösung", "Luft"), the automatic repetition of the "Lösung" phase and the light. The
// time comes from an injected Clock; the form's timers only call Tick().
#pragma once

#include <cstdint>
#include <string_view>

#include "doc/VOQDoc.h"
#include "panels/PanelCommon.h"
#include "time/Clock.h"

namespace quorvel {

// The two window timers of the panel, started and killed by the logic.
class PresentationTimers {
 public:
  static constexpr int kPhaseTimer = 3;
  static constexpr int kCycleTimer = 4;
  virtual ~PresentationTimers() = default;
  // False when the timer could not be started.
  virtual bool Start(int timerId, int periodMs) = 0;
  virtual void Kill(int timerId) = 0;
};

namespace voq::presentation {
inline constexpr std::int32_t kDefaultCycleLengthMs = 20000;
inline constexpr int kCycleTimerPeriodMs = 1000;
inline constexpr std::uint32_t kFinishingBit = 1u << 15;  // the device still works off a phase
// The C library's atoi rule: leading blanks and a sign, then digits; 0 without digits. Kept
// within 32 bits.
std::int32_t ReadInteger(std::string_view text);
}  // namespace voq::presentation

class VOQPresentationLogic final : public PanelLogic {
 public:
  VOQPresentationLogic(CVOQDoc& doc, const Clock& clock, PresentationTimers& timers);

  Commands InitialRequests() const override { return {}; }
  std::vector<int> RefreshIds() const override;
  // Only the "Light" button (1087) follows the document.
  ControlUpdates Refresh(int id) const override;
  std::optional<SliderRange> SliderRangeOf(int) const override { return std::nullopt; }

  PanelAction Clicked(int id, bool checked) override;
  PanelAction FieldLeft(int id, std::string_view text) override;
  // Every tick of either timer.
  PanelAction Tick();

  bool PhaseRunning() const { return phaseTimer_ != 0; }
  bool Cycling() const { return cycleTimer_ != 0; }
  std::int32_t CycleLengthMs() const { return cycleLength_; }
  std::int32_t CyclePeriodMs() const { return cyclePeriod_; }
  bool AirPhase() const { return airPhase_; }

 private:
  PanelAction PhaseButton(int id);

  CVOQDoc& doc_;
  const Clock& clock_;
  PresentationTimers& timers_;
  int phaseTimer_ = 0;
  int cycleTimer_ = 0;
  std::uint64_t phaseEnd_ = 0;
  std::uint64_t nextCycle_ = 0;
  std::int32_t cycleLength_ = voq::presentation::kDefaultCycleLengthMs;
  std::int32_t cyclePeriod_ = 0;
  bool airPhase_ = false;
};

}  // namespace quorvel
