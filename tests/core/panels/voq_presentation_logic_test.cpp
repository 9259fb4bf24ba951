/*
 * Drives the VOQ panel's presentation logic without a window. Clicks, field texts and ticks go in,
 * and the command words, button updates, timer periods and status flags that come out are
 * compared. The logic works on the same document, clock and timers as the test, so a test can
 * change a status bit or the time and the next tick sees it. Nothing runs by itself: a test first
 * advances the clock, then calls Tick, so the end of a phase is checked to the millisecond.
 */
#include <gtest/gtest.h>

#include "core/panels/PanelTestSupport.h"
#include "panels/VOQControlIds.h"
#include "panels/VOQPresentationLogic.h"

namespace quorvel {
namespace {

using testing::CheckOf;
using testing::Words;
using W = std::vector<std::uint16_t>;
namespace P = voq::presentation;

// Timers that record what runs; a start can be made to fail.
struct FakeTimers final : PresentationTimers {
  bool Start(int timerId, int periodMs) override {
    // A refused start leaves the recorded period as it was, so the timer still reads as stopped if
    // it was stopped before.
    if (failStart) return false;
    (timerId == kPhaseTimer ? phasePeriod : cyclePeriod) = periodMs;
    return true;
  }
  // Whatever is not kPhaseTimer is booked as the cycle timer, here as in Start.
  void Kill(int timerId) override { (timerId == kPhaseTimer ? phasePeriod : cyclePeriod) = 0; }
  int phasePeriod = 0;  // 0 while stopped
  int cyclePeriod = 0;
  bool failStart = false;
};

// The words come in pairs, a header and a value, where 0x6001 switches on and 0x6000 off. kAllOff
// and kEndOfPhase hold the same four pairs in a different order: 0x4502 goes last when a phase is
// stopped early and first when its length has run out.
const W kAllOff{0x4902, 0x6000, 0x4702, 0x6000, 0x5102, 0x6000, 0x4502, 0x6000};
const W kInletOff{0x4502, 0x6000};
const W kEndOfPhase{0x4502, 0x6000, 0x4902, 0x6000, 0x4702, 0x6000, 0x5102, 0x6000};
constexpr std::uint32_t kBit15 = 1u << 15;
constexpr std::uint32_t kExternal = 1u << 29;

class VoqPresentation : public ::testing::Test {
 protected:
  // Advances the clock in steps of the running timer and collects what every tick sends.
  W RunFor(std::uint64_t ms, int stepMs = 100) {
    W words;
    for (std::uint64_t t = 0; t < ms; t += stepMs) {
      // The clock moves before the tick, so RunFor(1000, 1000) ticks once, at the end of that
      // second. A length that is no multiple of the step is rounded up to whole steps.
      clock.Advance(stepMs);
      const W w = Words(logic.Tick().commands);
      words.insert(words.end(), w.begin(), w.end());
    }
    return words;
  }

  CVOQDoc doc;
  ManualClock clock{5'000};
  FakeTimers timers;
  // Must stay the last member: it is built from the three above, and members are initialised in
  // the order of their declaration.
  VOQPresentationLogic logic{doc, clock, timers};
};

// A phase started at t=0 with the default length of 20 s, by button, with bit 15 set or clear at
// its end: what the end sends and whether the phase is over.
TEST_F(VoqPresentation, PhasesStartAtOnceAndEndAfterTheCycleLength) {
  struct Case {
    const char* name;
    int button;
    int timerPeriod;
    W start;
    bool bit15;
    bool endsAtOnce;
  };
  const Case cases[] = {
      {"Wasser, bit 15 clear", P::kWater, 100, {0x4902, 0x6001, 0x4502, 0x6001}, false, true},
      {"Wasser, bit 15 set", P::kWater, 100, {0x4902, 0x6001, 0x4502, 0x6001}, true, false},
      {"Loesung, bit 15 set", P::kSolution, 10, {0x4702, 0x6001, 0x4502, 0x6001}, true, false},
      {"Luft ends regardless of bit 15",
       P::kAir,
       100,
       {0x5102, 0x6001, 0x4502, 0x6001},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVOQDoc d;
    // The top three bits start out set so that the click can be seen to clear them; the end of the
    // phase then sets bit 29 alone.
    d.statusFlags = 0xE0000000u | (c.bit15 ? kBit15 : 0);
    ManualClock clk{5'000};
    FakeTimers t;
    VOQPresentationLogic l(d, clk, t);
    EXPECT_EQ(Words(l.Clicked(c.button, true).commands), c.start);
    EXPECT_EQ(t.phasePeriod, c.timerPeriod);
    EXPECT_EQ(d.statusFlags & 0xE0000000u, 0u);
    // At 19 999 ms nothing may be sent yet; one millisecond more makes 20 000, so reaching the
    // length exactly already counts as the end.
    clk.Advance(19'999);
    EXPECT_TRUE(l.Tick().empty());
    clk.Advance(1);
    const PanelAction end = l.Tick();
    if (c.endsAtOnce) {
      EXPECT_EQ(Words(end.commands), kEndOfPhase);
      for (const int b : {P::kWater, P::kSolution, P::kAir}) EXPECT_EQ(CheckOf(end.updates, b), 0);
      EXPECT_EQ(d.statusFlags & 0xE0000000u, kExternal);
      EXPECT_FALSE(l.PhaseRunning());
      EXPECT_EQ(t.phasePeriod, 0);
    } else {
      // The inlet goes off on every tick until the device clears bit 15.
      EXPECT_EQ(Words(end.commands), kInletOff);
      clk.Advance(c.timerPeriod);
      EXPECT_EQ(Words(l.Tick().commands), kInletOff);
      EXPECT_TRUE(l.PhaseRunning());
      // Plays the device's part. The next tick then sends the full end sequence, including the
      // inlet pair that went out before.
      d.statusFlags &= ~kBit15;
      clk.Advance(c.timerPeriod);
      EXPECT_EQ(Words(l.Tick().commands), kEndOfPhase);
      EXPECT_FALSE(l.PhaseRunning());
    }
  }
}

TEST_F(VoqPresentation, AnyPhaseButtonStopsARunningPhase) {
  logic.Clicked(P::kWater, true);
  // The click on another phase's button stops the water phase and does not start the solution
  // phase, so no 0x6001 is sent.
  const PanelAction stop = logic.Clicked(P::kSolution, true);
  EXPECT_EQ(Words(stop.commands), kAllOff);
  EXPECT_TRUE(stop.updates.empty());  // both buttons stay pressed
  EXPECT_FALSE(logic.PhaseRunning());
  EXPECT_EQ(timers.phasePeriod, 0);
  EXPECT_EQ(doc.statusFlags & 0xE0000000u, kExternal);
}

TEST_F(VoqPresentation, AirFlagIsSetByLuftAndClearedOnlyByAStart) {
  logic.Clicked(P::kWater, true);
  logic.Clicked(P::kAir, true);  // stops the water phase, but marks the air phase
  EXPECT_TRUE(logic.AirPhase());
  // The click on Luft left no phase running, so this one is a start, and a start of another phase
  // clears the flag.
  logic.Clicked(P::kWater, true);
  EXPECT_FALSE(logic.AirPhase());
}

TEST_F(VoqPresentation, FailedTimerStartSwitchesNothing) {
  timers.failStart = true;
  // Without its timer a phase would get no ticks to end it, so nothing may be switched on.
  EXPECT_TRUE(logic.Clicked(P::kWater, true).commands.empty());
  EXPECT_FALSE(logic.PhaseRunning());
}

TEST_F(VoqPresentation, CycleLengthAppliesToTheNextPhase) {
  logic.Clicked(P::kWater, true);
  // The leading blank is skipped and reading stops at the first letter, which leaves 500 ms.
  logic.FieldLeft(P::kCycleLength, " 500xyz");
  EXPECT_EQ(logic.CycleLengthMs(), 500);
  clock.Advance(19'999);
  EXPECT_TRUE(logic.Tick().empty());  // this phase still ends after 20 s
  clock.Advance(1);
  EXPECT_EQ(Words(logic.Tick().commands), kEndOfPhase);
  logic.Clicked(P::kWater, true);
  clock.Advance(500);
  EXPECT_EQ(Words(logic.Tick().commands), kEndOfPhase);
}

TEST_F(VoqPresentation, EmptyFieldKeepsItsSettingAndTextsReadLikeAtoi) {
  logic.FieldLeft(P::kCyclePeriod, "60");
  // An empty text must not read as 0, since a period of 0 ends the cycling.
  logic.FieldLeft(P::kCyclePeriod, "");
  logic.FieldLeft(P::kCycleLength, "");
  EXPECT_EQ(logic.CyclePeriodMs(), 60'000);
  EXPECT_EQ(logic.CycleLengthMs(), P::kDefaultCycleLengthMs);
  EXPECT_EQ(P::ReadInteger("  -12ab"), -12);
  EXPECT_EQ(P::ReadInteger("abc"), 0);
  EXPECT_EQ(P::ReadInteger("+7"), 7);
  // Too large a number is held at the int maximum and does not wrap round.
  EXPECT_EQ(P::ReadInteger("99999999999"), 2147483647);
}

TEST_F(VoqPresentation, CyclePeriodTogglesTheLoesungPhase) {
  logic.FieldLeft(P::kCycleLength, "90000");  // longer than the period: the next toggle stops it
  logic.FieldLeft(P::kCyclePeriod, "60");
  EXPECT_EQ(timers.cyclePeriod, 1000);
  // 59 ticks of one second stay silent; the 60th completes the period and toggles.
  EXPECT_TRUE(RunFor(59'000, 1000).empty());
  EXPECT_EQ(RunFor(1000, 1000), (W{0x4702, 0x6001, 0x4502, 0x6001}));  // started when idle
  EXPECT_TRUE(logic.PhaseRunning());
  EXPECT_TRUE(RunFor(59'000, 1000).empty());
  EXPECT_EQ(RunFor(1000, 1000), kAllOff);  // stopped while still running
  EXPECT_FALSE(logic.PhaseRunning());
  logic.FieldLeft(P::kCyclePeriod, "0");
  EXPECT_FALSE(logic.Cycling());
  EXPECT_EQ(timers.cyclePeriod, 0);
  EXPECT_TRUE(RunFor(120'000, 1000).empty());
}

TEST_F(VoqPresentation, LightFollowsTheDocumentAndSendsItsSwitch) {
  EXPECT_EQ(Words(logic.Clicked(P::kLight, true).commands), (W{0x3902, 0x6001}));
  EXPECT_EQ(CheckOf(logic.Refresh(P::kLight), P::kLight), 1);
  EXPECT_EQ(Words(logic.Clicked(P::kLight, false).commands), (W{0x3902, 0x6000}));
  EXPECT_EQ(CheckOf(logic.Refresh(P::kLight), P::kLight), 0);
  EXPECT_TRUE(logic.Refresh(P::kWater).empty());
}

}  // namespace
}  // namespace quorvel
